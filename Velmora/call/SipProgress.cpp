// The SIP leg during a call: answers to the INVITE the gateway placed for a
// Skype caller, and the requests a SIP party sends within its call.

#include <cstring>

#include "Velmora/audio/AudioClips.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/call/Digits.h"
#include "Velmora/call/CallRecords.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

namespace {

// The record of the INVITE the gateway placed for a Skype caller.
S_User* placed_call(const ChannelTableLock&, const SipEvent& event) {
  for (auto& [key, u] : users) {
    if (u.calltype == CALL_SKYPE_TO_SIP && u.cid == event.cid && u.sipuserid == event.from_user) return &u;
  }
  return nullptr;
}

// The record whose placed INVITE a final failure answered.
S_User* failed_call(const ChannelTableLock&, const SipEvent& event) {
  for (auto& [key, u] : users) {
    if (u.calltype == CALL_SKYPE_TO_SIP && (u.status == CHAN_PLACED || u.status == CHAN_ALERTING) &&
        u.cid == event.cid && phone_text(u) == event.to_user)
      return &u;
  }
  return nullptr;
}

// The record of a SIP dialog. The dialog and call ids name it; the users of
// the request's URIs add nothing and differ by route (the caller's account,
// the number called), so they are not compared.
S_User* dialog_call(const ChannelTableLock&, const SipEvent& event, int calltype) {
  for (auto& [key, u] : users) {
    if (u.status != CHAN_IDLE && u.calltype == calltype && u.did == event.did && u.cid == event.cid) return &u;
  }
  return nullptr;
}

}  // namespace

void CallControl::ProcRinging(const SipEvent& event) {
  ChannelTableLock lock;
  S_User* u = placed_call(lock, event);
  if (u == nullptr) {
    d_sip.Sipreqterminated(event.tid);
    return;
  }
  // Only a call still waiting for its first answer starts to ring: a late
  // or repeated 180 changes nothing.
  if (u->status != CHAN_PLACED) return;
  u->tid = event.tid;
  u->did = event.did;
  u->status = CHAN_ALERTING;
  u->tonepos = 0;
  u->pos = 0;
  u->time = 0;
  u->flagsipreqfail = false;
  u->sipreqfailtime = 0;
  u->ringtimeover = 0;
  addstate(*u);
}

void CallControl::ProcAnswer(const SipEvent& event) {
  d_sip.SipAck(event.did);
  ChannelTableLock lock;
  S_User* u = placed_call(lock, event);
  if (u == nullptr) {
    d_sip.Sipreqterminated(event.tid);
    return;
  }
  if (u->status == CHAN_CONNECTED) return;  // a repeated 200: acknowledged again, nothing else
  u->tid = event.tid;
  u->did = event.did;
  u->flagsipreqfail = false;
  u->sipreqfailtime = 0;
  // New endpoints toward the callee; the Skype call keeps its voice channel.
  const int voice_channel = u->audioplayer.channel;
  d_media.Audio_play_stop(&u->audioplayer);
  d_media.Audio_capture_stop(&u->audiocapture);
  u->audioplayer.channel = voice_channel;
  d_sip.RemoteMedia(event, &u->audiocapture, &u->audioplayer);
  u->audioplayer.nsRcvPort = static_cast<uint16_t>(gwconfig.defaultaudioport + 2 * u->userid);
  d_media.Audio_capture_start(*u);
  d_media.Audio_play_start(*u);
  u->status = CHAN_CONNECTED;
  u->startconversation = gw_time();
  addstate(*u);
  if (u->directdial) d_skype.answer(*u);
}

void CallControl::ProcRequestFail(const SipEvent& event) {
  ChannelTableLock lock;
  S_User* u = failed_call(lock, event);
  if (u == nullptr) return;
  if (u->status == CHAN_PLACED) {
    // Not ringing yet: the first refusal only marks the request failed; the
    // voice host gives the call up some 150 Skype packets later.
    u->flagsipreqfail = true;
    u->sipreqfailtimes += 1;
    if (u->sipreqfailtimes > 1) {
      d_skype.end(*u);
      endcall(lock, *u, RESULT_FAILED);
      return;
    }
    u->sipreqfailtime = 1850;
  } else {
    u->flagsipreqfail = true;
    u->sipreqfailtimes = 0;
    d_skype.end(*u);
    endcall(lock, *u, RESULT_NOANSWER);
  }
}

