// The Skype leg during a call: the conversation starting and going live,
// the live session's start and end, the participants' voice status, debug
// information and keyed digits. Each event is matched to the calls of the
// account that raised it, by the call's Skype target.

#include <cstdlib>

#include "Velmora/call/CallControl.h"
#include "Velmora/call/CallRecords.h"
#include "Velmora/call/Digits.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

namespace {

// Matches by pointer identity: the record belongs to the very account object that raised the
// event, not merely to one with the same name.
bool of_account(const S_User& u, const S_Skype& account) { return u.skype == &account; }


}  // namespace

void give_voice_channel(S_User& u, int voice_channel) {
  u.audioplayer.channel = voice_channel;
  u.pos = 0;
}

// Returns -1 for an empty id, an account without voice-host state, or an id with no leading
// decimal digits; "42x" looks up 42. The entry is erased under par_chan_mutex, so each parked
// channel goes to at most one caller. Callers take it before locking the channel table.
int take_parked_voice_channel(S_Skype& account, const std::string& call_member_id) {
  if (call_member_id.empty() || !account.vhstate) return -1;
  char* end = nullptr;
  const long id = strtol(call_member_id.c_str(), &end, 10);
  if (end == call_member_id.c_str()) return -1;
  VoiceHostAccountState& state = *account.vhstate;
  std::lock_guard<SkypeMutex> lock(state.par_chan_mutex);
  auto it = state.participantchannel.find(static_cast<int>(id));
  if (it == state.participantchannel.end()) return -1;
  const int voice_channel = it->second;
  state.participantchannel.erase(it);
  return voice_channel;
}

// The record is matched with an exact comparison of its target against the conversation identity.
// Only the first matching record is touched per participant, and a PLACED call moves to ALERTING.
void CallControl::ConversationStarting(S_Skype& account, const SkypeConversation& c) {
  for (const SkypeParticipant& p : c.participants) {
    if (p.call_member_id.empty()) continue;
    const int voice_channel = take_parked_voice_channel(account, p.call_member_id);
    ChannelTableLock lock;
    for (auto& [key, u] : users) {
      if (u.status <= CHAN_IDLE || !of_account(u, account) || skype_target(u) != c.identity) continue;
      if (voice_channel != -1 && u.audioplayer.channel == -1) give_voice_channel(u, voice_channel);
      if (u.status == CHAN_PLACED) {
        u.status = CHAN_ALERTING;
        addstate(u);
      }
      break;
    }
  }
}

// voice_channel is set to -1 once handed over, so only the first matching record gets it. Only a
// SIP-to-Skype call still in PLACED, ALERTING or EARLY is connected. A record already CONNECTED by
// LiveSessionStarted is skipped, so the SIP call is accepted once.
void CallControl::ConversationLive(S_Skype& account, const SkypeConversation& c, const std::string& call_member_id) {
  int voice_channel = take_parked_voice_channel(account, call_member_id);
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status <= CHAN_IDLE || !of_account(u, account) || !same_name(skype_target(u), c.identity)) continue;
    if (voice_channel != -1 && u.audioplayer.channel == -1) {
      give_voice_channel(u, voice_channel);
      voice_channel = -1;
    }
    if (u.calltype == CALL_SIP_TO_SKYPE &&
        (u.status == CHAN_PLACED || u.status == CHAN_ALERTING || u.status == CHAN_EARLY)) {
      u.startconversation = gw_time();
      u.status = CHAN_CONNECTED;
      d_sip.SIPCallAccept(u);
      addstate(u);
      return;
    }
  }
}

// This is the same connection as ConversationLive but without a voice channel. Whichever of the
// two events comes first connects, and the other then finds the record CONNECTED.
void CallControl::LiveSessionStarted(S_Skype& account, const SkypeConversation& c) {
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.calltype != CALL_SIP_TO_SKYPE || !of_account(u, account) || skype_target(u) != c.identity) continue;
    if (u.status != CHAN_PLACED && u.status != CHAN_ALERTING && u.status != CHAN_EARLY) continue;
    u.startconversation = gw_time();
    d_sip.SIPCallAccept(u);
    u.status = CHAN_CONNECTED;
    addstate(u);
    return;
  }
}

// The target match counts only when the account itself is among the participants. The remote
// party's member id matches a record either way.
void CallControl::LiveSessionEnded(S_Skype& account, const SkypeConversation& c) {
  bool account_present = false;
  std::string call_member_id;
  for (const SkypeParticipant& p : c.participants) {
    if (same_name(p.identity, account.name)) account_present = true;
    if (same_name(p.identity, c.identity)) call_member_id = p.call_member_id;
  }
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status <= CHAN_IDLE || !of_account(u, account)) continue;
    const bool by_target = account_present && skype_target(u) == c.identity;
    const bool by_member = !call_member_id.empty() && call_member_id == u.call_member_id;
    if (!by_target && !by_member) continue;
    // The result is read from the state before the legs are ended, since the Skype end leaves its
    // outcome in the record.
    const int result = result_by_state(u);
    d_skype.end(u);
    d_sip.SIPCallCancel(u);
    endcall(lock, u, result);
  }
}

