/*
 * Call commands for a channel record (S_User). Each command finds the account's session through
 * the account record and works on that account's live conversations. Placing a call chooses the
 * target and the account to use. It then checks the login, the daily limit of distinct numbers and
 * the identity of the conversation the runtime returns. After that it logs the number, keeps the
 * conversation, marks the channel as placed and rings the other side. Calls to Skype names take
 * the default SkypeOut account by setting its busy mark under the voice-host mutex, and each
 * failure clears that mark again.
 */
#include "SkypeApi/CommandConversationCall.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "SkypeApi/CSkype.h"
#include "Tools/ReadXml.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

// The session of the account, when it has one.
std::shared_ptr<CSkype> session_of(S_Skype* account) { return account ? account->skype.get() : nullptr; }

// The default SkypeOut account, taken for one call: the channel is put on
// it, and its busy mark is set unless another call holds it. Null when the
// account does not exist or is busy.
S_Skype* take_default_skypeout(S_User& user) {
  for (auto& [id, sk] : skypes) {
    if (sk.name != gwconfig.defaultskypeout) continue;
    user.skype = &sk;
    user.skypeuser = sk.name;
    // The busy mark is tested and set under one lock, so two calls cannot both take the account. A
    // busy match goes on searching other entries with the same name.
    std::lock_guard<SkypeMutex> lock(sk.vhstate->skype_mutex);
    if (sk.vhstate->skype_in_use) {
      GW_TRACE("%s  in use\n\n", sk.name.c_str());
      continue;
    }
    sk.vhstate->skype_in_use = true;
    return &sk;
  }
  return nullptr;
}

void release_default_skypeout(S_Skype& sk) {
  std::lock_guard<SkypeMutex> lock(sk.vhstate->skype_mutex);
  sk.vhstate->skype_in_use = false;
}

// A number already called today by the account, compared whole.
bool called_today(const S_Skype& account, const std::string& target) {
  for (const std::string& number : account.calllogs.numbers()) {
    // Lengths are compared first, so a prefix does not match: "12345" and "123" differ, even
    // though their first three characters agree.
    if (number.size() == target.size() &&
        CommandConversationCall::cmpphone(number.c_str(), target.c_str(), static_cast<int>(target.size())))
      return true;
  }
  return false;
}

// The live conversation of the account whose object id is `oid`; null when none.
ConversationRef live_conversation(CSkype& session, unsigned oid) {
  ConversationRefs live;
  if (!session.GetConversationList(live, Conversation::LIVE_CONVERSATIONS)) {
    GW_TRACE("Unable to get conversation list\n\n");
    return ConversationRef();
  }
  for (size_t i = 0; i < live.size(); ++i) {
    // Returns the first entry with a matching oid. It is null when no entry matches or when the
    // list request fails.
    if (live[i].get_oid() == oid) return live[i];
  }
  return ConversationRef();
}

// Rings every other participant of the conversation.
void ring_others(const ConversationRef& conversation, bool video) {
  Conversation* proxy = conversation.fetch();
  ParticipantRefs others;
  if (!proxy || !proxy->GetParticipants(others, Conversation::OTHER_CONSUMERS)) {
    GW_TRACE("Unable to get participant list\n\n");
    return;
  }
  for (size_t i = 0; i < others.size(); ++i) {
    Participant* participant = others[i].fetch();
    if (participant) participant->Ring("", video, 0, 0, false, "");
  }
}

}  // namespace

void CommandConversationCall::help() const {
  printf("Call commands:\n"
         "  Cn  place the channel's call\n"
         "  Ca  answer the channel's call\n"
         "  Ce  leave the channel's call\n"
         "  Cx  select the channel's conversation and ring it with video\n"
         "  Cd  send a DTMF digit in the current conversation\n");
  fflush(stdout);
}

