// The call commands against the runtime simulator: "C" "n" places a call to
// a number or a Skype name from the right account, within the daily limit of
// distinct numbers, and refuses a conversation that comes back with another
// identity; "C" "a" answers an incoming call; "C" "e" leaves a call by
// channel and by conversation id.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Velmora/registry/ChannelTableLock.h"
#include "tests/system/skypeleg/LegFixture.h"

using namespace skypeleg;
using simtest::SimProcess;

namespace {

std::string looked_up(const std::string& identity) {
  return "Skype.GetConversationByIdentity(0,15) 1=\"" + identity + "\"";
}

bool in_use(const SimAccount& account) {
  std::lock_guard<SkypeMutex> lock(account.record.vhstate->skype_mutex);
  return account.record.vhstate->skype_in_use;
}

void set_in_use(SimAccount& account, bool value) {
  std::lock_guard<SkypeMutex> lock(account.record.vhstate->skype_mutex);
  account.record.vhstate->skype_in_use = value;
}

// Waits until `text` stands in `n` lines of the account's simulator log.
bool log_count_becomes(const SimAccount& account, const std::string& text, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (count_containing(account.log(), text) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The state of the simulator's call on conversation `oid`, as its "calls" list shows.
std::string call_state(SimAccount& account, const std::string& call) {
  return SimProcess::field(account.control("info " + call), "state");
}

bool call_state_becomes(SimAccount& account, const std::string& call, const std::string& state) {
  for (int i = 0; i < 500; ++i) {
    if (call_state(account, call) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LegTest, PlacesACallToANumberFromTheChannelsAccount) {
  SimAccount& alice = add_account("alice", "[party +5551234]\nanswer = manual\n");
  SimAccount& bob = add_account("bob");
  S_User user = channel(1, &alice, "5551234");
  command('n', user);

  EXPECT_FALSE(user.flagskypereqfail);
  EXPECT_FALSE(user.calltoskype);
  EXPECT_EQ(user.status, CHAN_PLACED);
  EXPECT_EQ(user.skype, &alice.record);
  EXPECT_NE(user.conversationid, 0u);
  // The conversation for "+5551234" was asked for and its other participant
  // rung. (A request's line is logged when it arrives; a reply's only once
  // it has gone out, so the test waits for those.)
  ASSERT_TRUE(alice.log_has("CALL   1 outgoing to +5551234 conv=#" + std::to_string(user.conversationid)))
      << alice.log();
  const std::string log = alice.log();
  EXPECT_EQ(count_containing(log, looked_up("+5551234")), 1u) << log;
  EXPECT_EQ(count_containing(log, "Participant.Ring(19,3) 0=#"), 1u) << log;
  EXPECT_TRUE(alice.log_has("\"+5551234\" 1=#" + std::to_string(user.conversationid))) << log;
  EXPECT_EQ(count_containing(bob.log(), "GetConversationByIdentity"), 0u);
  // The account's numbers called today, in memory and in its file.
  EXPECT_TRUE(alice.record.calllogs.contains("+5551234"));
  EXPECT_EQ(calllogs_file(alice), "+5551234\n");
  // The channel state was queued with the new status.
  {
    std::lock_guard<SkypeMutex> lock(statemutex);
    ASSERT_FALSE(v_state.empty());
    EXPECT_EQ(v_state.back().status, CHAN_PLACED);
    EXPECT_EQ(v_state.back().conversationid, user.conversationid);
  }

  // Without calls to Skype names, a dialled text with letters is a number too.
  S_User letters = channel(2, &alice, "echo123");
  command('n', letters);
  EXPECT_FALSE(letters.flagskypereqfail);
  EXPECT_FALSE(letters.calltoskype);
  EXPECT_TRUE(alice.log_has(looked_up("+echo123")));
  EXPECT_EQ(calllogs_file(alice), "+5551234\n+echo123\n");
}

TEST_F(LegTest, TheDailyLimitOfDistinctNumbers) {
  SimAccount& alice = add_account("alice", "answer = manual\n");
  struct Case {
    const char* name;
    std::vector<std::string> called;  // numbers called today before
    unsigned limit;
    const char* dialled;
    bool placed;
  };
  const Case cases[] = {
      {"at the limit, a listed number", {"+5550001", "+5550002"}, 2, "5550002", true},
      {"at the limit, a new number", {"+5550001", "+5550002"}, 2, "5550003", false},
      {"below the limit, a new number", {"+5550001"}, 2, "5550004", true},
      {"over the limit (the limit was lowered), a new number", {"+5550001", "+5550002", "+5550005"}, 2, "5550006",
       false},
      {"a listed number that only starts with the dialled one", {"+55500071"}, 1, "5550007", false},
      {"no limit", {"+5550001", "+5550002"}, 0, "5550008", true},
  };
  int userid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alice.record.calllogs.clear();
    for (const std::string& number : c.called) alice.record.calllogs.insert(number);
    S_User user = channel(userid++, &alice, c.dialled);
    user.maxcalls = c.limit;
    command('n', user);
    const std::string target = std::string("+") + c.dialled;
    EXPECT_EQ(user.flagskypereqfail, !c.placed);
    EXPECT_EQ(user.status, c.placed ? CHAN_PLACED : CHAN_DIRECTDIAL);
    EXPECT_EQ(alice.record.calllogs.contains(target), c.placed);
    if (c.placed) {
      EXPECT_TRUE(alice.log_has(looked_up(target)));
      EXPECT_NE(calllogs_file(alice).find(target + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(count_containing(alice.log(), looked_up(target)), 0u) << "refused before the runtime is asked";
      EXPECT_EQ(user.conversationid, 0u);
    }
  }
}

TEST_F(LegTest, SkypeNamesGoOutFromTheDefaultSkypeOutAccountOneAtATime) {
  SimAccount& alice = add_account("alice");
  SimAccount& outbox = add_account("outbox", "answer = manual\n");
  gwconfig.cancallskype = true;
  gwconfig.defaultskypeout = "outbox";

  // The channel's own account (chosen by the route) does not carry it.
  S_User first = channel(1, &alice, "echo123");
  command('n', first);
  EXPECT_FALSE(first.flagskypereqfail);
  EXPECT_TRUE(first.calltoskype);
  EXPECT_EQ(first.status, CHAN_PLACED);
  EXPECT_EQ(first.skype, &outbox.record);
  EXPECT_EQ(first.skypeuser, "outbox");
  EXPECT_TRUE(outbox.log_has(looked_up("echo123")));
  EXPECT_TRUE(outbox.log_has("Participant.Ring(19,3) #"));
  EXPECT_EQ(count_containing(alice.log(), "GetConversationByIdentity"), 0u);
  EXPECT_TRUE(in_use(outbox));
  // A call to a Skype name is not a number called today.
  EXPECT_EQ(outbox.record.calllogs.size(), 0u);
  EXPECT_EQ(calllogs_file(outbox), "");

  // A second one while the first still holds the account: busy.
  S_User second = channel(2, &alice, "bob.test");
  command('n', second);
  EXPECT_TRUE(second.flagskypereqfail);
  EXPECT_EQ(second.status, CHAN_DIRECTDIAL);
  EXPECT_EQ(second.skype, &outbox.record);
  EXPECT_TRUE(in_use(outbox)) << "the mark belongs to the first call";
  EXPECT_EQ(count_containing(outbox.log(), looked_up("bob.test")), 0u);

  // Once the voice host has the first call's channel the account is free
  // again; a number of the dial map goes to its Skype name.
  set_in_use(outbox, false);
  maproute["5550100"] = "carol";
  S_User third = channel(3, &alice, "5550100");
  command('n', third);
  EXPECT_FALSE(third.flagskypereqfail);
  EXPECT_TRUE(third.calltoskype);
  EXPECT_EQ(third.skypepeer, "carol");
  EXPECT_EQ(third.skype, &outbox.record);
  EXPECT_TRUE(outbox.log_has(looked_up("carol")));
  EXPECT_EQ(count_containing(outbox.log(), looked_up("+5550100")), 0u);

  // A failure after the account was taken gives it back: here it has been
  // logged out by its runtime, which also counts as a failure.
  set_in_use(outbox, false);
  ASSERT_EQ(outbox.control("logout").rfind("OK", 0), 0u);
  for (int i = 0; i < 500 && outbox.session->loggedIn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(outbox.session->loggedIn());
  S_User fourth = channel(4, &alice, "dave");
  command('n', fourth);
  EXPECT_TRUE(fourth.flagskypereqfail);
  EXPECT_FALSE(in_use(outbox));
  EXPECT_EQ(count_containing(outbox.log(), looked_up("dave")), 0u);
}

TEST_F(LegTest, AChannelWithoutALoggedInAccountFails) {
  // No account at all, and an account whose session is not connected.
  S_User none = channel(1, nullptr, "5551234");
  command('n', none);
  EXPECT_TRUE(none.flagskypereqfail);
  EXPECT_EQ(none.status, CHAN_DIRECTDIAL);

  S_Skype& idle = skypes[7];
  idle.name = "idle";
  S_User user = channel(2, nullptr, "5551234");
  user.skype = &idle;
  command('n', user);
  EXPECT_TRUE(user.flagskypereqfail);
  EXPECT_EQ(idle.calllogs.size(), 0u);
  command('a', user);
  command('e', user);
  EXPECT_EQ(user.status, CHAN_DIRECTDIAL);
}

TEST_F(LegTest, AnswersAnIncomingCallAndLeavesItByChannel) {
  SimAccount& alice = add_account("alice");
  std::string reply = alice.control("call bob");
  ASSERT_EQ(reply.rfind("OK call=", 0), 0u) << reply;
  const std::string call = SimProcess::field(reply, "call");
  const unsigned conv = static_cast<unsigned>(std::stoul(SimProcess::field(reply, "conv")));
  ASSERT_NE(events.wait_line("list " + std::to_string(conv) + " RingingForMe"), "") << alice.log();

  S_User user = channel(33, &alice, "");
  user.calltype = CALL_SKYPE_TO_SIP;
  user.status = CHAN_COLLECTING;
  user.skypepeer = "bob";
  user.conversationid = conv;
  command('a', user);
  EXPECT_TRUE(call_state_becomes(alice, call, "live")) << alice.log();
  EXPECT_EQ(count_containing(alice.log(), "Conversation.JoinLiveSession(18,10) 0=#" + std::to_string(conv)), 1u);
  EXPECT_NE(events.wait_line("conversation " + std::to_string(conv) + " ImLive bob"), "");

  command('e', user);
  EXPECT_EQ(user.conversationid, 0u);
  EXPECT_TRUE(call_state_becomes(alice, call, "ended"));
  EXPECT_TRUE(alice.log_has("ended (left by the gateway)"));
}

TEST_F(LegTest, LeavesACallByConversationIdOnTheAccountThatRaisedIt) {
  SimAccount& alice = add_account("alice");
  SimAccount& bob = add_account("bob");
  std::string reply = alice.control("call carol");
  ASSERT_EQ(reply.rfind("OK call=", 0), 0u) << reply;
  const unsigned conv = static_cast<unsigned>(std::stoul(SimProcess::field(reply, "conv")));
  ASSERT_NE(events.wait_line("list " + std::to_string(conv) + " RingingForMe"), "");

  // On the other account that id names nothing live: nothing is left.
  end_conversation(bob, conv);
  EXPECT_EQ(count_containing(bob.log(), "LeaveLiveSession"), 0u);
  EXPECT_EQ(call_state(alice, SimProcess::field(reply, "call")), "ringing_for_me");

  // A ringing call refused by leaving its live session.
  end_conversation(alice, conv);
  EXPECT_TRUE(call_state_becomes(alice, SimProcess::field(reply, "call"), "ended"));
  EXPECT_EQ(count_containing(alice.log(), "Conversation.LeaveLiveSession(18,15) 0=#" + std::to_string(conv)), 1u);
}

TEST_F(LegTest, AConversationThatComesBackWithAnotherIdentityIsLeftAndDeleted) {
  SimAccount& alice =
      add_account("alice", "[party +5550123]\nidentity_as = +5550999\n[party echo123]\nidentity_as = Echo999\n");
  S_User user = channel(1, &alice, "5550123");
  command('n', user);
  EXPECT_TRUE(user.flagskypereqfail);
  EXPECT_EQ(user.status, CHAN_DIRECTDIAL);
  EXPECT_EQ(user.conversationid, 0u);
  ASSERT_TRUE(alice.log_has("Conversation.Delete(18,47)")) << alice.log();
  const std::string log = alice.log();
  EXPECT_EQ(count_containing(log, "Conversation.LeaveLiveSession(18,15) 0=#"), 1u);
  EXPECT_EQ(count_containing(log, "Conversation.Delete(18,47) 0=#"), 1u);
  EXPECT_EQ(count_containing(log, "Participant.Ring"), 0u);
  EXPECT_FALSE(alice.record.calllogs.contains("+5550123"));
  EXPECT_EQ(calllogs_file(alice), "");

  // A Skype name from the default SkypeOut account: the account is given back.
  gwconfig.cancallskype = true;
  gwconfig.defaultskypeout = "alice";
  S_User name = channel(2, &alice, "echo123");
  command('n', name);
  EXPECT_TRUE(name.flagskypereqfail);
  EXPECT_FALSE(in_use(alice));
  EXPECT_TRUE(alice.log_has(looked_up("echo123")));
  ASSERT_TRUE(log_count_becomes(alice, "Conversation.Delete(18,47) 0=#", 2)) << alice.log();
  EXPECT_EQ(count_containing(alice.log(), "Participant.Ring"), 0u);
}

TEST_F(LegTest, LettersWithoutACommandSetAreUnused) {
  S_User user = channel(1, nullptr, "5551234");
  testing::internal::CaptureStdout();
  {
    ChannelTableLock lock;
    invoker->executeCommand('a', 'n', &user);
    invoker->executeCommand('C', 'q', &user);
    invoker->executeCommand('z', 'e', nullptr, 12);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "unused command\nunused command\n");
  EXPECT_FALSE(user.flagskypereqfail);
  EXPECT_EQ(user.status, CHAN_DIRECTDIAL);
  EXPECT_NE(invoker->getCommand('C'), nullptr);
  EXPECT_EQ(invoker->getCommand('a'), nullptr);
}

}  // namespace
