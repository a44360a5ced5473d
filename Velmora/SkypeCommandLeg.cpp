// Call control's Skype leg: the call commands of the command invoker, and
// the balance as the account's session reads it.

#include "Velmora/SkypeCommandLeg.h"

#include "SkypeApi/CSkype.h"
#include "SkypeApi/CommandInvoker.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

bool have_invoker(const char* what) {
  if (invoker) return true;
  GW_TRACE("%s: no command invoker\n\n", what);
  return false;
}

}  // namespace

void SkypeCommandLeg::place(S_User& user) {
  if (have_invoker("C n"))
    invoker->executeCommand('C', 'n', &user);
  else
    user.flagskypereqfail = true;  // nothing was placed
}

void SkypeCommandLeg::answer(S_User& user) {
  if (have_invoker("C a")) invoker->executeCommand('C', 'a', &user);
}

void SkypeCommandLeg::end(S_User& user) {
  if (have_invoker("C e")) invoker->executeCommand('C', 'e', &user);
}

void SkypeCommandLeg::end_conversation(S_Skype& account, unsigned conversation) {
  if (have_invoker("C e")) invoker->executeCommand('C', 'e', &account, static_cast<int>(conversation));
}

unsigned SkypeCommandLeg::balance(S_Skype& account) {
  std::shared_ptr<CSkype> session = account.skype.get();
  return session ? session->GetBalance() : 0;
}
