// Calls that arrive on Skype, the chat reply, and the Skype leg's events
// during a call.

#include <gtest/gtest.h>

#include "tests/unit/call/CallFixture.h"

namespace {

// Records each posted reply and counts session leaves, so tests can check the chat answer and the
// leave on ENDED_LIVESESSION.
class RecordingActions : public SkypeConversationActions {
public:
  void PostText(const std::string& text) override { posted.push_back(text); }
  void LeaveAndDelete() override { ++left; }
  std::vector<std::string> posted;
  int left = 0;
};

class SkypeSideTest : public CallFixture {
public:
  // SIP account "600" at 127.0.0.1:5070; Skype account "gw" (id 1) whose
  // calls route 1 sends to it, directly to "8000" when `directdial`.
  void SetUp() override {
    sip_account(1, "600", false);
    skype_account(1, "gw");
    // Tests that change the routing reach this route as dialroutes[1].
    S_Dialroute& r = route(1, 2, "gw", "600", true);
    r.directtosipnum = "8000";
  }
  // Builds a conversation ringing for the gateway: the account "gw" with no member id and the
  // caller with member id cmid, which is matched against parked voice channels.
  static SkypeConversation ringing(const std::string& caller, unsigned oid = 77, const std::string& cmid = "5") {
    SkypeConversation c;
    c.oid = oid;
    c.identity = caller;
    c.livestatus = SkypeLiveStatus::RingingForMe;
    c.participants = {{"gw", ""}, {caller, cmid}};
    return c;
  }
  // Returns the first busy casual record for this exact peer name, or nullptr; the refusal tests
  // rely on the nullptr.
  S_User* record_of(const std::string& skypepeer) {
    for (auto& [key, u] : users)
      if (u.iscasual && u.status != CHAN_IDLE && u.skypepeer == skypepeer) return &u;
    return nullptr;
  }
  // Puts member → voice channel into the account's parked map under its par_chan_mutex, as the
  // voice host would before a call claims the channel.
  void park(S_Skype& sk, int member, int voice_channel) {
    std::lock_guard<SkypeMutex> lock(sk.vhstate->par_chan_mutex);
    sk.vhstate->participantchannel[member] = voice_channel;
  }
};

TEST_F(SkypeSideTest, DirectDialCallsTheRoutesSipNumber) {
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"SipInvite 33 phone=8000"}));
  // Further checks on the new record: its conversation id and member id come from the ringing
  // conversation, its host port from SIP account "600", and it starts in CHAN_PLACED.
  EXPECT_EQ(u->userid, 33) << "records of calls from Skype are numbered 32 on";
  EXPECT_EQ(u->status, CHAN_PLACED);
  EXPECT_EQ(u->calltype, CALL_SKYPE_TO_SIP);
  EXPECT_EQ(u->conversationid, 77u);
  EXPECT_EQ(u->call_member_id, "5");
  EXPECT_EQ(u->hostport, 5070);
  EXPECT_EQ(u->dispname, "600");
  // The SIP failure flag is already set when the INVITE is sent.
  EXPECT_TRUE(u->flagsipreqfail);
  EXPECT_EQ(u->startskypecall, RecordQueueReset::kNow);
}

TEST_F(SkypeSideTest, WithoutDirectDialTheCallIsAnsweredForTheExtension) {
  dialroutes[1].directdial = false;
  // With disskypename set, the SIP display name is the Skype caller, "carol", instead of "600".
  dialroutes[1].disskypename = true;
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"answer 33"}));
  EXPECT_EQ(u->status, CHAN_COLLECTING);
  EXPECT_EQ(u->dispname, "carol");

  // Digits, then the pound, call the extension at the account's server.
  for (int digit : {4, 7, 1, 2}) calls.SkypeOnIncomingDTMF(skypes[1], "carol", digit);
  EXPECT_EQ(phone_text(*u), "4712");
  EXPECT_TRUE(u->flagendwarning);
  calls.SkypeOnIncomingDTMF(skypes[1], "carol", kSkypeDtmfPound);
  EXPECT_TRUE(log.has("SipInvite 33 phone=4712"));
  EXPECT_EQ(u->status, CHAN_PLACED);
  EXPECT_TRUE(u->flagsipreqfail);
}

TEST_F(SkypeSideTest, ThirtyTwoDigitsAreKeptAndTheThirtyThirdCallsThem) {
  dialroutes[1].directdial = false;
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  // Digits i % 10 fill all 32 places; the star ends collecting just as the pound does.
  for (int i = 0; i < 32; ++i) calls.SkypeOnIncomingDTMF(skypes[1], "carol", i % 10);
  EXPECT_EQ(u->status, CHAN_COLLECTING);
  EXPECT_EQ(phone_text(*u), "01234567890123456789012345678901");
  calls.SkypeOnIncomingDTMF(skypes[1], "carol", kSkypeDtmfStar);
  EXPECT_TRUE(log.has("SipInvite 33 phone=01234567890123456789012345678901"));
}

