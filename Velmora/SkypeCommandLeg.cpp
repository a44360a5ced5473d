// Until the command invoker exists the call commands are only traced.

#include "Velmora/SkypeCommandLeg.h"

#include "SkypeApi/CSkype.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

void SkypeCommandLeg::place(S_User& user) { GW_TRACE("C n for id=%d: no command invoker\n\n", user.userid); }
void SkypeCommandLeg::answer(S_User& user) { GW_TRACE("C a for id=%d: no command invoker\n\n", user.userid); }
void SkypeCommandLeg::end(S_User& user) { GW_TRACE("C e for id=%d: no command invoker\n\n", user.userid); }
void SkypeCommandLeg::end_conversation(S_Skype& account, unsigned conversation) {
  GW_TRACE("C e for %s conversation %u: no command invoker\n\n", account.name.c_str(), conversation);
}
unsigned SkypeCommandLeg::balance(S_Skype& account) {
  std::shared_ptr<CSkype> session = account.skype.get();
  return session ? session->GetBalance() : 0;
}