void CallControl::ProcFail(const SipEvent& event) {
  ChannelTableLock lock;
  S_User* u = failed_call(lock, event);
  if (u == nullptr) return;
  u->flagsipreqfail = true;
  u->sipreqfailtime = 0;
  if (u->iscasual) {
    d_skype.end(*u);
    endcall(lock, *u, RESULT_FAILED);
  }
}

void CallControl::ProcRedirect(const SipEvent& event) {
  // The SIP layer does not follow redirections: the call ends now, with a
  // record, instead of waiting for the request's time-out.
  ChannelTableLock lock;
  S_User* u = failed_call(lock, event);
  if (u == nullptr) return;
  GW_TRACE("redirected (%d): call id=%d ends\n\n", event.status, u->userid);
  u->flagsipreqfail = true;
  d_skype.end(*u);
  endcall(lock, *u, RESULT_FAILED);
}

void CallControl::ProcCancel(const SipEvent& event) {
  // The stack has answered the CANCEL and the INVITE; the Skype leg of the
  // call ends with it.
  GW_TRACE("ProcCancel cid=%d\n\n", event.cid);
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status == CHAN_IDLE || u.calltype != CALL_SIP_TO_SKYPE || u.cid != event.cid) continue;
    const int result = result_by_state(u);
    if (u.status != CHAN_COLLECTING) d_skype.end(u);
    endcall(lock, u, result);
    return;
  }
}

void CallControl::ProcMessageOK(const SipEvent& event) { GW_TRACE("ProcMessageOK tid=%d\n\n", event.tid); }

void CallControl::ProcMessage(const SipEvent& event) {
  d_sip.SipMessageAnswer(event.tid, 200);
  if (!event.has_request || event.method != "INFO") return;
  const size_t at = event.body.find("Signal=");
  if (at == std::string::npos || at + 7 >= event.body.size()) {
    GW_TRACE("pstr=NULL\n\n");
    return;
  }
  const char digit = event.body[at + 7];

  ChannelTableLock lock;
  S_User* u = dialog_call(lock, event, CALL_SIP_TO_SKYPE);
  if (u == nullptr) return;
  if (u->status == CHAN_CONNECTED) {
    queue_skype_digit(lock, *u, static_cast<uint8_t>(digit));
    return;
  }
  if (u->status != CHAN_COLLECTING || u->finishdtmf) return;
  if (digit == '#' || u->countnum >= static_cast<int>(sizeof u->phone)) {
    PlaceCollectedNumber(lock, *u);
    return;
  }
  u->phone[u->countnum] = digit;
  u->countnum += 1;
  // The prompt stops: its position is past any prompt's end.
  u->pos = static_cast<int32_t>(number_prompt(gwconfig.language, audio_codec(gwconfig.rtpplaytype)).size);
}

void CallControl::ProcBye(const SipEvent& event) {
  {
    ChannelTableLock lock;
    bool known = false;
    for (const auto& [key, u] : users) {
      if (u.cid == event.cid) known = true;
    }
    if (!known) return;
  }
  if (d_sip.SipAnswer(event.tid, 200) != 0) return;
  d_sip.SipTerminate(event.cid, event.did);
  if (!event.has_request) return;

  ChannelTableLock lock;
  if (S_User* u = dialog_call(lock, event, CALL_SIP_TO_SKYPE)) {
    const int result = result_by_state(*u);
    if (u->status != CHAN_COLLECTING) {
      u->status = CHAN_BYE;
      d_skype.end(*u);
    }
    endcall(lock, *u, result);
    return;
  }
  S_User* u = dialog_call(lock, event, CALL_SKYPE_TO_SIP);
  if (u != nullptr && u->status == CHAN_CONNECTED) {
    d_skype.end(*u);
    endcall(lock, *u, RESULT_CONNECTED);
  }
}

bool CallControl::PlaceCollectedNumber(const ChannelTableLock& lock, S_User& u) {
  u.finishdtmf = true;
  u.skypepeer = phone_text(u);
  u.senddtmfinterval = kDigitPause;
  GW_TRACE("execute_nn \n\n");
  d_skype.place(u);
  // Placed when the command leaves the record calling; a command that fails,
  // or places nothing (the account is not logged in), ends both legs now.
  if (!u.flagskypereqfail && u.status == CHAN_PLACED) return true;
  GW_TRACE(" call skype failed \n\n");
  d_sip.SIPCallCancel(u);
  d_skype.end(u);
  endcall(lock, u, RESULT_FAILED);
  return false;
}
