// The gateway's name for reading a peer's SDP into a channel's endpoints.

#include "Protocol/SipRemoteMedia.h"
#include "Velmora/Velmora.h"

int Velmora::InitAudioAttr(sdp_message_t* sdp, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s* play) {
  return sip_read_remote_media(sdp, capture, play);
}
