#ifndef VELMORA_MEDIA_MEDIASEND_H
#define VELMORA_MEDIA_MEDIASEND_H

// The two ways a call's audio leaves the gateway: an RTP packet to the SIP
// peer through the channel's sender, and a packet to the Skype runtime on
// the channel's voice channel through its account's callback client. Called
// with the channel table locked.

#include <cstddef>
#include <cstdint>

#include "VoiceHost/sid/types/SEBinary.h"

struct S_User;

// Sends `len` bytes of payload to the channel's SIP peer (timestamp step 160,
// marker 0, the configured payload type). False when the channel has no
// sender or nothing was sent.
bool send_to_sip(S_User& user, const uint8_t* payload, size_t len);

// Packets toward the Skype runtime, built in one buffer that is reused, so
// that a packet costs no allocation. One per thread that sends.
class SkypePacketSender {
public:
  SkypePacketSender();

  // Sends the 12-byte RTP `header` followed by `len` bytes of payload (at
  // most what an RTP buffer holds) on the channel's voice channel. False
  // when the channel has no voice channel, no account or the account no
  // callback client, or the packet was lost.
  bool send(const S_User& user, const uint8_t* header, const uint8_t* payload, size_t len);

private:
  SEBinary d_packet;
};

#endif