TEST_F(SkypeSideTest, BothTriggersOfOneRingingCallTakeOneChannel) {
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  // The same ringing conversation reported by both triggers must reuse the record, not take a
  // second channel.
  calls.SkypeOnConversationChange(ringing("carol"));
  int busy = 0;
  for (auto& [key, u] : users) busy += u.status != CHAN_IDLE ? 1 : 0;
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(workchannels, 1u);
}

// The voice host may open the call's channel before its ringing is reported:
// the call takes it at once (its caller hears ringback), whichever of the two
// triggers finds it parked; another call member's channel stays parked.
TEST_F(SkypeSideTest, ARingingCallTakesTheChannelOpenedBeforeIt) {
  park(skypes[1], 9, 4);
  // Member 5 is the caller's cmid, so its channel 3 is claimed and removed from the map, while
  // member 9's channel stays parked.
  park(skypes[1], 5, 3);
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->audioplayer.channel, 3);
  EXPECT_EQ(skypes[1].vhstate->participantchannel, (std::map<int, int>{{9, 4}}));

  // Parked only between the two triggers: the second one hands it over.
  calls.SkypeOnConversationListChange(skypes[1], ringing("dave", 80, "6"));
  S_User* first = record_of("dave");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->audioplayer.channel, -1);
  park(skypes[1], 6, 5);
  calls.SkypeOnConversationChange(ringing("dave", 80, "6"));
  EXPECT_EQ(first->audioplayer.channel, 5);
  EXPECT_EQ(skypes[1].vhstate->participantchannel, (std::map<int, int>{{9, 4}}));
}

TEST_F(SkypeSideTest, ACallerAgainWithinASecondIsRefusedWithoutARecord) {
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol", 77));
  S_User* first = record_of("carol");
  ASSERT_NE(first, nullptr);
  {
    ChannelTableLock lock;
    calls.endcall(lock, *first, RESULT_FAILED);
  }
  v_cdr.clear();
  log.clear();
  // Same clock second and the same name in another case, under a new conversation id: the caller
  // is refused, the session is ended with "end 0", and no CDR or channel is used.
  calls.SkypeOnConversationListChange(skypes[1], ringing("CAROL", 78));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"end 0"})) << "the live session is left";
  EXPECT_TRUE(v_cdr.empty());
  EXPECT_EQ(workchannels, 0u);

  // One second later the same caller gets a record again.
  gw_clock_set(RecordQueueReset::kNow + 1);
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol", 79));
  EXPECT_NE(record_of("carol"), nullptr);
}

TEST_F(SkypeSideTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int result;  // -1: no record
  } cases[] = {
      {"no free channel", [] { gwconfig.maxchannels = 1, workchannels = 1; }, RESULT_NOCHANNEL},
      {"no channels at all", [] { gwconfig.maxchannels = 0; }, RESULT_FAILED},
      {"no route", [] { dialroutes.clear(); }, RESULT_FAILED},
      {"a route to no SIP account", [] { dialroutes[1].to = "601"; }, RESULT_FAILED},
  };
  time_t now = RecordQueueReset::kNow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw_clock_set(now += 2);  // no caller calls again within a second
    reset_tables();
    // reset_tables wipes the accounts and the route, so SetUp rebuilds them before each case
    // changes them.
    SetUp();
    log.clear();
    c.setup();
    // Each refusal writes one CDR naming the caller and leaves the channel count as it was.
    const uint32_t before = workchannels;
    calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"end 0"}));
    ASSERT_EQ(v_cdr.size(), 1u);
    EXPECT_EQ(v_cdr[0].callresult, c.result);
    EXPECT_EQ(v_cdr[0].calltype, CALL_SKYPE_TO_SIP);
    EXPECT_EQ(v_cdr[0].skypepeer, "carol");
    EXPECT_EQ(workchannels, before);
    EXPECT_EQ(record_of("carol"), nullptr);
  }
}

TEST_F(SkypeSideTest, AnInviteThatCannotBeBuiltEndsTheCallAndLeavesTheSession) {
  // Makes the SIP double fail to build the INVITE; the call then ends as failed, the session is
  // left and the channel is freed.
  sip.invite_result = -1;
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  EXPECT_TRUE(log.has("end_conversation gw 77"));
  ASSERT_EQ(v_cdr.size(), 1u);
  EXPECT_EQ(v_cdr[0].callresult, RESULT_FAILED);
  EXPECT_EQ(workchannels, 0u);
}

