/*
 * Traces each session event with the account's name and forwards it to call control. A logout's
 * re-login is handed to the login thread instead of running here. Every handler except the
 * conversation change drops the event when the account is null. The conversation change is
 * forwarded without an account.
 */
#include "Velmora/SkypeEvents.h"

#include "Velmora/SkypeAccounts.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

// An empty name for a null account, so the trace can still be written.
const char* name_of(const S_Skype* sk) { return sk ? sk->name.c_str() : ""; }

}  // namespace

void GatewaySkypeEvents::SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) {
  GW_TRACE("%s conversation list change %u %s livestatus %d\n\n", name_of(sk), c.oid, c.identity.c_str(),
           static_cast<int>(c.livestatus));
  // Call control takes the account by reference, so an event without an account is only traced.
  if (sk) d_calls.SkypeOnConversationListChange(*sk, c);
}

void GatewaySkypeEvents::SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) {
  GW_TRACE("%s conversation change %u %s livestatus %d\n\n", name_of(sk), c.oid, c.identity.c_str(),
           static_cast<int>(c.livestatus));
  // Call control's conversation change takes no account, so this event goes on even when sk is
  // null.
  d_calls.SkypeOnConversationChange(c);
}

void GatewaySkypeEvents::SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                                        SkypeConversationActions& actions) {
  GW_TRACE("%s message %s from %s in %s\n\n", name_of(sk), m.type.c_str(), m.author.c_str(), c.identity.c_str());
  if (sk) d_calls.SkypeOnmessage(*sk, m, c, actions);
}

void GatewaySkypeEvents::SkypeOnVoiceStatus(S_Skype* sk, const std::string& identity, SkypeVoiceStatus s) {
  GW_TRACE("%s voice status of %s %d\n\n", name_of(sk), identity.c_str(), static_cast<int>(s));
  if (sk) d_calls.SkypeOnVoiceStatus(*sk, identity, s);
}

void GatewaySkypeEvents::SkypeOnDebugInfo(S_Skype* sk, const std::string& identity,
                                          const std::string& call_member_id) {
  GW_TRACE("%s call member of %s %s\n\n", name_of(sk), identity.c_str(), call_member_id.c_str());
  if (sk) d_calls.SkypeOnDebugInfo(*sk, identity, call_member_id);
}

void GatewaySkypeEvents::SkypeOnIncomingDTMF(S_Skype* sk, const std::string& identity, int value) {
  GW_TRACE("%s dtmf from %s %d\n\n", name_of(sk), identity.c_str(), value);
  if (sk) d_calls.SkypeOnIncomingDTMF(*sk, identity, value);
}

// Runs on a processor thread inside the account proxy's OnChange: the
// logins are handed to the login thread, because an account lookup may
// purge the session's proxies, the calling one among them.
void GatewaySkypeEvents::skypeAccountLogin() { request_account_logins(); }
