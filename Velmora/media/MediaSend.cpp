// Packets leaving the gateway toward either leg.

#include "Velmora/media/MediaSend.h"

#include <memory>

#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "VoiceHost/multirtp/SkypeMultiRTPInterface.h"

namespace {
constexpr uint32_t kTimestampStep = 160;  // 20 ms at 8000 Hz
}  // namespace

// The payload is clipped to RTP_MAX_PAYLOAD. The timestamp advances 160 per packet whatever the
// length, and true means RTP_Packet_Send returned a positive count.
bool send_to_sip(S_User& user, const uint8_t* payload, size_t len) {
  RTP_SENDER_S* sender = user.audiocapture.pSendRTP;
  if (sender == nullptr) return false;
  if (len > static_cast<size_t>(RTP_MAX_PAYLOAD)) len = RTP_MAX_PAYLOAD;
  return RTP_Packet_Send(sender, kTimestampStep, 0, payload, static_cast<int>(len), gwconfig.rtpplaytype) > 0;
}

SkypePacketSender::SkypePacketSender() {
  // Room for the largest packet once, so that no packet allocates.
  d_packet.resize(RTP_BUFFER_LEN);
}

// Holding the callback client as a shared_ptr keeps it alive for the send. The header fills the
// start of the buffer and the payload follows at RTP_HEADER_LEN; a len of 0 sends the header
// alone.
bool SkypePacketSender::send(const S_User& user, const uint8_t* header, const uint8_t* payload, size_t len) {
  if (user.skype == nullptr || user.audioplayer.channel < 0) return false;
  std::shared_ptr<Sid::SkypeMultiRTPCallbackInterface> cb = user.skype->cb.get();
  if (!cb) return false;
  if (len > static_cast<size_t>(RTP_MAX_PAYLOAD)) len = RTP_MAX_PAYLOAD;
  d_packet.set(reinterpret_cast<const char*>(header), RTP_HEADER_LEN);
  if (len > 0) d_packet.set_at_offset(RTP_HEADER_LEN, reinterpret_cast<const char*>(payload), static_cast<unsigned>(len));
  return cb->SendRTPPacket(user.audioplayer.channel, d_packet);
}
