#ifndef SIMULATOR_SETTINGS_H
#define SIMULATOR_SETTINGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velsim {

// How a remote party answers a call the account places.
enum class Answer { Answer, Busy, NoAnswer, Early, Reject, Manual, EarlyFail };

const char* answer_name(Answer a);
bool parse_answer(const std::string& text, Answer& out);

// When a call's voice channel is created: before the call's first event is
// sent, along with the events (as a runtime usually does), or only once the
// call is answered.
enum class ChannelTime { Before, With, AfterAnswer };

// How much of the audio the gateway sends is analysed: everything
// (frequencies, in-band DTMF, silence) or only counted (packets, bytes,
// sequence, silence of G.711 audio).
enum class Analysis { Full, Light };

// What the gateway's GetConversationByIdentity gets for a party.
enum class Lookup { Ok, Fail, None };

struct Party {
  Answer answer = Answer::Answer;
  int ring_delay_ms = 150;      // VOICE_CONNECTING to RINGING
  int answer_delay_ms = 1000;   // RINGING (or EARLY_MEDIA) to the answer
  int early_media_ms = 500;     // RINGING to EARLY_MEDIA, for Answer::Early and EarlyFail
  int fail_after_ms = 1000;     // EARLY_MEDIA to the end, for Answer::EarlyFail
  int noanswer_ms = 30000;      // how long an unanswered call rings
  int tone_hz = 1000;           // the party's audio; 0 is silence
  std::string audio_file;       // payload bytes in the call's codec, looped
  bool echo = false;            // send back what the gateway sends instead
  int packet_ms = 20;           // one 20 ms packet every packet_ms
  ChannelTime channel = ChannelTime::With;
  int channel_delay_ms = 50;    // between the channel and the events it goes with (see ChannelTime)
  bool debuginfo_again = false;  // DEBUGINFO of the account's participant once more after CreateChannel
  int hangup_after_ms = -1;     // the party hangs up this long after the answer; -1: never
  std::string dtmf;             // digits the party keys after the answer
  int dtmf_after_ms = 0;        // ... this long after it
  Lookup lookup = Lookup::Ok;
  std::string identity_as;      // IDENTITY of the conversation made for the party; empty: as asked
  bool ring_fails = false;      // Ring gets the error response
  int leave_reason = -1;        // LAST_LEAVEREASON when the party ends the call; -1: the behaviour's own
  Analysis analysis = Analysis::Full;
};

// Settings of one account, from "<NAME>.conf" in the simulator directory:
// "key = value" lines, '#' comments, and "[party IDENTITY]" sections
// overriding the remote-party keys for one identity.
struct Settings {
  std::optional<std::string> password;  // none: any password logs in
  unsigned balance = 0;
  std::string currency = "EUR";
  unsigned precision = 2;
  int login_delay_ms = 100;          // each step of the login
  int incoming_timeout_ms = 60000;   // an incoming call the gateway leaves ringing
  int caller_tone_hz = 800;          // audio of a party calling in
  bool caller_echo = false;          // a party calling in echoes instead
  Party party;                       // remote parties by default
  std::map<std::string, Party> parties;  // by lower-case identity

  const Party& party_for(const std::string& identity) const;
  // Sets one key of the defaults or of a party; false for an unknown key
  // or a bad value.
  bool set(const std::string& key, const std::string& value, Party* section = nullptr);
  // Sets a party key for one identity, making its section (from the
  // defaults as they stand) when it has none yet.
  bool set_for(const std::string& identity, const std::string& key, const std::string& value);
};

// Parses settings text; problems are appended to `errors` ("line N: ...")
// and the line is ignored.
Settings parse_settings(const std::string& text, std::vector<std::string>& errors);

std::string lower(const std::string& s);

}  // namespace velsim

#endif
