// An INVITE becomes a call: every refusal with its answer, record and
// channel, number collection, direct dial, and the choice of the record.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/call/CallFixture.h"

namespace {

class SipOriginatedTest : public CallFixture {
public:
  // A registering account "600" whose route 1 sends its calls to the Skype
  // accounts "rich" and "poor" (without direct dial).
  void SetUp() override {
    // Route 1 is type 0 from "600" and lists both Skype accounts; "rich" has the higher balance.
    sip_account(1, "600");
    skype_account(1, "poor", 5);
    skype_account(2, "rich", 9);
    route(1, 0, "600", "poor,rich");
  }

  int free_channels() const {
    int n = 0;
    for (int i = 0; i < 32; ++i) n += (workchannels & (1u << i)) ? 0 : 1;
    return n;
  }
};

TEST_F(SipOriginatedTest, EveryRefusalAnswersRecordsAndFreesTheChannel) {
  struct Case {
    const char* name;
    std::function<void(SipOriginatedTest&, SipEvent&)> setup;
    const char* answer;  // the SIP answer, or "" for none
    int result;          // the call record's result, or -1 for none
  } cases[] = {
      {"no user in To", [](SipOriginatedTest&, SipEvent& e) { e.to_has_user = false, e.to_user.clear(); },
       "answer 484 7", -1},
      {"target busy",
       [](SipOriginatedTest& t, SipEvent&) {
         // A casual record already connected for "600" makes the target busy; its key "20" is
         // exempt from the idle check below.
         S_User& other = t.sip_account(20, "x");
         other.iscasual = true;
         other.sipuserid = "600";
         other.status = CHAN_CONNECTED;
       },
       "answer 487 7", RESULT_REFUSED},
      {"no free channel", [](SipOriginatedTest&, SipEvent&) { gwconfig.maxchannels = 1, workchannels = 1; },
       "answer 487 7", RESULT_NOCHANNEL},
      {"no channels at all", [](SipOriginatedTest&, SipEvent&) { gwconfig.maxchannels = 0; }, "answer 487 7",
       RESULT_FAILED},
      {"no SDP", [](SipOriginatedTest& t, SipEvent&) { t.sip.media_result = -1; }, "answer 488 7", -1},
      {"no route", [](SipOriginatedTest&, SipEvent&) { dialroutes.clear(); }, "answer 487 7", RESULT_FAILED},
      {"only a route with direct dial",
       [](SipOriginatedTest&, SipEvent&) { dialroutes[1].directdial = true; }, "answer 487 7", RESULT_FAILED},
      {"no Skype account free",
       [](SipOriginatedTest&, SipEvent&) {
         // Both accounts placed a call 60 s before the clock, inside a 5-minute interval, so
         // neither may be chosen.
         dialroutes[1].interval = 5;
         skypes[1].precalltime = skypes[2].precalltime = RecordQueueReset::kNow - 60;
       },
       "answer 486 7", RESULT_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tables are rebuilt per case, but the fake's media_result survives reset_tables and must be
    // put back by hand after the "no SDP" case.
    reset_tables();
    SetUp();
    sip.media_result = 0;
    SipEvent e = invite("600", "alice");
    c.setup(*this, e);
    // The channel mask is read after setup, so the "no free channel" case expects it to stay 1
    // rather than 0.
    const uint32_t before = workchannels;
    // The CDRs and log from setup are dropped so only ProcNewInvite's effects are checked.
    v_cdr.clear();
    log.clear();
    calls.ProcNewInvite(e);

    if (*c.answer) {
      EXPECT_TRUE(log.has(c.answer)) << testing::PrintToString(log.entries);
    }
    EXPECT_FALSE(log.has("SIPCallAccept 1") || log.has("place 1 phone=600"));
    if (c.result < 0) {
      EXPECT_TRUE(v_cdr.empty());
    } else {
      ASSERT_EQ(v_cdr.size(), 1u);
      EXPECT_EQ(v_cdr[0].callresult, c.result);
      EXPECT_EQ(v_cdr[0].calltype, CALL_SIP_TO_SKYPE);
      EXPECT_EQ(v_cdr[0].peer, "alice");
      EXPECT_EQ(v_cdr[0].start, RecordQueueReset::kNow);
      // The record number is one past the table size: 2 with the single account, 3 in the "target
      // busy" case.
      EXPECT_EQ(v_cdr[0].userid, static_cast<int>(users.size()) + 1);
    }
    EXPECT_EQ(workchannels, before) << "the channel is given back";
    for (auto& [key, u] : users) {
      if (key != "20") {
        EXPECT_EQ(u.status, CHAN_IDLE) << key;
      }
    }
  }
}

TEST_F(SipOriginatedTest, NumberCollectionAnswersAndStartsTheAudio) {
  // With one configured account the call's record is number 2 on channel 1.
  calls.ProcNewInvite(invite("600", "alice"));
  S_User* u = busy_record();
  ASSERT_NE(u, nullptr);
  // Media is negotiated first, then 180 and the accept, and only then capture and playback start.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"RemoteMedia 7", "answer 180 7", "SIPCallAccept 2",
                                                   "capture_start 2 127.0.0.1:40000", "play_start 2"}));
  EXPECT_EQ(u->status, CHAN_COLLECTING);
  EXPECT_EQ(u->calltype, CALL_SIP_TO_SKYPE);
  EXPECT_EQ(u->userid, 2);
  EXPECT_EQ(u->channel, 1);
  // The higher balance wins: "rich" (9) over "poor" (5).
  EXPECT_EQ(u->skypeuser, "rich");
  EXPECT_EQ(u->sipuserid, "600");
  EXPECT_EQ(u->peer, "alice");
  EXPECT_EQ(u->peerdisname, "Caller");
  EXPECT_EQ(u->fromip, "192.0.2.9");
  EXPECT_EQ(u->senddtmfinterval, 15u);
  EXPECT_EQ(u->audioplayer.channel, -1);
  EXPECT_TRUE(u->flagringreplace);
  EXPECT_EQ(u->tid, 7);
  EXPECT_EQ(u->cid, 3);
  EXPECT_EQ(u->did, 4);
  ASSERT_FALSE(v_state.empty());
  EXPECT_EQ(v_state.back().status, CHAN_COLLECTING);
  EXPECT_TRUE(v_cdr.empty());
}