bool CommandConversationCall::cmpphone(const char* a, const char* b, int length) {
  // Null pointers or a negative length give false, and a length of 0 gives true. strnlen checks
  // that both strings really hold `length` characters before memcmp. For example, ("12", "123", 3)
  // is false because "12" has only 2.
  if (!a || !b || length < 0) return false;
  size_t want = static_cast<size_t>(length);
  return strnlen(a, want) == want && strnlen(b, want) == want && memcmp(a, b, want) == 0;
}

void CommandConversationCall::execute_nn(S_User* user) {
  if (!user) return;
  // The flag is cleared first, so the caller reads only this call's outcome.
  user->flagskypereqfail = false;
  const std::string phone = phone_text(*user);

  // The target, and the account it goes out from.
  std::string target;
  bool to_skype_name = false;
  if (gwconfig.cancallskype) {
    // Skype targets are considered only when cancallskype is set. A valid Skype name in `phone` is
    // taken over a maproute entry for it.
    if (check_skypeaccount(phone.c_str(), static_cast<int>(phone.size()))) {
      target = phone;
      to_skype_name = true;
    } else if (auto it = maproute.find(phone); it != maproute.end()) {
      user->skypepeer = it->second;
      target = user->skypepeer;
      to_skype_name = true;
    }
  }
  S_Skype* account = nullptr;
  if (to_skype_name) {
    user->calltoskype = true;
    account = take_default_skypeout(*user);
    if (!account) {
      user->flagskypereqfail = true;
      return;
    }
  } else {
    // For example, prefix "44" with skypepeer "2071234" gives the target "442071234", called from
    // the channel's own account.
    target = gwconfig.countrycallingcodes + user->skypepeer;
    account = user->skype;
  }

  // Every failure from here on gives the default SkypeOut account back.
  auto fail = [&] {
    user->flagskypereqfail = true;
    if (to_skype_name) release_default_skypeout(*account);
  };

  std::shared_ptr<CSkype> session = session_of(account);
  if (!session || !session->loggedIn()) {
    GW_TRACE("You are not logged in\n\n");
    fail();
    return;
  }

  // The limit applies only to numbers, and a maxcalls of 0 means no limit. With maxcalls 3 and
  // three numbers logged, a new number is refused but any of those three may be called again.
  if (!to_skype_name && user->maxcalls != 0 && account->calllogs.size() >= user->maxcalls &&
      !called_today(*account, target)) {
    GW_TRACE("callsperday > %u\n\n", user->maxcalls);
    fail();
    return;
  }

  ConversationRef conversation;
  if (!session->GetConversationByIdentity(SEString(target.c_str()), conversation) || !conversation) {
    GW_TRACE("unable to create conversation from identity %s\n\n", target.c_str());
    fail();
    return;
  }
  Conversation* proxy = conversation.fetch();
  SEString identity;
  // When the conversation's identity does not match the first target.size() characters of the
  // target, the conversation is left and deleted, and the call fails.
  if (!proxy || !proxy->GetPropIdentity(identity) ||
      !cmpstr(identity.data(), target.c_str(), static_cast<int>(target.size()))) {
    GW_TRACE("conversation %u is %s, not %s: left and deleted\n\n", conversation.get_oid(), identity.data(),
             target.c_str());
    if (proxy) {
      proxy->LeaveLiveSession(false);
      proxy->Delete();
    }
    fail();
    return;
  }

  if (!to_skype_name) {
    // Only phone numbers are logged. The number is logged before ringing, and the log is saved
    // when rdxml exists.
    account->calllogs.insert(target, 0);
    if (rdxml) rdxml->SaveSkypeCalllogs(account);
  }

  // Keeping the conversation lets its participants' events arrive. Making it current is what
  // ring() and the DTMF command act on.
  session->keep_conversation(conversation);
  session->set_current_conversation(conversation);
  user->status = CHAN_PLACED;
  user->ringtimeover = 0;
  user->conversationid = conversation.get_oid();
  addstate(*user);
  ring_others(conversation, false);
}

void CommandConversationCall::ring(bool video, CSkype& account) {
  ConversationRef current = account.get_current_conversation();
  if (current) ring_others(current, video);
}

