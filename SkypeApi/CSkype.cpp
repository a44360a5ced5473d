/*
 * One account's session. It acts as the factory for the gateway's proxy classes and passes itself
 * as their root, so each proxy can find its session. It receives conversation-list changes and
 * messages and passes them to the gateway together with the account record. Three references
 * (active account, current conversation, last message) are guarded by m_ev_mutex, and the kept
 * call conversations are guarded by m_calls_mutex. Each reader copies a reference out under its
 * lock and works on the copy outside it. Each releaser moves references out under the lock and
 * drops them after the lock is released.
 */
#include "SkypeApi/CSkype.h"

#include <cstdio>
#include <mutex>

#include "SkypeApi/EventValues.h"
#include "SkypeApi/GatewayEvents.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

void print_line(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
}

}  // namespace

CSkype::CSkype(GatewayEvents* gateway, S_Skype* s_skype, int max_processors)
    : Skype(max_processors), m_context(gateway), m_s_skype(s_skype) {
  // The voice-host state comes from the account record when that record has one; otherwise a new
  // state is made for this session alone.
  m_vhstate = s_skype && s_skype->vhstate ? s_skype->vhstate : std::make_shared<VoiceHostAccountState>();
}

CSkype::~CSkype() {
  // No callback may run once the members it uses are going; then the
  // references go while the object model is still whole.
  Skype::stop();
  drop_references();
  cleanup(1);
}

// The references are moved into locals under each lock. The locals are destroyed when the function
// returns, so no lock is held while the proxies are let go.
void CSkype::drop_references() {
  DRef<CAccount, Account> account;
  DRef<CConversation, Conversation> current;
  DRef<CMessage, Message> message;
  std::map<unsigned, DRef<CConversation, Conversation>> calls;
  {
    std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
    account = activeAccount;
    current = current_conversation;
    message = last_message;
    activeAccount = AccountRef();
    current_conversation = ConversationRef();
    last_message = MessageRef();
  }
  {
    std::lock_guard<std::mutex> lock(m_calls_mutex);
    // The swap empties m_calls in one step under the lock.
    calls.swap(m_calls);
  }
  // The proxies go here, outside the locks.
}

ContactGroup* CSkype::newContactGroup(int oid) { return new CContactGroup(oid, this); }
Contact* CSkype::newContact(int oid) { return new CContact(oid, this); }
ContactSearch* CSkype::newContactSearch(int oid) { return new CContactSearch(oid, this); }
Participant* CSkype::newParticipant(int oid) { return new CParticipant(oid, this); }
Conversation* CSkype::newConversation(int oid) { return new CConversation(oid, this); }
Message* CSkype::newMessage(int oid) { return new CMessage(oid, this); }
Video* CSkype::newVideo(int oid) { return new CVideo(oid, this); }
Voicemail* CSkype::newVoicemail(int oid) { return new CVoicemail(oid, this); }
Sms* CSkype::newSms(int oid) { return new CSms(oid, this); }
Transfer* CSkype::newTransfer(int oid) { return new CTransfer(oid, this); }
Account* CSkype::newAccount(int oid) { return new CAccount(oid, this); }

void CSkype::OnConversationListChange(const ConversationRef& conversation, const Conversation::LIST_TYPE& type,
                                      const bool& added) {
  // Leaving any list releases the kept conversation, and joining the live list keeps it. Joining
  // any other list is only reported.
  if (!added) {
    release_conversation(conversation.get_oid());
  } else if (type == Conversation::LIVE_CONVERSATIONS) {
    keep_conversation(conversation);
  }
  DRef<CConversation, Conversation> ref(conversation);
  CConversation* proxy = ref.fetch();
  SkypeConversation values;
  values.oid = conversation.get_oid();
  Conversation::LOCAL_LIVESTATUS status{};
  // The oid is always set. For Starting or RingingForMe, the full values are read, participants
  // included, before livestatus is set. For any other state only livestatus is added. If the state
  // can't be read, the values stay at their defaults.
  if (proxy && proxy->GetPropLocalLivestatus(status)) {
    SkypeLiveStatus live = live_status_of(status);
    bool call = live == SkypeLiveStatus::Starting || live == SkypeLiveStatus::RingingForMe;
    values = call ? read_conversation(*proxy, live, true) : values;
    values.livestatus = live;
  }
  GW_TRACE("conversation list change %u type %u added %d livestatus %u %s\n\n", values.oid,
           static_cast<unsigned>(type), added ? 1 : 0, static_cast<unsigned>(status), values.identity.c_str());
  // The change is reported even when the conversation was removed.
  if (m_context) m_context->SkypeOnConversationListChange(m_s_skype, values);
}

