#ifndef VELMORA_CALL_SKYPELEG_H
#define VELMORA_CALL_SKYPELEG_H

struct S_User;
struct S_Skype;

// What call control does to the Skype leg of a call: the call commands of
// the command invoker ("C" "n", "a", "e") and the balance of an account.
// Tests record the calls.
//
// Called with the channel-table lock held; never takes it. The outcome of a
// command is left in the record (`flagskypereqfail`, `status`,
// `conversationid`), as the commands do.
class SkypeLeg {
public:
  virtual ~SkypeLeg() = default;

  // "C" "n": places the record's Skype call to `phone`.
  virtual void place(S_User& user) = 0;
  // "C" "a": answers the record's incoming Skype call.
  virtual void answer(S_User& user) = 0;
  // "C" "e": leaves the live session of the record's conversation.
  virtual void end(S_User& user) = 0;
  // "C" "e" by conversation id, on the account that raised the event.
  virtual void end_conversation(S_Skype& account, unsigned conversation) = 0;
  // The account's SKYPEOUT_BALANCE as its session reads it now; 0 without a
  // session or when the read fails.
  virtual unsigned balance(S_Skype& account) = 0;
};

#endif
