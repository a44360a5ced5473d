#ifndef VELMORA_CALL_ACCOUNTCHOICE_H
#define VELMORA_CALL_ACCOUNTCHOICE_H

// Which Skype account carries a call that arrived on SIP: a pure function
// of the dial routes that apply, the accounts' figures and the time.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct S_Dialroute;
struct S_Skype;

// What the choice reads of one Skype account.
struct AccountFigures {
  S_Skype* account = nullptr;
  std::string name;
  uint32_t balance = 0;
  int32_t totalouttime = 0;  // seconds of connected calls to numbers today
  time_t precalltime = 0;    // when the last such call ended
  size_t calls = 0;          // distinct numbers called today
};

// The round-robin positions among equally good accounts. They live as long
// as the process, start at 0 and are never reset: consecutive calls take
// turns over the accounts a route offers.
struct AccountTurns {
  size_t by_calls = 0;  // sorttype other than 0: balance, talk time, then calls
  size_t by_time = 0;   // sorttype 0: balance, calls, then talk time
};

struct AccountChoice {
  S_Skype* account = nullptr;           // none when no route offers one
  const S_Dialroute* route = nullptr;   // the route that supplied it
  // The last route tried: its direct-dial settings are the call's.
  const S_Dialroute* last_tried = nullptr;
};

// The names of a route's `to` list: split at commas, each name cut to 255
// characters; an empty remainder after the last comma ends the list.
std::vector<std::string> route_account_names(const std::string& to);

// Tries the routes in order. An account of a route's list is a candidate
// when more than `interval` minutes have passed since its last call; the
// candidates are ordered by balance (highest first), then filtered and
// ordered by talk time (below `maxcalltimes`, least first) and by count of
// numbers called today (up to `maxcalls`, fewest first) in the route's
// `sorttype` order, and the turn counter picks among what remains.
// Candidates gathered for one route stay candidates for the next.
AccountChoice choose_skype_account(const std::vector<const S_Dialroute*>& routes,
                                   const std::vector<AccountFigures>& accounts, time_t now, AccountTurns& turns);

#endif
