#ifndef VELMORA_MEDIA_CALLAUDIO_H
#define VELMORA_MEDIA_CALLAUDIO_H

// The SIP-side audio of the gateway's calls: a channel's RTP endpoints,
// started and stopped by call control, and what the receive thread does with
// every packet a SIP peer sends, by the channel's state:
//
//   COLLECTING  the number prompt (with its replays), the caller's RFC 2833
//               digits collected into `phone`, the Skype call placed at '#'
//   ALERTING    ringback to the SIP caller, one second in five; the SIP
//               audio goes on toward Skype
//   EARLY       the same for a SIP caller, once the Skype side has been
//               placed (or when it stays silent for long)
//   CONNECTED   the SIP audio toward Skype: PCMU at once, PCMA and G.729
//               through the channel's frame queue, which the voice host
//               empties; digits keyed on SIP become DTMF tones toward Skype
//
// Where the code lives: CallAudio.cpp (endpoints), SipAudio.cpp (a packet by
// state), TelephoneEvents.cpp (RFC 2833 digits), MediaSupervisor.cpp (the
// receive thread's supervision), Playback.cpp (prompt and ringback, shared
// with the voice host), MediaSend.cpp (packets toward either leg).

#include <cstdint>

#include "Velmora/call/CallMedia.h"
#include "Velmora/media/MediaSend.h"
#include "Velmora/media/MediaSupervisor.h"
#include "Velmora/registry/ChannelTableLock.h"

class Velmora;
struct RTP_RECV_Str;

class CallAudio : public CallMedia {
public:
  // `gateway` is handed to the receivers as their callback context; its
  // call control ends and places calls on the audio's behalf.
  explicit CallAudio(Velmora* gateway);

  // A sender bound to the channel's local port, the SIP peer as its target;
  // nStateFlag 1. 0 when no sender could be made; also 0, with the sender
  // kept (bound, sending nothing), when the peer's address is not dotted
  // IPv4: the channel is still polled and so its call still ends when its
  // media stops.
  int Audio_capture_start(S_User& user) override;
  int Audio_capture_stop(AUDIO_CAPTURE_s* capture) override;
  int Audio_play_start(S_User& user) override;
  int Audio_play_stop(AUDIO_PLAY_s* play) override;

  // One datagram of the channel's SIP peer (RTP header included), on the
  // receive thread. 0, or -1 when it ended the call because placing the
  // Skype call failed.
  int on_packet(const ChannelTableLock& lock, RTP_RECV_Str* receiver, char* packet, int len, S_User& user);

  // The receive thread's supervision of the channels' media; the gateway
  // installs it with RTP_Recv_Set_Supervisor.
  RtpRecvSupervisor& supervisor() { return d_supervisor; }

private:
  // An RFC 2833 telephone event (payload type 101).
  int on_telephone_event(const ChannelTableLock& lock, S_User& user, const uint8_t* payload, int len);
  // A digit keyed while the number is collected; -1 when placing the Skype call failed.
  int collect_digit(const ChannelTableLock& lock, S_User& user, int event, bool end);
  // A digit keyed during the call, queued for Skype.
  void queue_digit(const ChannelTableLock& lock, S_User& user, int event, bool end);
  // Audio, by the channel's state.
  void connected(S_User& user, RTP_RECV_Str* receiver, const uint8_t* packet, int len);
  void collecting(const ChannelTableLock& lock, S_User& user);
  void ringing(S_User& user, RTP_RECV_Str* receiver, const uint8_t* packet, int len);
  void placing(S_User& user, RTP_RECV_Str* receiver, const uint8_t* packet, int len);
  // One packet of ringback to the SIP peer, when the cadence calls for it.
  void ringback_to_sip(S_User& user);
  // The packet's payload toward Skype: PCMU at once, else through the queue.
  void forward_to_skype(S_User& user, RTP_RECV_Str* receiver, const uint8_t* packet, int len);
  // The next piece of the digit being played toward Skype, or the pause
  // between digits.
  void play_digit(S_User& user, RTP_RECV_Str* receiver, const uint8_t* packet);

  Velmora* d_gateway;
  MediaSupervisor d_supervisor;
  SkypePacketSender d_to_skype;  // used on the receive thread only
};

#endif
