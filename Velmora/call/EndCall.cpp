// The one way every call ends.

#include <cstring>

#include "Tools/ReadXml.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

CallControl::CallControl(SipLeg& sip, SkypeLeg& skype, CallMedia& media)
    : d_sip(sip), d_skype(skype), d_media(media) {}

// With `idle_fails`, a record with no call type counts as failed whatever its status; ringing
// states mean no answer.
int result_by_state(const S_User& user, bool idle_fails) {
  if (user.calltype == CALL_NONE && idle_fails) return RESULT_FAILED;
  switch (user.status) {
  case CHAN_ALERTING:
  case CHAN_EARLY:
    return RESULT_NOANSWER;
  case CHAN_CONNECTED:
    return RESULT_CONNECTED;
  default:
    return RESULT_FAILED;
  }
}

// Account fields stay; only a casual record loses its `sipuserid`, while configured accounts keep
// theirs across calls.
void reset_call(const ChannelTableLock&, S_User& user) {
  user.fromip.clear();
  user.skypepeer.clear();
  user.peer.clear();
  user.peerdisname.clear();
  user.call_member_id.clear();
  user.tid = -1;
  user.did = -1;
  user.cid = -1;
  user.calltype = CALL_NONE;
  user.conversationid = 0;
  user.time = 0;
  user.warningtimes = 0;
  user.sipreqfailtimes = 0;
  user.countmissdata = 0;
  user.ringreplace = 0;
  user.startskypecall = 0;
  user.enddtmf = false;
  user.finishdtmf = false;
  user.calltoskype = false;
  user.status = CHAN_IDLE;
  if (user.iscasual) user.sipuserid.clear();
  memset(user.phone, 0, sizeof user.phone);
}

// The steps run in order: result recorded, account charged, call record queued while the record
// still carries its call, channel freed, fields reset, idle state queued, media stopped.
void CallControl::endcall(const ChannelTableLock& lock, S_User& user, int result) {
  user.end = gw_time();
  user.callresult = result;
  GW_TRACE("endcall id=%d status=%d result=%d\n\n", user.userid, user.status, result);

  // A connected call to a telephone number counts against its account's
  // talk time, and the balance it cost is read back.
  S_Skype* account = user.skype;
  if (user.calltype == CALL_SIP_TO_SKYPE && !user.calltoskype && result == RESULT_CONNECTED && account) {
    account->precalltime = user.end;
    // Talk time is added only when the conversation began and ended later: start 100, end 160 adds
    // 60 seconds.
    if (user.startconversation != 0 && user.end > user.startconversation)
      account->totalouttime = account->totalouttime + static_cast<int32_t>(user.end - user.startconversation);
    account->balance = d_skype.balance(*account);
    if (rdxml) {
      rdxml->SaveSkype(account, 1);
      rdxml->SaveSkype(account, 2);
    }
  }

  // Must come before reset_call, which clears the peer, ids and phone this record reports.
  addcdr(user);
  clearChannel(user.channel);
  reset_call(lock, user);
  addstate(user);
  // Stopped after the reset; the addresses passed are never null, so neither stop returns 0 for a
  // null argument.
  d_media.Audio_play_stop(&user.audioplayer);
  d_media.Audio_capture_stop(&user.audiocapture);
}
