// The runtime's conversation, participant and message events as the gateway
// receives them (GatewayEvents, plain values) for calls on the simulator:
// an outgoing call's start, voice status sequence, call-member ids and end;
// an incoming call's ringing, live state and DTMF; a chat message and the
// reply posted through the conversation's actions. The conversations the
// session holds for its calls are let go once the calls are over.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/skypeleg/LegFixture.h"

using namespace skypeleg;
using simtest::SimProcess;

namespace {

bool no_conversations_kept(SimAccount& account) {
  for (int i = 0; i < 500; ++i) {
    if (account.session->kept_conversations() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LegTest, AnOutgoingCallReportsItsStartVoiceStatusCallMemberAndEnd) {
  SimAccount& alice = add_account("alice", "[party +5551234]\nanswer = manual\nring_delay_ms = 100\n");
  S_User user = channel(1, &alice, "5551234");
  command('n', user);
  ASSERT_FALSE(user.flagskypereqfail);
  const std::string conv = std::to_string(user.conversationid);
  const std::string cmid = SimProcess::field(alice.control("info"), "cmid");
  ASSERT_FALSE(cmid.empty());

  ASSERT_NE(events.wait_line("voice +5551234 Ringing"), "") << alice.log();
  EXPECT_EQ(events.wait_line("list " + conv),
            "list " + conv + " Starting +5551234 [alice:" + cmid + " +5551234:" + cmid + "] on alice");
  // Both participants' DEBUGINFO carries the call's call-member id.
  ASSERT_TRUE(events.wait([&] { return events.lines_starting("debug ").size() == 2; }));
  std::vector<std::string> debug = events.lines_starting("debug ");
  std::sort(debug.begin(), debug.end());
  EXPECT_EQ(debug, (std::vector<std::string>{"debug +5551234 " + cmid, "debug alice " + cmid}));

  ASSERT_EQ(alice.control("answer").rfind("OK", 0), 0u);
  EXPECT_EQ(events.wait_line("message STARTED_LIVESESSION"), "message STARTED_LIVESESSION by alice in +5551234 on alice");
  EXPECT_EQ(events.wait_line("conversation " + conv),
            "conversation " + conv + " ImLive +5551234 [alice:" + cmid + " +5551234:" + cmid + "] on alice");

  ASSERT_EQ(alice.control("hangup").rfind("OK", 0), 0u);
  EXPECT_EQ(events.wait_line("message ENDED_LIVESESSION"),
            "message ENDED_LIVESESSION by +5551234 in +5551234 [alice:" + cmid + " +5551234:" + cmid + "] on alice");
  // Each event is delivered on one of the session's processor threads: the
  // last ones may still be on their way.
  ASSERT_TRUE(events.wait([&] {
    return events.lines_starting("voice +5551234 ").size() == 4 && events.lines_starting("voice alice ").size() == 2;
  })) << testing::PrintToString(events.lines());
  // Changes that come close together may be delivered in either order.
  std::vector<std::string> voice = events.lines_starting("voice +5551234 ");
  std::sort(voice.begin(), voice.end());
  EXPECT_EQ(voice, (std::vector<std::string>{"voice +5551234 Connecting", "voice +5551234 Other",
                                             "voice +5551234 Ringing", "voice +5551234 Stopped"}));
  EXPECT_EQ(events.lines_starting("voice alice "),
            (std::vector<std::string>{"voice alice Other", "voice alice Stopped"}));
  ASSERT_TRUE(events.wait([&] { return events.lines_starting("list " + conv + " ").size() == 2; }));
  // Leaving the live list: no call to read.
  EXPECT_EQ(events.lines_starting("list " + conv + " ").back(), "list " + conv + " Other  on alice");
  EXPECT_TRUE(no_conversations_kept(alice));
}

TEST_F(LegTest, AnIncomingCallRingsGoesLiveAndCarriesTheCallersDTMF) {
  SimAccount& alice = add_account("alice");
  std::string reply = alice.control("call bob");
  ASSERT_EQ(reply.rfind("OK call=", 0), 0u) << reply;
  const std::string conv = SimProcess::field(reply, "conv");
  const std::string cmid = SimProcess::field(reply, "cmid");
  EXPECT_EQ(events.wait_line("list " + conv),
            "list " + conv + " RingingForMe bob [alice:" + cmid + " bob:" + cmid + "] on alice");

  S_User user = channel(33, &alice, "");
  user.conversationid = static_cast<uint32_t>(std::stoul(conv));
  command('a', user);
  EXPECT_EQ(events.wait_line("conversation " + conv),
            "conversation " + conv + " ImLive bob [alice:" + cmid + " bob:" + cmid + "] on alice");
  EXPECT_EQ(events.wait_line("message STARTED_LIVESESSION"), "message STARTED_LIVESESSION by bob in bob on alice");

  ASSERT_EQ(alice.control("dtmf 0123456789*#").rfind("OK", 0), 0u);
  ASSERT_TRUE(events.wait([&] { return events.lines_starting("dtmf ").size() == 12; }, 15000));
  std::vector<std::string> expected;
  for (int value = 0; value <= 11; ++value) expected.push_back("dtmf bob " + std::to_string(value));
  EXPECT_EQ(events.lines_starting("dtmf "), expected);

  ASSERT_EQ(alice.control("hangup").rfind("OK", 0), 0u);
  EXPECT_EQ(events.wait_line("message ENDED_LIVESESSION"),
            "message ENDED_LIVESESSION by bob in bob [alice:" + cmid + " bob:" + cmid + "] on alice");
  EXPECT_TRUE(no_conversations_kept(alice));
}

TEST_F(LegTest, AChatMessageReachesTheGatewayWhichRepliesThroughItsConversation) {
  SimAccount& alice = add_account("alice");
  events.reply_to_chat("Please call directly.");
  ASSERT_EQ(alice.control("chat bob hello there").rfind("OK", 0), 0u);
  EXPECT_EQ(events.wait_line("message POSTED_TEXT by bob"), "message POSTED_TEXT by bob in bob body hello there on alice");
  EXPECT_TRUE(alice.log_has("gateway posted to bob: Please call directly.")) << alice.log();
  // The posted reply comes back as the account's own message; it is not answered.
  EXPECT_NE(events.wait_line("message POSTED_TEXT by alice"), "");
  EXPECT_EQ(count_containing(alice.log(), "gateway posted to bob"), 1u);
}

}  // namespace
