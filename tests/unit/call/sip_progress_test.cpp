// The SIP leg during a call: answers to the gateway's INVITE, CANCEL, INFO
// digits, BYE, and endcall's settling of a connected call.

#include <gtest/gtest.h>

#include "Tools/ReadXml.h"
#include "Velmora/audio/AudioClips.h"
#include "tests/unit/TestFiles.h"
#include "tests/unit/call/CallFixture.h"

namespace {

// Helpers plant a call record in `users` and build SipEvents with cid 3 and did 4, which are the
// same ids the records carry, so each handler can find its record by dialog.
class SipProgressTest : public CallFixture {
public:
  // A call from Skype caller "carol" on account "acct" whose INVITE to "4712" went out.
  S_User& placed(int status = CHAN_PLACED) {
    // The record is keyed "40" with userid 40, the number that "end 40", "answer 40" and the media
    // entries name; workchannels starts at 1 so that ending the call shows as a drop to 0.
    S_User& u = users["40"];
    u.userid = 40;
    u.iscasual = true;
    u.calltype = CALL_SKYPE_TO_SIP;
    u.status = status;
    u.cid = 3;
    u.did = 4;
    u.channel = 1;
    // "600" is the from_user of answer_event and the to_user of request, linking both kinds of
    // event to this record.
    u.sipuserid = "600";
    u.skypepeer = "carol";
    u.skype = &skype_account(1, "acct");
    // Voice channel 2 belongs to the Skype call; the answer test checks that connecting the SIP
    // side keeps it.
    u.audioplayer.channel = 2;
    snprintf(u.phone, sizeof u.phone, "4712");
    workchannels = 1;
    return u;
  }
  // A call from SIP caller "alice" to Skype party "bob" on account "acct".
  S_User& from_sip(int status) {
    // The record is keyed "2" with userid 2, which the "place 2", "SIPCallCancel 2" and "end 2"
    // entries name.
    S_User& u = users["2"];
    u.userid = 2;
    u.iscasual = true;
    u.calltype = CALL_SIP_TO_SKYPE;
    u.status = status;
    u.cid = 3;
    u.did = 4;
    u.tid = 7;
    u.channel = 1;
    u.sipuserid = "600";
    u.peer = "alice";
    u.skypepeer = "bob";
    u.calltoskype = true;
    u.skype = &skype_account(1, "acct");
    workchannels = 1;
    return u;
  }
  // Builds an answer to the gateway's own INVITE from "600" to "4712"; the caller picks the
  // response type, the status code and a tid (9 unless given).
  static SipEvent answer_event(int type, int status, int tid = 9) {
    SipEvent e;
    e.type = type;
    e.tid = tid;
    e.cid = 3;
    e.did = 4;
    e.status = status;
    e.has_request = true;
    e.method = "INVITE";
    e.from_user = "600";
    e.to_user = "4712";
    e.to_has_user = true;
    return e;
  }
  // Builds a request arriving inside the call's dialog with tid 11, which the expected "answer 200
  // 11" and "message answer 200 11" entries carry; BYE gets type 25, every other method 18, and
  // the CANCEL test sets 16 itself.
  static SipEvent request(const std::string& method, const std::string& body = std::string()) {
    SipEvent e;
    e.type = method == "BYE" ? 25 : 18;
    e.tid = 11;
    e.cid = 3;
    e.did = 4;
    e.has_request = true;
    e.method = method;
    e.to_user = "600";
    e.to_has_user = true;
    e.from_user = "alice";
    e.body = body;
    return e;
  }
  // Gives -1 while no CDR has been written, which the failure table reads as "the call goes on".
  int last_result() const { return v_cdr.empty() ? -1 : v_cdr.back().callresult; }
};

TEST_F(SipProgressTest, RingingMovesAPlacedCallOnceAndUnknownOnesAreRefused) {
  // No record exists yet, so the 180 is refused with 487.
  calls.ProcRinging(answer_event(9, 180));
  EXPECT_TRUE(log.has("answer 487 9"));

  S_User& u = placed();
  u.flagsipreqfail = true;
  u.sipreqfailtime = 300;
  // Nonzero counters let the test see that the first 180 clears every one of them.
  u.pos = u.time = u.tonepos = u.ringtimeover = 5;
  calls.ProcRinging(answer_event(9, 180, 21));
  EXPECT_EQ(u.status, CHAN_ALERTING);
  // The record takes over the tid of the 180 that moved it, 21 here.
  EXPECT_EQ(u.tid, 21);
  EXPECT_FALSE(u.flagsipreqfail);
  EXPECT_EQ(u.sipreqfailtime + u.pos + u.time + u.tonepos + u.ringtimeover, 0);
  // Exactly one state entry is expected per move to alerting.
  ASSERT_EQ(v_state.size(), 1u);

  // A second 180, or one after the answer, changes nothing.
  u.time = 9;
  calls.ProcRinging(answer_event(9, 180, 22));
  u.status = CHAN_CONNECTED;
  calls.ProcRinging(answer_event(9, 180, 23));
  EXPECT_EQ(u.status, CHAN_CONNECTED);
  EXPECT_EQ(u.time, 9);
  EXPECT_EQ(v_state.size(), 1u);
}

TEST_F(SipProgressTest, TheAnswerConnectsTheCallAndAnswersADirectDialSkypeCall) {
  S_User& u = placed(CHAN_ALERTING);
  u.directdial = true;
  calls.ProcAnswer(answer_event(10, 200, 30));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"ack 4", "play_stop", "capture_stop", "RemoteMedia 30",
                                                   "capture_start 40 127.0.0.1:40000", "play_start 40", "answer 40"}));
  EXPECT_EQ(u.status, CHAN_CONNECTED);
  EXPECT_EQ(u.startconversation, RecordQueueReset::kNow);
  EXPECT_EQ(u.audioplayer.channel, 2) << "the Skype call's voice channel stays";
  // The receive port is derived from the userid: 10000 + 2 * 40 = 10080.
  EXPECT_EQ(u.audioplayer.nsRcvPort, 10000 + 2 * 40);

  log.clear();
  // The record is already connected, so none of the media steps may run again.
  calls.ProcAnswer(answer_event(10, 200, 31));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"ack 4"})) << "a repeated 200 is only acknowledged";
}