void CommandConversationCall::execute_aa(S_User* user) {
  if (!user) return;
  std::shared_ptr<CSkype> session = session_of(user->skype);
  if (!session || !session->loggedIn()) {
    GW_TRACE("You are not logged in\n\n");
    return;
  }
  ConversationRef conversation = live_conversation(*session, user->conversationid);
  Conversation* proxy = conversation.fetch();
  if (!proxy) {
    GW_TRACE("no live conversation %u to answer\n\n", user->conversationid);
    return;
  }
  proxy->JoinLiveSession("");
  session->set_current_conversation(conversation);
  ParticipantRefs participants;
  // The participant list is used only for the trace.
  if (!proxy->GetParticipants(participants, Conversation::ALL)) GW_TRACE("Unable to get participant list\n\n");
  GW_TRACE("answered conversation %u with %u participants\n\n", user->conversationid,
           static_cast<unsigned>(participants.size()));
}

void CommandConversationCall::execute_ee(S_User* user) {
  if (!user) return;
  if (!user->skype) {
    GW_TRACE("skype NULL\n\n");
    return;
  }
  std::shared_ptr<CSkype> session = session_of(user->skype);
  if (!session || !session->loggedIn()) {
    GW_TRACE("You are not logged in\n\n");
    return;
  }
  ConversationRefs live;
  if (!session->GetConversationList(live, Conversation::LIVE_CONVERSATIONS)) {
    GW_TRACE("Unable to get conversation list\n\n");
    return;
  }
  for (size_t i = 0; i < live.size(); ++i) {
    ConversationRef conversation = live[i];
    if (conversation.get_oid() != user->conversationid) continue;
    if (Conversation* proxy = conversation.fetch()) proxy->LeaveLiveSession(false);
    // Every live conversation is checked against the oid. After a match is left, conversationid is
    // set to 0, so later entries no longer match.
    user->conversationid = 0;
  }
}

void CommandConversationCall::execute_ee(S_Skype* account, int id) {
  std::shared_ptr<CSkype> session = session_of(account);
  if (!session || !session->loggedIn()) {
    GW_TRACE("You are not logged in\n\n");
    return;
  }
  ConversationRef conversation = live_conversation(*session, static_cast<unsigned>(id));
  if (Conversation* proxy = conversation.fetch()) proxy->LeaveLiveSession(false);
}

void CommandConversationCall::execute_xx(S_User* user) {
  if (!user) return;
  std::shared_ptr<CSkype> session = session_of(user->skype);
  if (!session) {
    GW_TRACE("skype NULL\n\n");
    return;
  }
  // select_conversation returns -1 when the account isn't logged in, so no separate login check is
  // needed here.
  int id = session->select_conversation(SEString(user->skypeuser.c_str()));
  if (id == -1) {
    GW_TRACE("Unable to get conversation %s\n\n", user->skypeuser.c_str());
    return;
  }
  user->status = CHAN_PLACED;
  user->conversationid = static_cast<uint32_t>(id);
  ring(true, *session);
}

void CommandConversationCall::execute_dd(S_Skype* account, int id) {
  std::shared_ptr<CSkype> session = session_of(account);
  if (!session) return;
  unsigned value = 0;
  // Characters map to DTMF values: ':' gives star, ';' gives pound, and a digit gives its number,
  // for example '7' gives 7. Anything else is traced and sends nothing.
  if (id == ':') {
    value = Participant::DTMF_STAR;
  } else if (id == ';') {
    value = Participant::DTMF_POUND;
  } else if (id >= '0' && id <= '9') {
    value = static_cast<unsigned>(id - '0');
  } else {
    GW_TRACE("no DTMF digit for %d\n\n", id);
    return;
  }
  ConversationRef current = session->get_current_conversation();
  if (Conversation* proxy = current.fetch()) proxy->SendDTMF(static_cast<Participant::DTMF>(value), 100);
}
