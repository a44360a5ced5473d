// The choice of the Skype account that carries a call from SIP.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmora/call/AccountChoice.h"
#include "Velmora/registry/Registry.h"

namespace {

constexpr time_t kNow = 1773576000;

struct Accounts {
  std::vector<S_Skype> records;
  std::vector<AccountFigures> figures;

  explicit Accounts(size_t n) : records(n) {}
  AccountFigures& add(size_t i, const std::string& name, uint32_t balance, int32_t talk = 0, size_t calls = 0,
                      time_t last = 0) {
    records[i].name = name;
    AccountFigures f;
    f.account = &records[i];
    f.name = name;
    f.balance = balance;
    f.totalouttime = talk;
    f.calls = calls;
    f.precalltime = last;
    figures.push_back(f);
    return figures.back();
  }
};

S_Dialroute route_to(const std::string& to, int sorttype = 1) {
  S_Dialroute r;
  r.to = to;
  r.sorttype = sorttype;
  return r;
}

std::string chosen(const std::vector<const S_Dialroute*>& routes, const Accounts& a, AccountTurns& turns,
                   time_t now = kNow) {
  AccountChoice c = choose_skype_account(routes, a.figures, now, turns);
  return c.account ? c.account->name : std::string("-");
}

}  // namespace

TEST(AccountChoice, TheHigherBalanceGoesFirstInBothOrders) {
  for (int sorttype : {0, 1}) {
    Accounts a(2);
    a.add(0, "five", 5);
    a.add(1, "nine", 9);
    S_Dialroute r = route_to("five,nine", sorttype);
    AccountTurns turns;
    EXPECT_EQ(chosen({&r}, a, turns), "nine") << "sorttype " << sorttype;
  }
}

TEST(AccountChoice, EqualAccountsTakeTurnsAndTheTurnOutlivesTheCall) {
  Accounts a(2);
  a.add(0, "a", 7);
  a.add(1, "b", 7);
  S_Dialroute r = route_to("a,b");
  AccountTurns turns;
  std::vector<std::string> picks;
  for (int i = 0; i < 4; ++i) picks.push_back(chosen({&r}, a, turns));
  EXPECT_NE(picks[0], picks[1]);
  EXPECT_EQ(picks[0], picks[2]);
  EXPECT_EQ(picks[1], picks[3]);
}

TEST(AccountChoice, AnAccountInsideItsIntervalIsSkippedEvenWhenAlone) {
  Accounts a(1);
  a.add(0, "solo", 50, 0, 0, kNow - 9 * 60);
  S_Dialroute r = route_to("solo");
  r.interval = 10;
  AccountTurns turns;
  EXPECT_EQ(chosen({&r}, a, turns), "-");
  EXPECT_EQ(chosen({&r}, a, turns, kNow + 61), "solo");
}

TEST(AccountChoice, TalkTimeAndCallCountLimitsInBothOrders) {
  struct Case {
    int sorttype;
    int32_t maxcalltimes;
    int32_t maxcalls;
    const char* expect;
  } cases[] = {
      // rich has the balance but is over its talk time; cheap is over its count.
      {1, 600, 0, "cheap"},
      {0, 600, 0, "cheap"},
      {1, 0, 3, "rich"},
      {0, 0, 3, "rich"},
      {1, 600, 3, "-"},
      {0, 600, 3, "-"},
      // Without limits each order's last criterion decides: the fewer
      // numbers called today (1), the less talk time (0).
      {1, 0, 0, "rich"},
      {0, 0, 0, "cheap"},
  };
  for (const Case& c : cases) {
    Accounts a(2);
    a.add(0, "rich", 90, 600, 1);
    a.add(1, "cheap", 10, 0, 4);
    S_Dialroute r = route_to("rich,cheap", c.sorttype);
    r.maxcalltimes = c.maxcalltimes;
    r.maxcalls = c.maxcalls;
    AccountTurns turns;
    EXPECT_EQ(chosen({&r}, a, turns), c.expect) << c.sorttype << " " << c.maxcalltimes << " " << c.maxcalls;
  }
}

TEST(AccountChoice, EachOrderIsDecidedByItsLastCriterion) {
  // Every pass re-sorts what the one before left, so the last criterion
  // ranks first: the count of numbers called (sorttype 1), the talk time (0).
  Accounts a(2);
  a.add(0, "talked", 20, 300, 0);
  a.add(1, "called", 20, 0, 5);
  for (auto [sorttype, expect] : {std::pair{1, "talked"}, std::pair{0, "called"}}) {
    S_Dialroute r = route_to("talked,called", sorttype);
    AccountTurns turns;
    EXPECT_EQ(chosen({&r}, a, turns), expect) << sorttype;
  }
}

TEST(AccountChoice, ALaterRouteIsTriedAndEarlierCandidatesStay) {
  Accounts a(2);
  a.add(0, "busy", 30, 0, 9);
  a.add(1, "spare", 10, 100);
  S_Dialroute first = route_to("busy", 0);
  first.maxcalls = 2;
  S_Dialroute second = route_to("spare,unknown", 0);
  AccountTurns turns;
  AccountChoice c = choose_skype_account({&first, &second}, a.figures, kNow, turns);
  ASSERT_NE(c.account, nullptr);
  // The second route has no count limit, and the account gathered for the
  // first route, with less talk time, is among its candidates.
  EXPECT_EQ(c.account->name, "busy");
  EXPECT_EQ(c.route, &second);
  EXPECT_EQ(c.last_tried, &second);
}

TEST(AccountChoice, RouteNames) {
  EXPECT_EQ(route_account_names("a,b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(route_account_names("a,"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(route_account_names(",a"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(route_account_names(""), (std::vector<std::string>{}));
  EXPECT_EQ(route_account_names(std::string(300, 'x'))[0].size(), 255u);
}
