// Ending calls whose SIP media stopped or whose Skype side rang too long.

#include "Velmora/media/MediaSupervisor.h"

#include "Velmora/Velmora.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

// The cap stops countfail from growing without bound; AfterTimeout ends a call once countfail
// exceeds SILENT_TIMEOUTS.
constexpr int kMaxCountfail = 100;

// The gateway the channel's receiver was made for; null when unknown.
Velmora* gateway_of(const S_User& u) {
  const RTP_RECV_Str* r = u.audioplayer.pRevRtp;
  return r != nullptr ? r->ext_args2 : nullptr;
}

bool has_socket(const S_User& u) {
  const RTP_RECV_Str* r = u.audioplayer.pRevRtp;
  // The socket is -1 once release_sender closed it, so a channel without a live socket is never
  // ended from here.
  return r != nullptr && r->sock >= 0;
}

// Ends both legs of the channel's call with the result its state calls for.
void end_call(const ChannelTableLock& lock, S_User& u) {
  Velmora* gateway = gateway_of(u);
  if (gateway == nullptr) {
    GW_TRACE("pHandler=null \n\n");
    return;
  }
  // The call is ended only after its sender was started (nStateFlag 1).
  if (u.audiocapture.nStateFlag != 1) return;
  GW_TRACE("SIPCallCancel   \n\n");
  CallControl& calls = gateway->calls();
  calls.sip().SIPCallCancel(u);
  calls.skype().end(u);
  calls.endcall(lock, u, result_by_state(u));
}

}  // namespace

void MediaSupervisor::BeforePoll(const ChannelTableLock& lock, S_User& u) {
  if (u.status != CHAN_EARLY && u.status != CHAN_CONNECTED) return;
  // The first missed pass records when the silence began.
  if (++u.countmissdata == 1) u.startrev = gw_time();
  // The limit scales with the table size: 2 passes per channel and 10 records give 20. The call
  // ends only when both the pass count and the seconds exceed their bounds.
  const int limit = MISSING_AUDIO_PASSES_PER_CHANNEL * static_cast<int>(users.size());
  const time_t missing = gw_time() - u.startrev;
  if (u.countmissdata > limit && missing >= MISSING_AUDIO_SECONDS && has_socket(u)) {
    GW_TRACE("difftime>3 %d \n\n", static_cast<int>(missing));
    end_call(lock, u);
  }
}

void MediaSupervisor::AfterPacket(const ChannelTableLock& lock, S_User& u) {
  u.audioplayer.countfail = 0;
  u.countmissdata = 0;
  if (u.calltype != CALL_SIP_TO_SKYPE) return;
  if (u.status != CHAN_PLACED && u.status != CHAN_ALERTING && u.status != CHAN_EARLY) return;
  // Each SIP packet of an unanswered SIP-to-Skype call counts; past SIP_RING_PACKETS both legs end
  // with RESULT_NOANSWER.
  if (++u.ringtimeover <= SIP_RING_PACKETS) return;
  GW_TRACE("called ring time over id=%d %s\n\n", u.userid, u.skypepeer.c_str());
  u.ringtimeover = 0;
  Velmora* gateway = gateway_of(u);
  if (gateway == nullptr) {
    GW_TRACE("pHandler=null \n\n");
    return;
  }
  CallControl& calls = gateway->calls();
  calls.sip().SIPCallCancel(u);
  calls.skype().end(u);
  calls.endcall(lock, u, RESULT_NOANSWER);
  u.conversationid = 0;
}

void MediaSupervisor::AfterTimeout(const ChannelTableLock& lock, S_User& u) {
  // The range test relies on PLACED through CONNECTED being consecutive states. Other states count
  // timeouts up to kMaxCountfail.
  if (u.status >= CHAN_PLACED && u.status <= CHAN_CONNECTED) {
    u.audioplayer.countfail = 0;
  } else if (u.audioplayer.countfail < kMaxCountfail) {
    ++u.audioplayer.countfail;
  }
  if (has_socket(u) && u.audioplayer.countfail > SILENT_TIMEOUTS) end_call(lock, u);
}
