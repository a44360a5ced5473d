// A call that arrives on SIP: the INVITE becomes a call on one channel
// record, whose Skype call is placed at once (direct dial) or once the
// caller has keyed in the number behind the prompt.

#include <cstring>
#include <vector>

#include "Velmora/call/CallControl.h"
#include "Velmora/call/CallRecords.h"
#include "Velmora/call/Digits.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

namespace {

// A record that already carries a call to the INVITE's target.
bool target_busy(const ChannelTableLock&, const std::string& to_user) {
  for (const auto& [key, u] : users) {
    if (u.status == CHAN_IDLE) continue;
    if (u.directdial ? u.skypepeer == to_user : u.sipuserid == to_user) return true;
  }
  return false;
}

// The routes from SIP to Skype whose `from` is `user`, in key order.
std::vector<const S_Dialroute*> routes_from(const std::string& user) {
  std::vector<const S_Dialroute*> routes;
  for (const auto& [key, route] : dialroutes) {
    if (route.type == 0 && route.from == user) routes.push_back(&route);
  }
  return routes;
}

// The SIP account the INVITE belongs to, and the routes that apply.
// An INVITE to a registering account is taken only through one of its
// routes without direct dial; otherwise the caller's own routes decide.
S_User* find_account(const ChannelTableLock&, const SipEvent& event, std::vector<const S_Dialroute*>& drs) {
  for (auto& [key, u] : users) {
    if (u.iscasual || !u.regsip || u.sipuserid != event.to_user) continue;
    u.directdial = true;  // no usable route seen yet
    for (const S_Dialroute* route : routes_from(event.to_user)) {
      drs.push_back(route);
      if (u.directdial) {
        u.disskypename = route->disskypename;
        u.directdial = route->directdial;
      }
    }
    return u.directdial ? nullptr : &u;
  }

  drs = routes_from(event.from_user);
  if (drs.empty()) return nullptr;
  const S_Dialroute& first = *drs.front();
  for (auto& [key, u] : users) {
    if (u.iscasual) break;
    if (u.sipuserid != first.from) continue;
    u.directdial = first.directdial;
    u.disskypename = first.disskypename;
    return &u;
  }
  return nullptr;
}

std::vector<AccountFigures> account_figures() {
  std::vector<AccountFigures> figures;
  for (auto& [id, sk] : skypes) {
    AccountFigures f;
    f.account = &sk;
    f.name = sk.name;
    f.balance = sk.balance;
    f.totalouttime = sk.totalouttime;
    f.precalltime = sk.precalltime;
    f.calls = sk.calllogs.size();
    figures.push_back(f);
  }
  return figures;
}

bool busy_mark(S_Skype* account) {
  if (account == nullptr || !account->vhstate) return false;
  std::lock_guard<SkypeMutex> lock(account->vhstate->skype_mutex);
  return account->vhstate->skype_in_use;
}

void clear_busy_mark(S_Skype* account) {
  if (account == nullptr || !account->vhstate) return;
  std::lock_guard<SkypeMutex> lock(account->vhstate->skype_mutex);
  account->vhstate->skype_in_use = false;
}

S_Skype* default_skypeout_account() {
  for (auto& [id, sk] : skypes) {
    if (sk.name == gwconfig.defaultskypeout) return &sk;
  }
  return nullptr;
}

// The per-call fields of a record a SIP call starts on.
void fill_record(S_User& u, const SipEvent& event, const S_User& account, int channel, time_t now) {
  u.maxcalls = 0;
  u.headdtmf = 0;
  u.taildtmf = 0;
  u.dtmfpos = 0;
  u.pos = 0;
  u.time = 0;
  u.countnum = 0;
  u.warningtimes = 0;
  u.conversationid = 0;
  u.skypertplosstime = 0;
  u.countmissdata = 0;
  u.ringreplace = 0;
  u.senddtmfinterval = kDigitPause;
  u.flagendwarning = false;
  u.enddtmf = false;
  u.finishdtmf = false;
  u.calltoskype = false;
  u.flagskypereqfail = false;
  u.flagsipreqfail = false;
  u.sipreqfailtime = 0;
  u.sipreqfailtimes = 0;
  u.ringtimeover = 0;
  u.tonepos = 0;
  u.flagringreplace = true;
  u.iscasual = true;
  u.tid = event.tid;
  u.did = event.did;
  u.cid = event.cid;
  set_phone(u, std::string());
  u.peer = event.from_user;
  u.peerdisname = event.from_display;
  u.call_member_id.clear();
  u.calltype = CALL_SIP_TO_SKYPE;
  u.audiocapture = AUDIO_CAPTURE_s();
  u.audioplayer = AUDIO_PLAY_s();
  u.audioplayer.channel = -1;
  u.channel = channel;
  u.sipuserid = account.sipuserid;
  u.authname = account.authname;
  u.sippwd = account.sippwd;
  u.hostip = account.hostip;
  u.hostport = account.hostport;
  u.regsip = account.regsip;
  u.disskypename = account.disskypename;
  u.directdial = account.directdial;
  u.fromip = event.from_host;
  u.start = now;
  u.startconversation = 0;
  u.startskypecall = 0;
  u.skype = nullptr;
  u.skypeuser.clear();
  u.skypepeer.clear();
}

}  // namespace

