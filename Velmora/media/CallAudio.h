#ifndef VELMORA_MEDIA_CALLAUDIO_H
#define VELMORA_MEDIA_CALLAUDIO_H

// The SIP-side audio of the gateway's calls: a channel's RTP endpoints,
// started and stopped by call control, and what the receive thread does with
// every packet a SIP peer sends.

#include "Velmora/call/CallMedia.h"
#include "Velmora/registry/ChannelTableLock.h"

class Velmora;
struct RTP_RECV_Str;

class CallAudio : public CallMedia {
public:
  // `gateway` is handed to the receivers as their callback context; its
  // call control ends and places calls on the audio's behalf.
  explicit CallAudio(Velmora* gateway);

  int Audio_capture_start(S_User& user) override;
  int Audio_capture_stop(AUDIO_CAPTURE_s* capture) override;
  int Audio_play_start(S_User& user) override;
  int Audio_play_stop(AUDIO_PLAY_s* play) override;

  // One datagram of the channel's SIP peer (RTP header included), on the
  // receive thread. 0, or -1 when it ended the call because placing the
  // Skype call failed.
  int on_packet(const ChannelTableLock& lock, RTP_RECV_Str* receiver, char* packet, int len, S_User& user);

private:
  Velmora* d_gateway;
};

#endif