TEST_F(SipProgressTest, FailuresOfThePlacedInvite) {
  struct Case {
    const char* name;
    int status;                    // of the record
    void (CallControl::*handler)(const SipEvent&);
    int code;
    // Sending the first case's 4xx twice in the second case shows that only a repeat ends a call
    // still in CHAN_PLACED.
    int events;                    // how many such answers arrive
    int result;                    // -1: the call goes on
  } cases[] = {
      {"first 4xx before ringing", CHAN_PLACED, &CallControl::ProcRequestFail, 486, 1, -1},
      {"second 4xx before ringing", CHAN_PLACED, &CallControl::ProcRequestFail, 486, 2, RESULT_FAILED},
      {"4xx while ringing", CHAN_ALERTING, &CallControl::ProcRequestFail, 486, 1, RESULT_NOANSWER},
      {"5xx", CHAN_PLACED, &CallControl::ProcFail, 503, 1, RESULT_FAILED},
      {"6xx while ringing", CHAN_ALERTING, &CallControl::ProcFail, 603, 1, RESULT_FAILED},
      {"3xx", CHAN_PLACED, &CallControl::ProcRedirect, 302, 1, RESULT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    log.clear();
    S_User& u = placed(c.status);
    // Calls the case's handler through the member pointer, c.events times.
    for (int i = 0; i < c.events; ++i) (calls.*c.handler)(answer_event(12, c.code));
    EXPECT_EQ(last_result(), c.result);
    // A first 4xx before ringing only arms the failure timer; the record stays placed and nothing
    // is sent.
    if (c.result < 0) {
      EXPECT_TRUE(u.flagsipreqfail);
      EXPECT_EQ(u.sipreqfailtime, 1850) << "the voice host ends it some 150 packets later";
      EXPECT_EQ(u.status, CHAN_PLACED);
      EXPECT_TRUE(log.entries.empty());
    } else {
      // Every ending case must also end the Skype leg, free the record and return the channel
      // count to 0.
      EXPECT_TRUE(log.has("end 40"));
      EXPECT_EQ(u.status, CHAN_IDLE);
      EXPECT_EQ(workchannels, 0u);
    }
  }
}

TEST_F(SipProgressTest, InfoDigits) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* phone;   // after the INFO
    int queued;          // digits waiting for Skype
    bool placed;
  } cases[] = {
      {"a digit during the call goes to Skype", CHAN_CONNECTED, "Signal=5\r\nDuration=100\r\n", "", 1, false},
      {"a digit while collecting", CHAN_COLLECTING, "Signal=5\r\n", "125", 0, false},
      {"two-digit values give their first character", CHAN_COLLECTING, "Signal=10\r\n", "121", 0, false},
      {"the pound places the call", CHAN_COLLECTING, "Signal=#\r\n", "12", 0, true},
      {"no signal", CHAN_COLLECTING, "Duration=100\r\n", "12", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    log.clear();
    S_User& u = from_sip(c.status);
    // Clearing these means that only the pound case gives the record a Skype peer, which the check
    // on skypepeer below looks for.
    u.calltoskype = false;
    u.skypepeer.clear();
    // Collecting records start with "12", so a digit 5 is appended as the third character, giving
    // "125".
    if (c.status == CHAN_COLLECTING) {
      snprintf(u.phone, sizeof u.phone, "12");
      u.countnum = 2;
    }
    calls.ProcMessage(request("INFO", c.body));
    EXPECT_TRUE(log.has("message answer 200 11"));
    EXPECT_EQ(phone_text(u), c.phone);
    // The digit queue has 32 slots; (tail - head + 32) % 32 counts what is waiting, e.g. tail 1
    // and head 0 give 1.
    EXPECT_EQ((u.taildtmf - u.headdtmf + 32) % 32, c.queued);
    if (c.queued) {
      EXPECT_EQ(u.dtmf[0], '5');
      EXPECT_TRUE(u.enddtmf);
    }
    EXPECT_EQ(log.has("place 2 phone=12"), c.placed);
    if (c.placed) {
      EXPECT_EQ(u.skypepeer, "12");
    }
    // A digit while collecting also moves pos to the end of the number prompt, so the prompt stops
    // playing.
    if (std::string(c.phone) == "125") {
      EXPECT_EQ(static_cast<size_t>(u.pos), number_prompt(gwconfig.language, AudioCodec::PCMU).size)
          << "the prompt stops";
    }
  }
}