void CallControl::ProcNewInvite(const SipEvent& event) {
  // Without a user in the To URI there is nobody to call.
  if (!event.to_has_user) {
    GW_TRACE("INVITE without a user to call, answered 484\n\n");
    d_sip.SipAnswer(event.tid, 484);
    return;
  }
  const time_t now = gw_time();
  // The lock is held from the busy check to the start of the audio: the
  // choice of account writes the configured account records, which the
  // other threads read under it.
  ChannelTableLock lock;

  if (target_busy(lock, event.to_user)) {
    GW_TRACE("ProcNewInvite %s is busy\n\n", event.to_user.c_str());
    d_sip.Sipreqterminated(event.tid);
    queue_refusal(lock, now, CALL_SIP_TO_SKYPE, RESULT_REFUSED, event.from_user);
    return;
  }
  const int channel = GetChannel(gwconfig.maxchannels);
  if (channel < 0) {
    GW_TRACE("ProcNewInvite no free channel\n\n");
    d_sip.Sipreqterminated(event.tid);
    queue_refusal(lock, now, CALL_SIP_TO_SKYPE, gwconfig.maxchannels == 0 ? RESULT_FAILED : RESULT_NOCHANNEL,
                  event.from_user);
    return;
  }

  // The caller's media. An offer the gateway cannot use is refused at once.
  AUDIO_CAPTURE_s peer;
  AUDIO_PLAY_s peer_play;
  if (d_sip.RemoteMedia(event, &peer, &peer_play) != 0) {
    GW_TRACE("get sdp error\n\n");
    d_sip.SipAnswer(event.tid, 488);
    clearChannel(channel);
    return;
  }

  std::vector<const S_Dialroute*> drs;
  S_User* account = find_account(lock, event, drs);
  if (account == nullptr) {
    GW_TRACE("ProcNewInvite no account or route for %s from %s\n\n", event.to_user.c_str(), event.from_user.c_str());
    d_sip.Sipreqterminated(event.tid);
    queue_refusal(lock, now, CALL_SIP_TO_SKYPE, RESULT_FAILED, event.from_user);
    clearChannel(channel);
    return;
  }

  const bool flagcallskype = account->directdial && gwconfig.cancallskype &&
                             (check_skypeaccount(event.to_user.c_str(), static_cast<int>(event.to_user.size())) ||
                              maproute.count(event.to_user) != 0);
  AccountChoice choice;
  if (!flagcallskype) {
    choice = choose_skype_account(drs, account_figures(), now, d_turns);
    if (choice.last_tried) {
      account->directdial = choice.last_tried->directdial;
      account->disskypename = choice.last_tried->disskypename;
    }
    if (choice.account == nullptr) {
      GW_TRACE("ProcNewInvite cannt find Skype to out\n\n");
      d_sip.SipBusy(event.tid);
      queue_refusal(lock, gw_time(), CALL_SIP_TO_SKYPE, RESULT_REFUSED, event.from_user);
      clearChannel(channel);
      return;
    }
  }

  S_User& u = take_call_record(lock, static_cast<int>(users.size()) + 1);
  fill_record(u, event, *account, channel, gw_time());
  if (choice.account) {
    u.skype = choice.account;
    u.skypeuser = choice.account->name;
    u.maxcalls = static_cast<uint32_t>(choice.route->maxcalls);
  }

  if (!u.directdial) {
    // The caller keys in the number behind the prompt.
    u.flagendwarning = false;
    d_sip.SipAnswer(u.tid, 180);
    u.status = CHAN_COLLECTING;
    d_sip.SIPCallAccept(u);
  } else {
    u.regstatus = false;
    set_phone(u, event.to_user);
    u.skypepeer = phone_text(u);
    u.sipuserid = event.to_user;
    u.status = CHAN_DIRECTDIAL;
    // The busy mark of the account that places the call is given back on
    // failure only if this call set it: another call may hold it.
    S_Skype* placing = choice.account ? choice.account : default_skypeout_account();
    const bool marked_before = busy_mark(placing);
    d_skype.place(u);
    if (u.flagskypereqfail || u.status != CHAN_PLACED) {
      // Failed, or not placed at all (the account is not logged in): the
      // caller learns it now rather than after a ring time-out.
      GW_TRACE("ProcNewInvite Skype call to %s not placed\n\n", u.skypepeer.c_str());
      if (!marked_before) clear_busy_mark(placing);
      d_sip.SIPCallCancel(u);
      endcall(lock, u, RESULT_FAILED);
      return;
    }
    u.status = CHAN_EARLY;
    d_sip.SIP183(u);
  }

  // The endpoints toward the caller.
  memcpy(u.audiocapture.acDstIP, peer.acDstIP, sizeof peer.acDstIP);
  u.audiocapture.nsDstPort = peer.nsDstPort;
  d_media.Audio_capture_start(u);
  d_media.Audio_play_start(u);
  addstate(u);
}
