#ifndef VELMORA_CALL_CALLMEDIA_H
#define VELMORA_CALL_CALLMEDIA_H

struct S_User;
struct AUDIO_CAPTURE_s;
struct AUDIO_PLAY_s;

// The SIP-side RTP endpoints of a channel, as call control starts and stops
// them. Called with the channel-table lock held.
class CallMedia {
public:
  virtual ~CallMedia() = default;

  // Sender bound to the channel's local port, peer added as its target; 1 or 0.
  virtual int Audio_capture_start(S_User& user) = 0;
  // 1, or 0 for a null argument.
  virtual int Audio_capture_stop(AUDIO_CAPTURE_s* capture) = 0;
  // Receiver on the sender's socket, served by the receive thread; 1 or 0.
  virtual int Audio_play_start(S_User& user) = 0;
  // 1, or 0 for a null argument.
  virtual int Audio_play_stop(AUDIO_PLAY_s* play) = 0;
};

#endif