TEST_F(SipOriginatedTest, DirectDialPlacesTheSkypeCallAndAnswers183) {
  // Route 1 loses its only usable route, so the call is routed through route 2 from "alice", the
  // caller.
  dialroutes[1].directdial = true;
  route(2, 0, "alice", "poor,rich", true);
  sip_account(3, "alice", false);
  calls.ProcNewInvite(invite(std::string(40, '5'), "alice"));
  S_User* u = busy_record();
  ASSERT_NE(u, nullptr);
  // The 40-digit To is cut to 31 digits in phone, while sipuserid keeps all 40.
  const std::string number(31, '5');
  EXPECT_EQ(log.entries, (std::vector<std::string>{"RemoteMedia 7", "place 4 phone=" + number, "SIP183 4",
                                                   "capture_start 4 127.0.0.1:40000", "play_start 4"}));
  EXPECT_EQ(u->status, CHAN_EARLY);
  EXPECT_EQ(u->skypepeer, number);
  EXPECT_EQ(u->sipuserid, std::string(40, '5'));
  EXPECT_EQ(u->skypeuser, "rich");
  EXPECT_EQ(strnlen(u->phone, sizeof u->phone), 31u);
}

TEST_F(SipOriginatedTest, ASkypeNameGoesOutWithoutAnAccountChoice) {
  gwconfig.cancallskype = true;
  sip_account(3, "alice", false);
  // A To that is a Skype name with cancallskype set goes straight to place; on_place supplies the
  // account because the route names none.
  route(2, 0, "alice", "", true);  // no accounts at all: none is chosen
  skype.on_place = [](S_User& u) {
    u.skype = &skypes[1];
    u.skypeuser = "poor";
    u.calltoskype = true;
    u.status = CHAN_PLACED;
  };
  calls.ProcNewInvite(invite("echo123", "alice"));
  S_User* u = busy_record();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->status, CHAN_EARLY);
  EXPECT_EQ(u->skypeuser, "poor");
  EXPECT_TRUE(log.has("place 4 phone=echo123"));
}

