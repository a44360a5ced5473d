// A packet the Skype runtime submits for one of its voice channels: the
// audio of a call of this account, which paces what the gateway sends to
// either leg. Runs on the account's voice host thread; each packet takes the
// channel-table lock for its walk and what it changes.

#include "Velmora/Velmora.h"
#include "Velmora/audio/AudioClips.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/media/MediaSend.h"
#include "Velmora/media/Playback.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"
#include "Velmora/rtp/rtp.h"
#include "Velmora/voicehost/RTPLoopback.h"

void RTPLoopback::SubmitRTPPacket(int channel_id, const Binary& data) {
  const size_t len = data.size();
  if (len < static_cast<size_t>(RTP_HEADER_LEN) || len > static_cast<size_t>(RTP_BUFFER_LEN)) {
    GW_TRACE("SubmitRTPPacket: channel %d: %d bytes, no RTP packet, dropped\n\n", channel_id, static_cast<int>(len));
    return;
  }
  if (channel_id < 0 || channel_id >= VOICE_CHANNELS) {
    // -1 is what a record without a voice channel holds: no packet is for it.
    GW_TRACE("SubmitRTPPacket: no voice channel %d, dropped\n\n", channel_id);
    return;
  }
  const uint8_t* packet = reinterpret_cast<const uint8_t*>(data.data());
  ChannelTableLock lock;
  for (auto& entry : users) {
    S_User& u = entry.second;
    if (u.status == 0 || u.status == CHAN_IDLE) continue;
    if (u.audioplayer.channel != channel_id || u.conversationid == 0 || !OwnsRecord(u.skype)) continue;
    if (u.calltype == CALL_SIP_TO_SKYPE) {
      sip_caller_packet(u, packet, len);
    } else {
      skype_caller_packet(lock, u, packet, len);
    }
    return;
  }
}

void RTPLoopback::sip_caller_packet(S_User& u, const uint8_t* packet, size_t len) {
  // Skype audio has come: the gateway's own ringback toward the SIP caller stops.
  if (u.flagringreplace) {
    u.flagringreplace = false;
    u.ringreplace = 0;
  }
  u.skypertplosstime = 0;
  relay(u, packet, len);
}

void RTPLoopback::skype_caller_packet(const ChannelTableLock& lock, S_User& u, const uint8_t* packet, size_t len) {
  u.skypertplosstime = 0;
  switch (u.status) {
  case CHAN_CONNECTED:
    if (u.flagsipreqfail) {
      ++u.sipreqfailtime;
      if (u.calltype == CALL_SKYPE_TO_SIP && u.sipreqfailtime >= SIP_REQUEST_PACKETS) {
        GW_TRACE("sipreqfailtime SIP_CALLER STATE_COMMU\n\n");
        end_call(lock, u, RESULT_CONNECTED, true);
        return;
      }
    }
    relay(u, packet, len);
    break;
  case CHAN_COLLECTING:
    prompt(lock, u, packet);
    break;
  case CHAN_PLACED:
  case CHAN_ALERTING:
  case CHAN_EARLY:
    setting_up(lock, u, packet, len);
    break;
  default:
    break;
  }
}

void RTPLoopback::relay(S_User& u, const uint8_t* packet, size_t len) {
  send_to_sip(u, packet + RTP_HEADER_LEN, len - RTP_HEADER_LEN);
  if (audio_codec(gwconfig.rtpplaytype) == AudioCodec::PCMU) return;  // sent to Skype as it came from SIP
  RTP_RECV_Str* receiver = u.audioplayer.pRevRtp;
  if (receiver == nullptr) return;
  uint8_t frame[CIR_QUEUE_SLOT_LEN];
  const int n = queue_take_frame(&receiver->recqueue, frame, sizeof frame);
  if (n >= 0) m_to_skype.send(u, packet, frame, static_cast<size_t>(n));
}

void RTPLoopback::prompt(const ChannelTableLock& lock, S_User& u, const uint8_t* packet) {
  u.startskypecall = 0;
  ++u.time;
  const AudioCodec codec = audio_codec(gwconfig.rtpplaytype);
  const PromptStep step = prompt_step(u, number_prompt(gwconfig.language, codec), packet_bytes(codec));
  switch (step.kind) {
  case PromptStep::Play:
    if (codec == AudioCodec::G729) GW_TRACE("g729 data size=%d \n\n", static_cast<int>(step.chunk.size));
    GW_TRACE("SendRTPPacket data size=%d rt=%d pos=%d\n\n", static_cast<int>(step.chunk.size), gwconfig.rtpplaytype,
             u.pos);
    m_to_skype.send(u, packet, step.chunk.data, step.chunk.size);
    break;
  case PromptStep::Exhausted:
    end_call(lock, u, RESULT_FAILED, false);
    break;
  case PromptStep::TimedOut:
    GW_TRACE("sky submit dtmf time out %d(%d)\n\n", u.time, u.userid);
    end_call(lock, u, RESULT_FAILED, false);
    break;
  default:
    break;
  }
}

void RTPLoopback::setting_up(const ChannelTableLock& lock, S_User& u, const uint8_t* packet, size_t len) {
  if (u.flagsipreqfail) {
    ++u.sipreqfailtime;
    if (u.calltype == CALL_SKYPE_TO_SIP && u.sipreqfailtime > SIP_REQUEST_PACKETS) {
      GW_TRACE("sipreqfailtime r f\n\n");
      GW_TRACE("sipreqfailtime %d calltype=%d \n\n", u.sipreqfailtime, u.calltype);
      // The request may still be pending: it is cancelled with the call.
      end_call(lock, u, result_by_state(u), true);
      u.conversationid = 0;
      return;
    }
  }
  if (u.status == CHAN_ALERTING || u.status == CHAN_EARLY) {
    if (u.ringtimeover++ > ALERTING_PACKETS) {
      GW_TRACE("ring time over \n\n");
      u.ringtimeover = 0;
      GW_TRACE("SIPCallCancel   \n\n");
      end_call(lock, u, RESULT_NOANSWER, true);
      u.conversationid = 0;
      return;
    }
  }
  // Ringback toward the Skype caller, in pieces as long as Skype's own.
  ++u.time;
  if (ringback_due(u)) {
    const AudioClip chunk =
        next_ringback_chunk(u, ringback_tone(audio_codec(gwconfig.rtpplaytype)), len - RTP_HEADER_LEN);
    m_to_skype.send(u, packet, chunk.data, chunk.size);
  }
}

void RTPLoopback::end_call(const ChannelTableLock& lock, S_User& u, int result, bool cancel_sip) {
  CallControl* control = calls();
  if (control == nullptr) {
    GW_TRACE("id=%d: no gateway to end the call\n\n", u.userid);
    return;
  }
  if (cancel_sip) control->sip().SIPCallCancel(u);
  GW_TRACE("execute_ee \n\n");
  control->skype().end(u);
  control->endcall(lock, u, result);
}

CallControl* RTPLoopback::calls() const {
  Velmora* gateway = ps_skype != nullptr ? ps_skype->arg : nullptr;
  return gateway != nullptr ? &gateway->calls() : nullptr;
}