S_Dialroute group_route(const std::string& from, const std::string& to) {
  S_Dialroute r;
  // Type 1 routes name a comma-separated list of accounts, and type 2 (account_route) names a
  // single account.
  r.type = 1;
  r.from = from;
  r.to = to;
  return r;
}
S_Dialroute account_route(const std::string& from, const std::string& to) {
  S_Dialroute r = group_route(from, to);
  r.type = 2;
  return r;
}

TEST_F(SkypeSideTest, RoutesOfGroupsAndAccounts) {
  sip_account(2, "601", false);
  sip_account(3, "602", false);
  struct Case {
    const char* name;
    std::vector<S_Dialroute> routes;
    const char* sipuser;  // the SIP account called, "" for none
  } cases[] = {
      {"a group entry in another case", {group_route("x,GW", "601")}, "601"},
      {"an entry longer than 127 characters", {group_route("x," + std::string(128, 'g'), "601")}, ""},
      {"the later of two account routes", {account_route("gw", "601"), account_route("gw", "602")}, "602"},
      {"an account route names the account exactly", {account_route("GW", "601")}, ""},
  };
  time_t now = RecordQueueReset::kNow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw_clock_set(now += 2);
    reset_tables();
    SetUp();
    // The extra SIP accounts are added again, since reset_tables removed them.
    sip_account(2, "601", false);
    sip_account(3, "602", false);
    dialroutes.clear();
    int key = 10;
    // Each route is given direct dial to "9", so a matching route places the call at once and
    // leaves a record that can be checked.
    for (S_Dialroute r : c.routes) {
      r.directdial = true;
      r.directtosipnum = "9";
      dialroutes[key++] = r;
    }
    calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
    S_User* u = record_of("carol");
    if (*c.sipuser) {
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->sipuserid, c.sipuser);
    } else {
      EXPECT_EQ(u, nullptr);
    }
  }
}

TEST_F(SkypeSideTest, ChatGetsTheFixedReplyButNotFromTheAccountItself) {
  RecordingActions actions;
  SkypeConversation c;
  c.identity = "carol";
  // Of these four, only the first gets the reply: "GW" is the account itself in another case, the
  // third has empty text, and the fourth is not POSTED_TEXT.
  calls.SkypeOnmessage(skypes[1], {"POSTED_TEXT", "carol", "hello"}, c, actions);
  calls.SkypeOnmessage(skypes[1], {"POSTED_TEXT", "GW", "hello"}, c, actions);
  calls.SkypeOnmessage(skypes[1], {"POSTED_TEXT", "carol", ""}, c, actions);
  calls.SkypeOnmessage(skypes[1], {"POSTED_SMS", "carol", "hello"}, c, actions);
  EXPECT_EQ(actions.posted,
            (std::vector<std::string>{"This Skype version does not support text chat, please call directly."}));
  EXPECT_EQ(gwconfig.skypemsg, actions.posted[0]);
}

class SkypeLegOfSipCall : public SkypeSideTest {
public:
  // A call from SIP to the number "5551234" placed on account "gw".
  S_User& call(int status) {
    // The record calls the number "5551234" from account "gw"; channel -1 means it holds no voice
    // channel yet.
    S_User& u = users["2"];
    u.userid = 2;
    u.iscasual = true;
    u.calltype = CALL_SIP_TO_SKYPE;
    u.status = status;
    u.channel = 1;
    u.skypepeer = "5551234";
    u.skype = &skypes[1];
    u.audioplayer.channel = -1;
    workchannels = 1;
    return u;
  }
};

TEST_F(SkypeLegOfSipCall, VoiceStatusesMoveTheCallAndTheEndEndsIt) {
  S_User& u = call(CHAN_EARLY);
  // The participant "+5551234" is matched to the record's "5551234": Connecting moves it to
  // alerting and Ringing moves it to early.
  calls.SkypeOnVoiceStatus(skypes[1], "+5551234", SkypeVoiceStatus::Connecting);
  EXPECT_EQ(u.status, CHAN_ALERTING);
  calls.SkypeOnVoiceStatus(skypes[1], "+5551234", SkypeVoiceStatus::Ringing);
  EXPECT_EQ(u.status, CHAN_EARLY);
  u.status = CHAN_CONNECTED;
  calls.SkypeOnVoiceStatus(skypes[1], "+5551234", SkypeVoiceStatus::Ringing);
  EXPECT_EQ(u.status, CHAN_CONNECTED) << "a connected call never goes back to ringing";

  // Another account's participant of the same number is another call.
  S_Skype& other = skype_account(2, "other");
  // The same number on another account is a different call, so its Stopped leaves this record
  // alone.
  calls.SkypeOnVoiceStatus(other, "+5551234", SkypeVoiceStatus::Stopped);
  EXPECT_EQ(u.status, CHAN_CONNECTED);

  // Stopped cancels the SIP side; the connected call's CDR gets RESULT_CONNECTED.
  calls.SkypeOnVoiceStatus(skypes[1], "+5551234", SkypeVoiceStatus::Stopped);
  EXPECT_TRUE(log.has("SIPCallCancel 2"));
  ASSERT_EQ(v_cdr.size(), 1u);
  EXPECT_EQ(v_cdr[0].callresult, RESULT_CONNECTED);
  EXPECT_EQ(u.status, CHAN_IDLE);
}

