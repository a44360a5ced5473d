// Choosing the Skype account of a call from SIP.

#include "Velmora/call/AccountChoice.h"

#include <algorithm>

#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

constexpr size_t kMaxNameLength = 255;

using List = std::vector<const AccountFigures*>;

// Entries are compared by address, so two records with the same name are distinct.
bool listed(const List& list, const AccountFigures* figures) {
  return std::find(list.begin(), list.end(), figures) != list.end();
}

// Inserts `figures` before the first entry for which `goes_before` holds,
// or at the end; an account already in the list stays where it is.
template <class Before>
void insert_ordered(List& list, const AccountFigures* figures, Before goes_before) {
  if (listed(list, figures)) return;
  // The newcomer goes before the first entry the predicate accepts, so it lands ahead of its
  // equals: balances 50, 30 plus 40 give 50, 40, 30.
  auto at = std::find_if(list.begin(), list.end(), [&](const AccountFigures* e) { return goes_before(*e); });
  list.insert(at, figures);
}

void filter_by_time(const List& from, List& to, const S_Dialroute& route) {
  for (const AccountFigures* f : from) {
    // A maxcalltimes of 0 means no limit; otherwise an account at or above it is left out.
    if (route.maxcalltimes != 0 && f->totalouttime >= route.maxcalltimes) continue;
    insert_ordered(to, f, [&](const AccountFigures& e) { return e.totalouttime >= f->totalouttime; });
  }
}

void filter_by_calls(const List& from, List& to, const S_Dialroute& route) {
  for (const AccountFigures* f : from) {
    // Only a count strictly above maxcalls is dropped, so an account with exactly maxcalls numbers
    // stays.
    if (route.maxcalls != 0 && f->calls > static_cast<size_t>(route.maxcalls)) {
      GW_TRACE("callsperday > %s %d\n\n", f->name.c_str(), route.maxcalls);
      continue;
    }
    insert_ordered(to, f, [&](const AccountFigures& e) { return e.calls >= f->calls; });
  }
}

const AccountFigures* take_turn(const List& list, size_t& turn) {
  // The stored turn may be past the end of a shorter list from an earlier call, so it restarts at
  // 0; after the pick it wraps: in a list of 3, turn 2 picks the third and leaves 0.
  if (turn >= list.size()) turn = 0;
  const AccountFigures* chosen = list[turn];
  if (++turn >= list.size()) turn = 0;
  return chosen;
}

}  // namespace

std::vector<std::string> route_account_names(const std::string& to) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < to.size()) {
    size_t comma = to.find(',', start);
    size_t end = comma == std::string::npos ? to.size() : comma;
    // An empty name between two commas is kept as an empty string and matches no account.
    names.push_back(to.substr(start, std::min(end - start, kMaxNameLength)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

AccountChoice choose_skype_account(const std::vector<const S_Dialroute*>& routes,
                                   const std::vector<AccountFigures>& accounts, time_t now, AccountTurns& turns) {
  AccountChoice choice;
  List by_balance;
  List by_time;
  List by_calls;
  for (const S_Dialroute* route : routes) {
    // Set before any candidate is looked at, so it names the final route even when no route offers
    // an account.
    choice.last_tried = route;
    for (const std::string& name : route_account_names(route->to)) {
      for (const AccountFigures& f : accounts) {
        if (f.name != name) continue;
        // Widened before multiplying so a large interval cannot overflow; with interval 5 an
        // account whose last call ended 300 s ago is skipped, 301 s ago it is a candidate.
        if (static_cast<long long>(route->interval) * 60 >= static_cast<long long>(now - f.precalltime)) continue;
        insert_ordered(by_balance, &f, [&](const AccountFigures& e) { return e.balance <= f.balance; });
      }
    }
    // by_time and by_calls also persist across routes, and insert_ordered skips accounts already
    // listed.
    if (by_balance.empty()) continue;

    const AccountFigures* chosen = nullptr;
    // Either order uses the same two filters; only the sequence and which turn counter advances
    // differ.
    if (route->sorttype != 0) {
      filter_by_time(by_balance, by_time, *route);
      if (!by_time.empty()) {
        filter_by_calls(by_time, by_calls, *route);
        if (!by_calls.empty()) chosen = take_turn(by_calls, turns.by_calls);
      }
    } else {
      filter_by_calls(by_balance, by_calls, *route);
      if (!by_calls.empty()) {
        filter_by_time(by_calls, by_time, *route);
        if (!by_time.empty()) chosen = take_turn(by_time, turns.by_time);
      }
    }
    if (chosen) {
      choice.account = chosen->account;
      choice.route = route;
      return choice;
    }
  }
  return choice;
}
