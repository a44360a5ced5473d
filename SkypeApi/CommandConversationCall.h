#ifndef SKYPEAPI_COMMANDCONVERSATIONCALL_H
#define SKYPEAPI_COMMANDCONVERSATIONCALL_H

#include "SkypeApi/CommandSet.h"

struct S_User;
struct S_Skype;
class CSkype;

// The call commands ("C"): place, answer and end the Skype call of a
// channel record, on the account the record names. Each returns nothing;
// the outcome is left in the record: `status`, `conversationid`, and
// `flagskypereqfail`, which the caller tests right after placing a call.
class CommandConversationCall : public CommandSet {
public:
  void help() const override;

  // "n": places the channel's Skype call. The target is `phone` itself when
  // it is a Skype name, the Skype name `maproute` gives for it, or (a phone
  // number) `countrycallingcodes` followed by `skypepeer`. Calls to Skype
  // names go out from the default SkypeOut account, which one call at a time
  // may use. A number must respect the account's daily limit of distinct
  // numbers (`maxcalls`). On success: `status` 5, `conversationid`, a state
  // record, the account's call log updated, the callee rung.
  void execute_nn(S_User* user);
  // "a": joins the live session of the channel's conversation (answers it).
  void execute_aa(S_User* user);
  // "e": leaves the live session of the channel's conversation.
  void execute_ee(S_User* user);
  // "e" by number: leaves the live session of conversation `id` of `account`,
  // the account that raised the event the caller handles.
  void execute_ee(S_Skype* account, int id);
  // "x": selects the conversation of the channel's `skypeuser` and rings it with video.
  void execute_xx(S_User* user);
  // "d": sends a DTMF digit in the account's current conversation; `id` is
  // the character '0'-'9', or ':' for '*' and ';' for '#'.
  void execute_dd(S_Skype* account, int id);
  // Rings the other participants of the account's current conversation.
  void ring(bool video, CSkype& account);

  // True when the first `length` characters of `a` and `b` are all there and equal.
  static bool cmpphone(const char* a, const char* b, int length);
};

#endif