TEST_F(SkypeLegOfSipCall, StartingAndLiveClaimParkedVoiceChannelsAndAnswer) {
  S_User& u = call(CHAN_PLACED);
  park(skypes[1], 5, 3);
  SkypeConversation c;
  c.oid = 90;
  c.identity = "+5551234";
  c.livestatus = SkypeLiveStatus::Starting;
  c.participants = {{"gw", ""}, {"+5551234", "5"}};
  // Starting claims member 5's parked channel 3 and alerts the call; ImLive then connects it,
  // starts the talk clock and accepts the SIP side.
  calls.SkypeOnConversationListChange(skypes[1], c);
  EXPECT_EQ(u.audioplayer.channel, 3);
  EXPECT_EQ(u.status, CHAN_ALERTING);
  EXPECT_TRUE(skypes[1].vhstate->participantchannel.empty());

  c.livestatus = SkypeLiveStatus::ImLive;
  calls.SkypeOnConversationChange(c);
  EXPECT_EQ(u.status, CHAN_CONNECTED);
  EXPECT_EQ(u.startconversation, RecordQueueReset::kNow);
  EXPECT_TRUE(log.has("SIPCallAccept 2"));
}

TEST_F(SkypeLegOfSipCall, TheLiveSessionMessagesAnswerAndEnd) {
  S_User& u = call(CHAN_EARLY);
  RecordingActions actions;
  SkypeConversation c;
  c.identity = "+5551234";
  c.participants = {{"gw", ""}, {"+5551234", "5"}};
  // STARTED_LIVESESSION connects and accepts the SIP side; ENDED_LIVESESSION ends both legs,
  // leaves the conversation once and writes one CDR.
  calls.SkypeOnmessage(skypes[1], {"STARTED_LIVESESSION", "+5551234", ""}, c, actions);
  EXPECT_EQ(u.status, CHAN_CONNECTED);
  EXPECT_TRUE(log.has("SIPCallAccept 2"));
  calls.SkypeOnmessage(skypes[1], {"ENDED_LIVESESSION", "+5551234", ""}, c, actions);
  EXPECT_TRUE(log.has("end 2"));
  EXPECT_TRUE(log.has("SIPCallCancel 2"));
  EXPECT_EQ(actions.left, 1);
  ASSERT_EQ(v_cdr.size(), 1u);
  EXPECT_EQ(v_cdr[0].callresult, RESULT_CONNECTED);
}

TEST_F(SkypeSideTest, DebugInfoHandsAParkedVoiceChannelToItsCall) {
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol", 77, "41"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  park(skypes[1], 41, 6);
  // The member id "41" in the debug info matches the parked entry 41 → 6, which moves to the
  // record and leaves the map.
  calls.SkypeOnDebugInfo(skypes[1], "gw", "41");
  EXPECT_EQ(u->audioplayer.channel, 6);
  EXPECT_TRUE(skypes[1].vhstate->participantchannel.empty());
}

TEST_F(SkypeSideTest, SkypeDigitsDuringACallGoToTheSipPartyAsInfo) {
  calls.SkypeOnConversationListChange(skypes[1], ringing("carol"));
  S_User* u = record_of("carol");
  ASSERT_NE(u, nullptr);
  // A connected record in dialog 12: Skype digit 1, star and pound are expected as INFO values 1,
  // 10 and 11 on that dialog.
  u->did = 12;
  u->status = CHAN_CONNECTED;
  for (int v : {1, kSkypeDtmfStar, kSkypeDtmfPound}) calls.SkypeOnIncomingDTMF(skypes[1], "carol", v);
  EXPECT_TRUE(log.has("info 1 12"));
  EXPECT_TRUE(log.has("info 10 12"));
  EXPECT_TRUE(log.has("info 11 12"));
}

}  // namespace