TEST_F(SipProgressTest, ANumberWhoseSkypeCallFailsEndsTheCall) {
  S_User& u = from_sip(CHAN_COLLECTING);
  snprintf(u.phone, sizeof u.phone, "99");
  u.countnum = 2;
  // The Skype double marks the request as failed as soon as the call is placed, so the pound at
  // once cancels the SIP side and writes a failed CDR.
  skype.on_place = [](S_User& r) { r.flagskypereqfail = true; };
  calls.ProcMessage(request("INFO", "Signal=#"));
  EXPECT_TRUE(log.has("SIPCallCancel 2"));
  EXPECT_EQ(last_result(), RESULT_FAILED);
  EXPECT_EQ(u.status, CHAN_IDLE);
}

TEST_F(SipProgressTest, AMessageOutsideACallIsOnlyAnswered) {
  S_User& u = from_sip(CHAN_CONNECTED);
  // The method is MESSAGE, not INFO, so its Signal is ignored and no digit is queued.
  calls.ProcMessage(request("MESSAGE", "Signal=5"));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"message answer 200 11"}));
  EXPECT_EQ(u.taildtmf, 0);
}

TEST_F(SipProgressTest, ByeEndsTheCallAndItsSkypeLeg) {
  struct Case {
    const char* name;
    int calltype;
    int status;
    // Whether an "end <userid>" for the Skype leg is expected; a collecting record has no Skype
    // call to end.
    bool skype_left;
    int result;
  } cases[] = {
      {"collecting: no Skype call yet", CALL_SIP_TO_SKYPE, CHAN_COLLECTING, false, RESULT_FAILED},
      {"ringing", CALL_SIP_TO_SKYPE, CHAN_EARLY, true, RESULT_NOANSWER},
      {"connected", CALL_SIP_TO_SKYPE, CHAN_CONNECTED, true, RESULT_CONNECTED},
      {"the SIP callee of a Skype caller", CALL_SKYPE_TO_SIP, CHAN_CONNECTED, true, RESULT_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    log.clear();
    // The SIP caller's record has userid 2 and the Skype caller's record 40; the cases rely on
    // this for the "end" entry.
    S_User& u = c.calltype == CALL_SIP_TO_SKYPE ? from_sip(c.status) : placed(c.status);
    calls.ProcBye(request("BYE"));
    EXPECT_TRUE(log.has("answer 200 11"));
    EXPECT_TRUE(log.has("terminate 3 4"));
    EXPECT_EQ(log.has("end " + std::to_string(u.userid)), c.skype_left);
    EXPECT_EQ(last_result(), c.result);
    EXPECT_EQ(u.status, CHAN_IDLE);
  }
  // A BYE of a call no record knows is left to the stack.
  log.clear();
  SipEvent stray = request("BYE");
  // cid 77 matches no record, so the test expects nothing to be answered, terminated or ended.
  stray.cid = 77;
  calls.ProcBye(stray);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SipProgressTest, ACancelEndsTheSkypeLegAtOnce) {
  S_User& u = from_sip(CHAN_EARLY);
  SipEvent cancel = request("CANCEL");
  // A CANCEL event carries type 16 instead of request's default 18.
  cancel.type = 16;
  calls.ProcCancel(cancel);
  EXPECT_TRUE(log.has("end 2"));
  EXPECT_EQ(last_result(), RESULT_NOANSWER);
  EXPECT_EQ(u.status, CHAN_IDLE);
}

TEST_F(SipProgressTest, EndcallSettlesAConnectedCallToANumberOnItsAccount) {
  TempDir dir;
  // Both sections start at totaltime 0; acct's balance is 500 before the call.
  write_file(dir.path("skypes.conf"),
             "[acct]\npwd=p\ntotaltime=0\nbalance=500\nstatus=online\n[other]\npwd=q\ntotaltime=0\nbalance=1\nstatus=online\n");
  ReadXml files(dir.dir());
  rdxml = &files;
  // The fixture's Skype double reports this balance when endcall asks for it.
  skype.balance_value = 425;

  struct Case {
    bool calltoskype;
    int result;
    int talk;  // seconds added
  } cases[] = {{false, RESULT_CONNECTED, 75}, {true, RESULT_CONNECTED, 0}, {false, RESULT_NOANSWER, 0}};
  for (const Case& c : cases) {
    reset_tables();
    log.clear();
    S_User& u = from_sip(CHAN_CONNECTED);
    S_Skype& acct = skype_account(1, "acct", 500);
    acct.totalouttime = 100;
    u.skype = &acct;
    u.calltoskype = c.calltoskype;
    // The conversation began 75 seconds ago: 100 + 75 = 175 seconds, which is written to the file
    // as totaltime=175.
    u.startconversation = RecordQueueReset::kNow - 75;
    {
      // endcall takes the channel-table lock as an argument; the lock is held only for that call.
      ChannelTableLock lock;
      calls.endcall(lock, u, c.result);
    }
    EXPECT_EQ(acct.totalouttime, 100 + c.talk);
    EXPECT_EQ(log.has("balance acct"), c.talk != 0);
    if (c.talk) {
      EXPECT_EQ(acct.balance, 425u);
      EXPECT_EQ(acct.precalltime, RecordQueueReset::kNow);
      const std::string conf = read_file(dir.path("skypes.conf"));
      // acct's section must be rewritten in place with the new total and balance ahead of its
      // status line.
      EXPECT_NE(conf.find("[acct]\npwd=p\ntotaltime=175\nbalance=425\n"), std::string::npos) << conf;
    }
    ASSERT_EQ(v_cdr.size(), 1u);
    EXPECT_EQ(v_cdr[0].callresult, c.result);
    EXPECT_EQ(v_cdr[0].end, RecordQueueReset::kNow);
    EXPECT_EQ(u.status, CHAN_IDLE);
    // Ending also clears the SIP user and the dialog, records the idle state and stops capture
    // last.
    EXPECT_TRUE(u.sipuserid.empty());
    EXPECT_EQ(u.cid, -1);
    EXPECT_EQ(v_state.back().status, CHAN_IDLE);
    EXPECT_EQ(log.entries.back(), "capture_stop");
  }
  // files is local to this test, so rdxml must not keep pointing at it after the test ends.
  rdxml = nullptr;
}

}  // namespace