void CSkype::OnMessage(const MessageRef& message, const bool&, const MessageRef&, const ConversationRef& conversation) {
  if (!message) return;
  // Every non-null message becomes the last message before the type filter below, including types
  // that are not forwarded.
  set_last_message(message);
  Message* proxy = message.fetch();
  SkypeMessage values;
  if (!proxy || !read_message(*proxy, values)) return;
  bool ended = values.type == "ENDED_LIVESESSION";
  // Only posted text and started or ended live sessions reach the gateway. An ended session is
  // read with the third argument set to true, as ringing conversations are.
  if (values.type != "POSTED_TEXT" && values.type != "STARTED_LIVESESSION" && !ended) return;
  DRef<CConversation, Conversation> ref(conversation);
  CConversation* conv = ref.fetch();
  SkypeConversation where;
  // When the conversation has no proxy, `where` stays default and the message is still forwarded.
  if (conv) where = read_conversation(*conv, SkypeLiveStatus::Other, ended);
  GW_TRACE("message %s from %s in %s\n\n", values.type.c_str(), values.author.c_str(), where.identity.c_str());
  ConversationActions actions(conversation);
  if (m_context) m_context->SkypeOnmessage(m_s_skype, values, where, actions);
}

void CSkype::keep_conversation(const ConversationRef& conversation) {
  if (!conversation) return;
  DRef<CConversation, Conversation> ref(conversation);
  ref.fetch();  // made first, so that the kept reference holds the proxy
  DRef<CConversation, Conversation> previous;
  {
    std::lock_guard<std::mutex> lock(m_calls_mutex);
    // operator[] makes the slot for a new oid. For a known oid, the replaced reference is held in
    // `previous` and released after the lock.
    DRef<CConversation, Conversation>& slot = m_calls[conversation.get_oid()];
    previous = slot;
    slot = ref;
  }
}

void CSkype::release_conversation(unsigned oid) {
  DRef<CConversation, Conversation> released;
  {
    std::lock_guard<std::mutex> lock(m_calls_mutex);
    auto it = m_calls.find(oid);
    // An oid that is not kept does nothing.
    if (it == m_calls.end()) return;
    released = it->second;
    m_calls.erase(it);
  }
}

size_t CSkype::kept_conversations() {
  std::lock_guard<std::mutex> lock(m_calls_mutex);
  return m_calls.size();
}

void CSkype::Connecting() { print_line("::: Connecting to skypekit"); }

void CSkype::Connected() {
  // `connected` is atomic, so is_connected reads it without taking a lock.
  connected = true;
  print_line("::: Connected to skypekit");
}

void CSkype::Disconnected() {
  print_line("\n::: Disconnected from skypekit, enter 'r' to reconnect...\n");
  // References are dropped before the connection is marked down.
  drop_references();
  connected = false;
}

void CSkype::OnError(CONNECTION_ERROR error) {
  // Only the certificate-load error is printed; all other errors are ignored.
  if (error == SSL_CERTIFICATE_LOAD_ERR) print_line("::: error loading ssl certificate");
}

void CSkype::stop() { Skype::stop(); }