TEST_F(SipOriginatedTest, AFailedOrUnplacedSkypeCallEndsBothLegsAndGivesTheBusyMarkBack) {
  gwconfig.cancallskype = true;
  gwconfig.defaultskypeout = "poor";
  sip_account(3, "alice", false);
  route(2, 0, "alice", "poor", true);
  struct Case {
    const char* name;
    bool fail;          // the command reports failure; otherwise it places nothing
    bool marked_before; // another call holds the default account's busy mark
  } cases[] = {{"failed", true, false}, {"not logged in", false, false}, {"busy elsewhere", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default account's busy mark is set up per case to show whether another call held it
    // before this one.
    skypes[1].vhstate->skype_in_use = c.marked_before;
    // c is captured by reference; ProcNewInvite runs within the same loop pass, so the reference
    // stays valid.
    skype.on_place = [&](S_User& u) {
      u.skype = &skypes[1];
      if (!c.marked_before) skypes[1].vhstate->skype_in_use = true;
      if (c.fail) u.flagskypereqfail = true;
    };
    v_cdr.clear();
    log.clear();
    calls.ProcNewInvite(invite("bob.smith", "alice"));
    EXPECT_EQ(busy_record(), nullptr);
    EXPECT_TRUE(log.has("SIPCallCancel 4")) << testing::PrintToString(log.entries);
    EXPECT_FALSE(log.has("SIP183 4"));
    ASSERT_EQ(v_cdr.size(), 1u);
    EXPECT_EQ(v_cdr[0].callresult, RESULT_FAILED);
    EXPECT_EQ(workchannels, 0u);
    // The mark is cleared only if this call set it; a mark held by another call stays.
    EXPECT_EQ(skypes[1].vhstate->skype_in_use, c.marked_before);
  }
}

TEST_F(SipOriginatedTest, ASecondInviteToABusyAccountIsRefused) {
  // The first call sits in collection with no CDR, so the only CDR belongs to the refused second
  // invite (tid 8).
  calls.ProcNewInvite(invite("600", "alice", 7, 3));
  calls.ProcNewInvite(invite("600", "carol", 8, 5));
  EXPECT_TRUE(log.has("answer 487 8"));
  ASSERT_EQ(v_cdr.size(), 1u);
  EXPECT_EQ(v_cdr[0].peer, "carol");
  EXPECT_EQ(v_cdr[0].callresult, RESULT_REFUSED);
}

TEST_F(SipOriginatedTest, AnIdleCallRecordIsReusedAndANewOneNeverTakesABusyKey) {
  calls.ProcNewInvite(invite("600", "alice"));
  S_User* first = busy_record();
  ASSERT_NE(first, nullptr);
  {
    // The lock is held only for endcall and released at the end of the block, before the next
    // invite.
    ChannelTableLock lock;
    calls.endcall(lock, *first, RESULT_CONNECTED);
  }
  calls.ProcNewInvite(invite("600", "alice", 9, 11));
  EXPECT_EQ(busy_record(), first) << "the idle record is reused";

  // Records of calls from Skype are numbered 32 further on: with 34 records
  // the next call from SIP would get number 35, which such a record holds.
  for (int n = 3; n <= 32; ++n) users[std::to_string(100 + n)].userid = 100 + n;
  // Key "35" holds a connected call from Skype that a new SIP call must not overwrite.
  S_User& skype_call = users["35"];
  skype_call.userid = 35;
  skype_call.iscasual = true;
  skype_call.status = CHAN_CONNECTED;
  skype_call.sipuserid = "other";
  sip_account(2000, "601");
  route(2, 0, "601", "poor,rich");
  // 34 records: "1", the first call's record, 30 fillers, "35" and "2000".
  ASSERT_EQ(users.size(), 34u);
  calls.ProcNewInvite(invite("601", "dave", 12, 13));
  // The Skype call's record is untouched and the new call lands on the next free key, "36".
  EXPECT_EQ(skype_call.sipuserid, "other");
  EXPECT_EQ(skype_call.status, CHAN_CONNECTED);
  ASSERT_EQ(users.count("36"), 1u);
  EXPECT_EQ(users["36"].status, CHAN_COLLECTING);
  EXPECT_EQ(users["36"].peer, "dave");
}

}  // namespace
