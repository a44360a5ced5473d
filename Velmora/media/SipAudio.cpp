// What the gateway does with a packet of a SIP peer's audio, by the state of
// its channel. Runs on the receive thread with the channel table locked.

#include <algorithm>
#include <cstring>

#include "Velmora/Velmora.h"
#include "Velmora/audio/AudioClips.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/call/Digits.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/media/Playback.h"
#include "Velmora/registry/Trace.h"
#include "Velmora/rtp/rtp.h"

namespace {

constexpr int kTelephoneEvent = 101;  // RFC 2833 payload type

// The header of a packet toward Skype made from a SIP packet: version 2,
// payload type 0, the SIP packet's sequence number and timestamp, no SSRC.
void voice_head(const uint8_t* sip_packet, uint8_t* head) {
  memset(head, 0, RTP_HEADER_LEN);
  head[0] = 0x80;
  memcpy(head + 2, sip_packet + 2, 6);
}

}  // namespace

int CallAudio::on_packet(const ChannelTableLock& lock, RTP_RECV_Str* receiver, char* packet, int len,
                         S_User& user) {
  if (packet == nullptr || len < RTP_HEADER_LEN) {
    GW_TRACE("<RTP> id=%d: %d bytes, no RTP header, dropped\n\n", user.userid, len);
    return 0;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
  if ((bytes[1] & 0x7F) == kTelephoneEvent) {
    return on_telephone_event(lock, user, bytes + RTP_HEADER_LEN, len - RTP_HEADER_LEN);
  }
  ++user.time;
  switch (user.status) {
  case CHAN_CONNECTED:
    connected(user, receiver, bytes, len);
    break;
  case CHAN_COLLECTING:
    collecting(lock, user);
    break;
  case CHAN_ALERTING:
    ringing(user, receiver, bytes, len);
    break;
  case CHAN_EARLY:
    if (user.calltype == CALL_SIP_TO_SKYPE) placing(user, receiver, bytes, len);
    break;
  default:
    break;
  }
  return 0;
}

void CallAudio::connected(S_User& u, RTP_RECV_Str* receiver, const uint8_t* packet, int len) {
  if (u.headdtmf % kDigitRing != u.taildtmf % kDigitRing) {
    // Digits keyed on SIP are played to Skype; meanwhile the SIP audio is not.
    play_digit(u, receiver, packet);
    return;
  }
  forward_to_skype(u, receiver, packet, len);
}

void CallAudio::play_digit(S_User& u, RTP_RECV_Str* receiver, const uint8_t* packet) {
  const AudioCodec codec = audio_codec(gwconfig.rtpplaytype);
  AudioClip chunk;
  if (u.senddtmfinterval++ >= kDigitPause) {
    const uint8_t head = u.headdtmf % kDigitRing;
    const AudioClip tone = dtmf_tone(codec, dtmf_key(u.dtmf[head]));
    // The tone lasts `dtmflen` samples, never longer than its entry.
    const size_t want = gwconfig.dtmflen > 0 ? static_cast<size_t>(gwconfig.dtmflen) : 0;
    const size_t length = std::min(want, codec_samples(codec, tone.size));
    const size_t at = u.dtmfpos > 0 ? static_cast<size_t>(u.dtmfpos) : 0;
    if (at < length) {
      const size_t samples = length - at < PACKET_SAMPLES ? length - at : PACKET_SAMPLES;
      chunk = clip_chunk(tone, codec_bytes(codec, at), codec_bytes(codec, samples));
      u.dtmfpos = static_cast<int32_t>(at + samples);
    }
    if (static_cast<size_t>(u.dtmfpos) >= length) {
      GW_TRACE("counts=%d pos=%d head=%d tail=%d interval=%d\n\n", u.countnum, u.dtmfpos, u.headdtmf, u.taildtmf,
               static_cast<int>(u.senddtmfinterval));
      u.dtmfpos = 0;
      u.headdtmf = static_cast<uint8_t>((head + 1) % kDigitRing);
      u.senddtmfinterval = 0;
    }
  }
  if (codec == AudioCodec::PCMU) {
    // Between digits the packet carries no payload.
    uint8_t head[RTP_HEADER_LEN];
    voice_head(packet, head);
    d_to_skype.send(u, head, chunk.data, chunk.size);
  } else if (chunk.size > 0 && receiver != nullptr) {
    queue_put_frame(&receiver->recqueue, chunk.data, static_cast<int>(chunk.size));
  }
}

void CallAudio::forward_to_skype(S_User& u, RTP_RECV_Str* receiver, const uint8_t* packet, int len) {
  const uint8_t* payload = packet + RTP_HEADER_LEN;
  const int payload_len = len - RTP_HEADER_LEN;
  if (audio_codec(gwconfig.rtpplaytype) == AudioCodec::PCMU) {
    uint8_t head[RTP_HEADER_LEN];
    voice_head(packet, head);
    d_to_skype.send(u, head, payload, static_cast<size_t>(payload_len));
  } else if (receiver != nullptr) {
    // The voice host sends it to Skype when Skype submits its next packet.
    queue_put_frame(&receiver->recqueue, payload, payload_len);
  }
}

void CallAudio::collecting(const ChannelTableLock& lock, S_User& u) {
  const AudioCodec codec = audio_codec(gwconfig.rtpplaytype);
  const PromptStep step = prompt_step(u, number_prompt(gwconfig.language, codec), packet_bytes(codec));
  switch (step.kind) {
  case PromptStep::Play:
    send_to_sip(u, step.chunk.data, step.chunk.size);
    break;
  case PromptStep::Exhausted:
    if (u.calltype != CALL_SIP_TO_SKYPE) break;
    GW_TRACE("id=%d: the prompt was replayed %d times, nothing keyed\n\n", u.userid, u.warningtimes);
    d_gateway->calls().sip().SIPCallCancel(u);
    d_gateway->calls().endcall(lock, u, RESULT_FAILED);
    break;
  case PromptStep::TimedOut:
    GW_TRACE("id=%d: number not finished in time\n\n", u.userid);
    d_gateway->calls().sip().SIPCallCancel(u);
    d_gateway->calls().endcall(lock, u, RESULT_FAILED);
    break;
  default:
    break;
  }
}

void CallAudio::ringback_to_sip(S_User& u) {
  if (!ringback_due(u)) return;
  const AudioCodec codec = audio_codec(gwconfig.rtpplaytype);
  const AudioClip chunk = next_ringback_chunk(u, ringback_tone(codec), packet_bytes(codec));
  send_to_sip(u, chunk.data, chunk.size);
}

void CallAudio::ringing(S_User& u, RTP_RECV_Str* receiver, const uint8_t* packet, int len) {
  ringback_to_sip(u);
  if (!(u.calltoskype && u.directdial)) forward_to_skype(u, receiver, packet, len);
}

void CallAudio::placing(S_User& u, RTP_RECV_Str* receiver, const uint8_t* packet, int len) {
  if (u.calltoskype) {
    ringback_to_sip(u);
  } else if (u.flagringreplace && u.ringreplace++ > 200) {
    // The Skype side stays silent: the gateway rings itself (the voice host
    // stops it as soon as Skype audio comes).
    ringback_to_sip(u);
  }
  forward_to_skype(u, receiver, packet, len);
}
