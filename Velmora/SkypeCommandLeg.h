#ifndef VELMORA_SKYPECOMMANDLEG_H
#define VELMORA_SKYPECOMMANDLEG_H

#include "Velmora/call/SkypeLeg.h"

// The gateway's Skype leg: the call commands "C" "n", "a" and "e" of the
// global command invoker (created by Velmora::Init; without it a command is
// only traced), and the balance read by the account's session.
class SkypeCommandLeg : public SkypeLeg {
public:
  void place(S_User& user) override;
  void answer(S_User& user) override;
  void end(S_User& user) override;
  void end_conversation(S_Skype& account, unsigned conversation) override;
  unsigned balance(S_Skype& account) override;
};

#endif
