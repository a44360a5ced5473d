/*
 * Shared steps of call control's handlers over the `users` table: queuing the record of a refused
 * call, reusing or creating a casual per-call record, filling the fixed `phone` field, case-blind
 * name comparison, and the name a Skype call is placed to. Functions that take a ChannelTableLock
 * touch `users`, so callers hold that lock across the call.
 */
#include "Velmora/call/CallRecords.h"

#include <cstdio>
#include <cstring>

#include "Velmora/call/CallControl.h"

namespace {
// Only ASCII 'A'..'Z' fold; every other byte, including non-ASCII letters, must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

void queue_refusal(const ChannelTableLock&, time_t start, int calltype, int result, const std::string& peer,
                   const std::string& skypepeer) {
  S_User record;
  record.start = start;
  // The id is only a count: with 5 records it is 6, and the record goes to addcdr without entering
  // `users`.
  record.userid = static_cast<int32_t>(users.size()) + 1;
  record.calltype = calltype;
  record.peer = peer;
  record.skypepeer = skypepeer;
  record.callresult = result;
  addcdr(record);
}

S_User& take_call_record(const ChannelTableLock&, int first_userid) {
  for (auto& [key, user] : users) {
    // Keys are strings, so the scan runs in text order: an idle casual record under "10" is taken
    // before one under "9".
    if (user.iscasual && user.status == CHAN_IDLE) return user;
  }
  // Keys are userids in decimal. A number already taken (records of calls
  // from Skype start 32 further on) is skipped, never reused.
  int userid = first_userid;
  while (users.count(std::to_string(userid)) != 0) ++userid;
  // operator[] inserts a default-built record under the free key.
  S_User& user = users[std::to_string(userid)];
  user.userid = userid;
  user.iscasual = true;
  user.status = CHAN_IDLE;
  return user;
}

void set_phone(S_User& user, const std::string& text) {
  // Zeroing the whole field first leaves no tail of a longer earlier number behind the new
  // terminator.
  memset(user.phone, 0, sizeof user.phone);
  snprintf(user.phone, sizeof user.phone, "%s", text.c_str());
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // With the sizes already equal, the prefix test covers both strings entirely.
  return same_prefix(a, b, a.size());
}

bool same_prefix(const std::string& a, const std::string& b, size_t len) {
  // A string shorter than `len` fails even if both are equally short: ("ab", "ab", 3) is false; a
  // `len` of 0 is true.
  if (a.size() < len || b.size() < len) return false;
  for (size_t i = 0; i < len; ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string skype_target(const S_User& user) {
  // Only a SIP-to-Skype call to a number gets the country calling code: codes "49" and skypepeer
  // "301234" give "49301234".
  if (user.calltype == CALL_SIP_TO_SKYPE && !user.calltoskype && !gwconfig.countrycallingcodes.empty())
    return gwconfig.countrycallingcodes + user.skypepeer;
  return user.skypepeer;
}
