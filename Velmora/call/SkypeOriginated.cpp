// A Skype call to one of the gateway's accounts: taken on a channel and
// placed on SIP, at once to the route's SIP number or to the extension the
// caller keys in behind the prompt. And the reply to chat messages.

#include <cstdlib>
#include <vector>

#include "Velmora/call/CallControl.h"
#include "Velmora/call/CallRecords.h"
#include "Velmora/call/Digits.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

namespace {

constexpr size_t kMaxGroupEntry = 127;

// The participant that is the remote party: its identity is the
// conversation's, compared without case over the conversation's length.
const SkypeParticipant* remote_party(const SkypeConversation& c) {
  for (const SkypeParticipant& p : c.participants) {
    if (same_prefix(p.identity, c.identity, c.identity.size())) return &p;
  }
  return nullptr;
}

// The gateway's account among the participants other than the remote party.
S_Skype* receiving_account(const SkypeConversation& c) {
  for (const SkypeParticipant& p : c.participants) {
    if (same_prefix(p.identity, c.identity, c.identity.size())) continue;
    for (auto& [id, sk] : skypes) {
      if (same_prefix(p.identity, sk.name, sk.name.size())) return &sk;
    }
  }
  return nullptr;
}

// A group route's `from` lists account names separated by commas.
bool group_lists(const std::string& from, const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t comma = from.find(',', start);
    std::string entry = from.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (entry.size() <= kMaxGroupEntry && same_name(entry, name)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

long member_number(const std::string& id) { return strtol(id.c_str(), nullptr, 10); }

void fill_record(S_User& u, const S_User& account, S_Skype& sk, const std::string& caller,
                 const std::string& call_member_id, unsigned conversation, int channel, time_t now) {
  u.directdial = account.directdial;
  u.skypepeer = caller;
  u.call_member_id = call_member_id;
  u.sipuserid = account.sipuserid;
  u.authname = account.authname;
  u.hostip = account.hostip;
  u.hostport = account.hostport;
  u.regsip = account.regsip;
  u.sippwd = account.sippwd;
  if (account.disskypename) {
    u.dispname = caller;
    u.disskypename = true;
  } else {
    u.dispname = account.sipuserid;
    u.disskypename = false;
  }
  u.regstatus = false;
  u.calltoskype = false;
  u.flagendwarning = false;
  u.flagsipreqfail = false;
  u.flagskypereqfail = false;
  u.iscasual = true;
  u.headdtmf = 0;
  u.taildtmf = 0;
  u.dtmfpos = 0;
  u.warningtimes = 0;
  u.countnum = 0;
  u.sipreqfailtime = 0;
  u.sipreqfailtimes = 0;
  u.time = 0;
  u.pos = 0;
  u.tonepos = 0;
  u.ringtimeover = 0;
  u.skypertplosstime = 0;
  u.countmissdata = 0;
  u.enddtmf = false;
  u.finishdtmf = false;
  u.senddtmfinterval = kDigitPause;
  u.tid = -1;
  u.did = -1;
  u.cid = -1;
  u.conversationid = conversation;
  set_phone(u, std::string());
  u.audiocapture = AUDIO_CAPTURE_s();
  u.audioplayer = AUDIO_PLAY_s();
  u.audioplayer.channel = -1;
  u.channel = channel;
  u.skype = &sk;
  u.skypeuser = sk.name;
  u.startskypecall = now;
  u.start = now;
  u.startconversation = 0;
  u.calltype = CALL_SKYPE_TO_SIP;
}

}  // namespace

const char* const CallControl::kChatReply = "This Skype version does not support text chat, please call directly.";

void CallControl::SkypeOnConversationListChange(S_Skype& account, const SkypeConversation& c) {
  if (c.livestatus == SkypeLiveStatus::Starting) {
    ConversationStarting(account, c);
    return;
  }
  if (c.livestatus != SkypeLiveStatus::RingingForMe || c.participants.empty()) return;
  const SkypeParticipant* caller = remote_party(c);
  IncomingSkypeCall(account, c.identity, caller ? caller->call_member_id : std::string(), c.oid);
}

void CallControl::SkypeOnConversationChange(const SkypeConversation& c) {
  S_Skype* account = receiving_account(c);
  if (account == nullptr) return;
  const SkypeParticipant* caller = remote_party(c);
  const std::string call_member_id = caller ? caller->call_member_id : std::string();
  if (c.livestatus == SkypeLiveStatus::RingingForMe) {
    IncomingSkypeCall(*account, c.identity, call_member_id, c.oid);
  } else if (c.livestatus == SkypeLiveStatus::ImLive) {
    ConversationLive(*account, c, call_member_id);
  }
}

void CallControl::RefuseSkypeCall(const ChannelTableLock&, S_Skype& account, unsigned conversation) {
  S_User scratch;
  scratch.conversationid = conversation;
  scratch.skype = &account;
  d_skype.end(scratch);
}

void CallControl::IncomingSkypeCall(S_Skype& account, const std::string& caller, const std::string& call_member_id,
                                    unsigned conversation) {
  // The voice host may have opened the call's channel before its ringing was
  // reported; the call takes it now, so that its caller hears ringback or the
  // prompt and the packet-counted time-outs run. (The parked channels are
  // never touched with the channel table held.)
  const int parked = take_parked_voice_channel(account, call_member_id);
  ChannelTableLock lock;
  // Both triggers of one ringing call reach here: the second finds the first's record.
  for (auto& [key, u] : users) {
    if (u.status > 2 && u.conversationid == conversation &&
        member_number(u.call_member_id) == member_number(call_member_id) && same_name(u.skypepeer, caller)) {
      if (parked != -1 && u.audioplayer.channel == -1) give_voice_channel(u, parked);
      return;
    }
  }

  // A caller who calls again within the same second is refused, unrecorded.
  const time_t now = gw_time();
  std::map<std::string, time_t>& recent = d_lastskypecaller[&account];
  auto seen = recent.end();
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (same_prefix(it->first, caller, caller.size())) {
      seen = it;
      break;
    }
  }
  if (seen != recent.end() && now - seen->second < 1) {
    GW_TRACE("%s called again within a second: refused\n\n", caller.c_str());
    RefuseSkypeCall(lock, account, conversation);
    return;
  }
  if (seen != recent.end()) {
    seen->second = now;
  } else {
    recent.emplace(caller, now);
  }

  const int channel = GetChannel(gwconfig.maxchannels);
  if (channel < 0) {
    RefuseSkypeCall(lock, account, conversation);
    queue_refusal(lock, now, CALL_SKYPE_TO_SIP, gwconfig.maxchannels == 0 ? RESULT_FAILED : RESULT_NOCHANNEL,
                  std::string(), caller);
    return;
  }

  // The routes of the account, in key order; the last with a SIP account decides.
  S_User* account_record = nullptr;
  for (const auto& [key, route] : dialroutes) {
    const bool applies = (route.type == 1 && group_lists(route.from, account.name)) ||
                         (route.type == 2 && route.from == account.name);
    if (!applies) continue;
    for (auto& [ukey, u] : users) {
      if (u.iscasual || u.sipuserid != route.to) continue;
      u.disskypename = route.disskypename;
      u.directdial = route.directdial;
      u.directtosipnum = route.directtosipnum;
      account_record = &u;
      break;
    }
  }
  if (account_record == nullptr) {
    GW_TRACE("no route for a call to %s\n\n", account.name.c_str());
    RefuseSkypeCall(lock, account, conversation);
    queue_refusal(lock, now, CALL_SKYPE_TO_SIP, RESULT_FAILED, std::string(), caller);
    clearChannel(channel);
    return;
  }

  S_User& u = take_call_record(lock, static_cast<int>(users.size()) + 32);
  fill_record(u, *account_record, account, caller, call_member_id, conversation, channel, now);
  if (parked != -1) give_voice_channel(u, parked);
  if (account_record->directdial) {
    set_phone(u, account_record->directtosipnum);
    if (d_sip.SipInvite(u) != 0) {
      GW_TRACE("SipInvite fail,end call !\n\n");
      endcall(lock, u, RESULT_FAILED);
      d_skype.end_conversation(account, conversation);
      return;
    }
    u.flagsipreqfail = true;
    u.sipreqfailtime = 0;
    return;
  }
  u.status = CHAN_COLLECTING;
  d_skype.answer(u);
  addstate(u);
}

void CallControl::SkypeOnmessage(S_Skype& account, const SkypeMessage& message, const SkypeConversation& c,
                                 SkypeConversationActions& actions) {
  if (message.type == "POSTED_TEXT") {
    if (message.body.empty() || same_prefix(message.author, account.name, account.name.size())) return;
    {
      ChannelTableLock lock;  // the setting is shared by every account's threads
      gwconfig.skypemsg = kChatReply;
    }
    actions.PostText(kChatReply);
  } else if (message.type == "STARTED_LIVESESSION") {
    LiveSessionStarted(account, c);
  } else if (message.type == "ENDED_LIVESESSION") {
    LiveSessionEnded(account, c);
    actions.LeaveAndDelete();
  }
}