bool CSkype::loggedIn() {
  DRef<CAccount, Account> account;
  {
    std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
    account = activeAccount;
  }
  // The reference is copied under the lock and the status is read outside it. With no active
  // account the result is false.
  CAccount* proxy = account ? account.fetch() : nullptr;
  return proxy && proxy->getStatus() == Account::LOGGED_IN;
}

bool CSkype::loggedOut() {
  DRef<CAccount, Account> account;
  {
    std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
    account = activeAccount;
  }
  CAccount* proxy = account ? account.fetch() : nullptr;
  if (!proxy) return false;
  unsigned status = proxy->getStatus();
  // With no account this returns false too, so loggedIn and loggedOut can both be false, as they
  // are for any status other than the three named ones.
  return status == Account::LOGGED_OUT || status == Account::LOGGED_OUT_AND_PWD_SAVED;
}

unsigned CSkype::GetBalance() {
  DRef<CAccount, Account> account;
  {
    std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
    account = activeAccount;
  }
  CAccount* proxy = account ? account.fetch() : nullptr;
  unsigned balance = 0;
  // Zero is returned both for a failed read and for an empty balance.
  if (!proxy || !proxy->GetPropSkypeoutBalance(balance)) return 0;
  return balance;
}

void CSkype::login_with_account(const std::string& name, const std::string& password) {
  GW_TRACE(" account %s pwd=%s \n\n", name.c_str(), password.c_str());
  AccountRef account;
  // If no account is found, only a trace is written and activeAccount stays as it was.
  if (GetAccount(SEString(name.c_str()), account) && account) {
    // The proxy is made before the reference is kept, so that the kept
    // reference holds it (and its OnChange receives the login progress).
    CAccount* proxy = static_cast<CAccount*>(account.fetch());
    {
      std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
      activeAccount = account;
    }
    if (proxy) proxy->LoginWithPassword(SEString(password.c_str()), false, true);
    GW_TRACE(" account %s login in success\n\n", name.c_str());
  } else {
    GW_TRACE(" account %s is not available, use aL command to login manually\n\n", name.c_str());
  }
}

AccountRef CSkype::get_active_account() {
  // A kept active account is not returned while the account isn't logged in.
  if (!loggedIn()) {
    print_line("You are not logged in");
    return AccountRef();
  }
  std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
  return activeAccount;
}

ConversationRef CSkype::get_current_conversation() {
  ConversationRef current;
  {
    std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
    current = current_conversation;
  }
  // The conversation is copied before the login check, so the check runs without m_ev_mutex held.
  if (!loggedIn() || !current) {
    print_line("You are not logged in or there is no selected conversation (use cc)");
    return ConversationRef();
  }
  return current;
}

void CSkype::set_current_conversation(const ConversationRef& conversation) {
  DRef<CConversation, Conversation> current(conversation);
  current.fetch();  // made first, so that the kept reference holds the proxy
  std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
  current_conversation = current;
}

int CSkype::select_conversation(const SEString& identity) {
  if (!loggedIn()) {
    print_line("You are not logged in");
    return -1;
  }
  ConversationRefs list;
  if (!GetConversationList(list, Conversation::ALL_CONVERSATIONS)) {
    print_line("Unable to get conversation list");
    return -1;
  }
  // The search runs in list order, and the first conversation whose IDENTITY matches becomes
  // current. A failed login check or a failed list request also returns -1.
  for (size_t i = 0; i < list.size(); ++i) {
    ConversationRef conversation = list[i];
    Conversation* proxy = conversation.fetch();
    SEString id;
    if (proxy && proxy->GetPropIdentity(id) && id == identity) {
      set_current_conversation(conversation);
      return static_cast<int>(conversation.get_oid());
    }
  }
  return -1;
}

MessageRef CSkype::get_last_message() {
  std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
  return last_message;
}

void CSkype::set_last_message(const MessageRef& message) {
  std::lock_guard<Sid::Mutex> lock(m_ev_mutex);
  last_message = message;
}

// This needs a non-null account record, since m_s_skype is dereferenced without a check.
CallLogs& CSkype::calllogs() { return m_s_skype->calllogs; }
