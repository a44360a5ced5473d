#ifndef PROTOCOL_SIPREMOTEMEDIA_H
#define PROTOCOL_SIPREMOTEMEDIA_H

struct AUDIO_CAPTURE_s;
struct AUDIO_PLAY_s;
struct sdp_message;
typedef struct sdp_message sdp_message_t;

// Copies the peer's RTP address and port from its SDP into the sending
// endpoint (when the address differs from the one already there).
// -1 without SDP, without a connection address, without an endpoint or with
// an address or port that cannot be taken; 0 otherwise, also when the SDP
// has no audio stream (nothing changes then).
int sip_read_remote_media(sdp_message_t* sdp, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s* play);

#endif