void CallControl::SkypeOnVoiceStatus(S_Skype& account, const std::string& identity, SkypeVoiceStatus status) {
  if (status == SkypeVoiceStatus::Other) return;
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status <= CHAN_IDLE || !of_account(u, account) || !same_name(skype_target(u), identity)) continue;
    // Ringing and early media never take a connected call back.
    const bool connected = u.status == CHAN_CONNECTED;
    switch (status) {
    case SkypeVoiceStatus::Connecting:
      // Restarting ringtimeover reopens the no-answer window that AfterPacket counts against
      // SIP_RING_PACKETS.
      if (u.calltype != CALL_SIP_TO_SKYPE || connected) break;
      u.status = CHAN_ALERTING;
      addstate(u);
      u.ringtimeover = 0;
      u.tonepos = 0;
      u.pos = 0;
      u.time = 0;
      break;
    case SkypeVoiceStatus::Ringing:
      if (connected) break;
      u.status = CHAN_EARLY;
      addstate(u);
      u.ringtimeover = 0;
      u.tonepos = 0;
      break;
    // Early media sets EARLY without reporting the state through addstate.
    case SkypeVoiceStatus::EarlyMedia:
      if (connected) break;
      u.status = CHAN_EARLY;
      u.tonepos = 0;
      break;
    // Only the SIP leg is cancelled here, and the result is taken from the state first.
    case SkypeVoiceStatus::Stopped: {
      const int result = result_by_state(u);
      d_sip.SIPCallCancel(u);
      endcall(lock, u, result);
      break;
    }
    case SkypeVoiceStatus::Other:
      break;
    }
    // Only the first matching record is handled, whatever the status did to it.
    return;
  }
}

// The account argument is unused; the account is looked up by name, and the last match in skypes
// wins.
void CallControl::SkypeOnDebugInfo(S_Skype&, const std::string& identity, const std::string& call_member_id) {
  S_Skype* account = nullptr;
  for (auto& [id, sk] : skypes) {
    if (same_name(sk.name, identity)) account = &sk;
  }
  if (account == nullptr) return;
  const int voice_channel = take_parked_voice_channel(*account, call_member_id);
  if (voice_channel == -1) return;
  // The id is compared as a number, so "007" and "7" belong to the same member; an id without
  // digits reads as 0.
  const long member = strtol(call_member_id.c_str(), nullptr, 10);
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status <= CHAN_IDLE || !of_account(u, *account) || u.audioplayer.channel != -1) continue;
    // The call this member belongs to: the one the member id was taken for.
    const bool same_member = !u.call_member_id.empty() && strtol(u.call_member_id.c_str(), nullptr, 10) == member;
    if (!same_member && !same_name(skype_target(u), identity)) continue;
    give_voice_channel(u, voice_channel);
    if (u.status == CHAN_PLACED) {
      u.status = CHAN_ALERTING;
      addstate(u);
    }
    return;
  }
}

void CallControl::CallExtension(const ChannelTableLock& lock, S_User& u) {
  u.senddtmfinterval = kDigitPause;
  if (d_sip.SipInvite(u) != 0) {
    GW_TRACE("SipInvite fail,end call !\n\n");
    d_skype.end(u);
    endcall(lock, u, RESULT_FAILED);
    return;
  }
  // A successful INVITE marks the request pending with its time at 0, as the direct-dial path in
  // IncomingSkypeCall does.
  u.flagsipreqfail = true;
  u.sipreqfailtime = 0;
}

void CallControl::SkypeOnIncomingDTMF(S_Skype& account, const std::string& identity, int value) {
  if (value < 0 || value > kSkypeDtmfPound) return;
  ChannelTableLock lock;
  for (auto& [key, u] : users) {
    if (u.status <= CHAN_IDLE || !of_account(u, account)) continue;
    if (u.status == CHAN_COLLECTING && u.skypepeer == identity) {
      // Pound, or a full phone buffer, places the call. Otherwise a digit is appended: value 7
      // writes '7' at phone[3] and countnum becomes 4.
      if (value != kSkypeDtmfPound && u.countnum < static_cast<int>(sizeof u.phone)) {
        u.phone[u.countnum] = value == kSkypeDtmfStar ? '*' : static_cast<char>('0' + value);
        u.countnum += 1;
        u.flagendwarning = true;
        u.pos = 0;
      } else {
        CallExtension(lock, u);
      }
      return;
    }
    // This path has no return, so every connected record of this account with this target gets the
    // digit as SIP INFO.
    if (u.did > 0 && skype_target(u) == identity) d_sip.SipInfoDtmf(u.did, value);
  }
}
