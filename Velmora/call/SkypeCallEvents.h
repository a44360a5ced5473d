#ifndef VELMORA_CALL_SKYPECALLEVENTS_H
#define VELMORA_CALL_SKYPECALLEVENTS_H

// What call control learns of a Skype call when the account's runtime
// reports a change: read by the Skype layer from the runtime's objects and
// handed over as plain values, so that call control runs in tests without a
// runtime. The Skype layer maps the runtime's enumerations onto the names
// below; their numbers live with the API classes only.

#include <string>
#include <vector>

// A conversation's LOCAL_LIVESTATUS, as far as calls care.
enum class SkypeLiveStatus { Other, Starting, RingingForMe, ImLive };

// A participant's VOICE_STATUS, as far as calls care.
enum class SkypeVoiceStatus { Other, Connecting, Ringing, EarlyMedia, Stopped };

struct SkypeParticipant {
  std::string identity;
  // The call-member id from the participant's DEBUGINFO (the decimal digits
  // after "ObjID:"), empty when it carries none.
  std::string call_member_id;
};

struct SkypeConversation {
  unsigned oid = 0;            // the conversation's object id
  std::string identity;        // IDENTITY: the remote party
  SkypeLiveStatus livestatus = SkypeLiveStatus::Other;
  std::vector<SkypeParticipant> participants;  // all of them; empty when not read
};

struct SkypeMessage {
  std::string type;    // the TYPE enumerator's name: "POSTED_TEXT", "STARTED_LIVESESSION", ...
  std::string author;  // AUTHOR
  std::string body;    // BODY_XML
};

// What call control may do to the conversation an event came from; the Skype
// layer performs it on the account's runtime.
class SkypeConversationActions {
public:
  virtual ~SkypeConversationActions() = default;
  // PostText, not as XML.
  virtual void PostText(const std::string& text) = 0;
  // LeaveLiveSession (with false), then Delete.
  virtual void LeaveAndDelete() = 0;
};

// A digit keyed on the Skype side: 0-9, 10 for '*', 11 for '#'.
constexpr int kSkypeDtmfStar = 10;
constexpr int kSkypeDtmfPound = 11;

#endif
