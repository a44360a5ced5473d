// The bounds of what peers can make the SIP user agent hold, and the end of
// everything it holds once RFC 3261's timers (or its own limits) run out. The
// stack's clock is moved forward instead of waiting.

#include "Protocol/sipua/Limits.h"
#include "Protocol/sipua/Probe.h"
#include "tests/unit/sipua_test_peer.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sipua_test::header;
using sipua_test::kSdp;
using sipua_test::request;
using sipua_test::to_tag_of;

const sipua::Limits kLimits;

class SipUaBounds : public sipua_test::SipUaPeer {
 protected:
  // Lets time pass in half-second steps, as the transport thread's passes
  // would: retransmissions go out and every timer that falls due fires.
  void run_for(std::chrono::milliseconds span) {
    for (auto done = 0ms; done < span; done += 500ms) sipua::advance_clock(500ms);
  }
  // Long enough for every timer of a transaction that has its final answer,
  // and for a finished call to be released.
  void run_out_timers() { run_for(std::chrono::milliseconds(sipua::kTimer64T1) + sipua::kCallLinger + 2s); }

  std::vector<eXosip_event_t*> take_events() {
    std::vector<eXosip_event_t*> out;
    while (eXosip_event_t* e = eXosip_event_wait(0, 0)) out.push_back(e);
    return out;
  }
  // Frees the events unanswered (the stack answers them itself); returns their types.
  std::vector<int> free_events() {
    std::vector<int> types;
    for (eXosip_event_t* e : take_events()) {
      types.push_back(e->type);
      eXosip_event_free(e);
    }
    return types;
  }
  std::string last_response(int code) {
    std::string prefix = "SIP/2.0 " + std::to_string(code);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->text.rfind(prefix, 0) == 0) return it->text;
    return {};
  }
  static void expect_empty() {
    sipua::StackCounts c = sipua::stack_counts();
    EXPECT_EQ(c.transactions, 0u);
    EXPECT_EQ(c.osip_transactions, 0u);
    EXPECT_EQ(c.new_work, 0u);
    EXPECT_EQ(c.dialogs, 0u);
    EXPECT_EQ(c.calls, 0u);
  }
  // A call from `from`, answered 200 and acknowledged; returns its To tag.
  std::string established_call(const std::string& callid, const char* from) {
    feed(request("INVITE", callid, "", 1, kSdp), from);
    std::vector<eXosip_event_t*> events = take_events();
    EXPECT_EQ(events.size(), 1u);
    if (events.size() != 1) return {};
    EXPECT_EQ(eXosip_call_send_answer(events[0]->tid, 200, nullptr), 0);
    eXosip_event_free(events[0]);
    std::string tag = to_tag_of(last_response(200));
    feed(request("ACK", callid, tag, 1), from);
    EXPECT_EQ(free_events(), std::vector<int>{EXOSIP_CALL_ACK});
    sent.clear();
    return tag;
  }
};

// One source fills its share; the next INVITE from it is refused at once with
// 503 and Retry-After, with nothing kept of it, while another source is still
// served. When the timers have run out nothing is left, and the source is
// served again.
TEST_F(SipUaBounds, OneSourceGetsItsShareAndTheTimersEmptyTheStack) {
  for (size_t i = 0; i < kLimits.per_source; ++i) feed(request("INVITE", "a" + std::to_string(i), "", 1, kSdp), "10.0.0.1");
  EXPECT_EQ(answers(), std::vector<int>(kLimits.per_source, 100));
  EXPECT_EQ(sipua::stack_counts().new_work, kLimits.per_source);

  feed(request("INVITE", "over", "", 1, kSdp), "10.0.0.1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text.rfind("SIP/2.0 503", 0), 0u);
  EXPECT_EQ(header(sent[0].text, "Retry-After"), std::to_string(sipua::kRetryAfterSeconds));
  sent.clear();
  EXPECT_EQ(sipua::stack_counts().calls, kLimits.per_source);
  // A retransmission of an INVITE that was taken still finds its transaction.
  feed(request("INVITE", "a0", "", 1, kSdp), "10.0.0.1");
  EXPECT_EQ(answers(), std::vector<int>{100});

  feed(request("OPTIONS", "o1"), "10.0.0.2");
  std::vector<int> types = free_events();
  EXPECT_EQ(types.size(), kLimits.per_source + 1);
  EXPECT_EQ(types.back(), EXOSIP_MESSAGE_NEW);
  std::vector<int> codes = answers();
  EXPECT_EQ(codes, [] {
    std::vector<int> v(kLimits.per_source, 480);  // the stack's answer to INVITEs left unanswered
    v.push_back(200);
    return v;
  }());

  // Nobody acknowledges the 480s: Timer H, then the calls' release.
  run_out_timers();
  expect_empty();
  EXPECT_EQ(free_events(), std::vector<int>(kLimits.per_source, EXOSIP_CALL_RELEASED));
  sent.clear();
  feed(request("INVITE", "again", "", 1, kSdp), "10.0.0.1");
  EXPECT_EQ(answers(), std::vector<int>{100});
  EXPECT_EQ(free_events(), std::vector<int>{EXOSIP_CALL_INVITE});
}

// Several sources together cannot hold more than the bound of new work.
TEST_F(SipUaBounds, AllSourcesTogetherAreBounded) {
  size_t sources = kLimits.new_work / kLimits.per_source;
  for (size_t s = 0; s < sources; ++s) {
    std::string from = "10.0.1." + std::to_string(s + 1);
    for (size_t i = 0; i < kLimits.per_source; ++i)
      feed(request("MESSAGE", "m" + std::to_string(s) + "-" + std::to_string(i)), from.c_str());
  }
  EXPECT_EQ(answers().size(), 0u);
  EXPECT_EQ(sipua::stack_counts().new_work, kLimits.new_work);
  feed(request("MESSAGE", "one-more"), "10.0.2.1");
  EXPECT_EQ(answers(), std::vector<int>{503});
  free_events();
  run_out_timers();
  expect_empty();
}

// Requests the stack refuses on a transaction of its own count too; past the
// bound they get the same answer, statelessly.
TEST_F(SipUaBounds, RefusalsPastTheBoundAreStateless) {
  for (size_t i = 0; i < kLimits.per_source; ++i) feed(request("BYE", "b" + std::to_string(i)), "10.0.0.3");
  EXPECT_EQ(sipua::stack_counts().new_work, kLimits.per_source);
  EXPECT_EQ(answers(), std::vector<int>(kLimits.per_source, 481));
  feed(request("BYE", "stateless"), "10.0.0.3");
  feed(request("REFER", "stateless2"), "10.0.0.3");
  EXPECT_EQ(answers(), (std::vector<int>{481, 501}));
  EXPECT_EQ(sipua::stack_counts().new_work, kLimits.per_source);
  run_out_timers();
  expect_empty();
}

// A call under way is not disturbed by a flood that fills every bound of new
// work: its requests are served, and a new call is refused.
TEST_F(SipUaBounds, CallsUnderWayAreServedPastTheBounds) {
  std::string tag = established_call("live", "10.0.0.9");
  ASSERT_FALSE(tag.empty());
  for (size_t s = 0; s < kLimits.new_work / kLimits.per_source; ++s) {
    std::string from = "10.0.3." + std::to_string(s + 1);
    for (size_t i = 0; i < kLimits.per_source; ++i)
      feed(request("INVITE", "f" + std::to_string(s) + "-" + std::to_string(i), "", 1, kSdp), from.c_str());
  }
  sent.clear();
  feed(request("INVITE", "new-call", "", 1, kSdp), "10.0.0.9");
  EXPECT_EQ(answers(), std::vector<int>{503});

  feed(request("INFO", "live", tag, 2), "10.0.0.9");
  feed(request("BYE", "live", tag, 3), "10.0.0.9");
  int info = 0, closed = 0;
  for (eXosip_event_t* e : take_events()) {
    info += e->type == EXOSIP_CALL_MESSAGE_NEW;
    closed += e->type == EXOSIP_CALL_CLOSED;
    eXosip_event_free(e);
  }
  EXPECT_EQ(info, 1);
  EXPECT_EQ(closed, 1);
  std::vector<int> codes = answers();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 503), 0);
  run_out_timers();
  expect_empty();
}

// A call answered and acknowledged stays until its BYE, however long that
// takes; then it goes like everything else.
TEST_F(SipUaBounds, AnAnsweredCallLastsUntilItsBye) {
  std::string tag = established_call("long", "10.0.0.4");
  run_for(10min);
  sipua::StackCounts c = sipua::stack_counts();
  EXPECT_EQ(c.calls, 1u);
  EXPECT_EQ(c.dialogs, 1u);
  EXPECT_EQ(c.new_work, 0u);
  feed(request("BYE", "long", tag, 2), "10.0.0.4");
  free_events();
  EXPECT_EQ(answers(), std::vector<int>{200});
  run_out_timers();
  expect_empty();
}

// A request whose event the application keeps and never answers gets the
// stack's 408 once it cannot hope for an answer any more.
TEST_F(SipUaBounds, RequestsNobodyAnswersAreEnded) {
  struct Case {
    std::string method;
    std::chrono::milliseconds quiet;  // still unanswered after this
    std::chrono::milliseconds limit;  // answered 408 by then
  } cases[] = {
      {"INVITE", std::chrono::duration_cast<std::chrono::milliseconds>(sipua::kTimerC) - 2s,
       std::chrono::duration_cast<std::chrono::milliseconds>(sipua::kTimerC) + 1s},
      {"MESSAGE", std::chrono::milliseconds(sipua::kTimer64T1) - 2s, std::chrono::milliseconds(sipua::kTimer64T1) + 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    feed(request(c.method, "held-" + c.method, "", 1, c.method == "INVITE" ? kSdp : ""), "10.0.0.5");
    std::vector<eXosip_event_t*> held = take_events();
    ASSERT_EQ(held.size(), 1u);
    sent.clear();
    run_for(c.quiet);
    for (int code : answers()) EXPECT_LT(code, 200);
    run_for(c.limit - c.quiet);
    std::vector<int> codes = answers();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 408);
    eXosip_event_free(held[0]);  // too late: nothing more is sent
    EXPECT_TRUE(answers().empty());
    run_out_timers();
    free_events();
    expect_empty();
  }
}

// A call whose answers cannot reach the peer (its Via names no usable port)
// is over once libosip2 gives its INVITE transaction up: nothing is left.
TEST_F(SipUaBounds, CallThatCannotBeAnsweredEnds) {
  std::string invite = request("INVITE", "unreachable", "", 1, kSdp);
  invite.replace(invite.find("127.0.0.1:5999;"), 15, "127.0.0.1:195099;");
  feed(invite, "10.0.0.7");
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(free_events(), std::vector<int>{EXOSIP_CALL_INVITE});
  run_out_timers();
  EXPECT_EQ(free_events(), std::vector<int>{EXOSIP_CALL_RELEASED});
  expect_empty();
}

// A response to a request of ours, as a peer would send it.
std::string response_to(const std::string& req, int code, const std::string& totag) {
  std::string to = header(req, "To");
  if (to.find(";tag=") == std::string::npos) to += ";tag=" + totag;
  return "SIP/2.0 " + std::to_string(code) + " Whatever\r\nVia: " + header(req, "Via") + "\r\nFrom: " +
         header(req, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + header(req, "Call-ID") + "\r\nCSeq: " +
         header(req, "CSeq") + "\r\nContact: <sip:peer@127.0.0.1:5999>\r\nContent-Length: 0\r\n\r\n";
}

// A call we place that only rings is cancelled after Timer C; a peer that
// does not even answer the CANCEL leaves nothing behind 64*T1 later.
TEST_F(SipUaBounds, PlacedCallThatOnlyRingsIsCancelledThenGivenUp) {
  osip_message_t* invite = nullptr;
  ASSERT_EQ(eXosip_call_build_initial_invite(&invite, "sip:peer@127.0.0.1:5999", "sip:gw@127.0.0.1", nullptr, nullptr),
            0);
  int cid = eXosip_call_send_initial_invite(invite);
  ASSERT_GT(cid, 0);
  ASSERT_FALSE(sent.empty());
  std::string sent_invite = sent.front().text;
  ASSERT_EQ(sent_invite.rfind("INVITE ", 0), 0u);
  feed(response_to(sent_invite, 180, "ringing"));
  EXPECT_EQ(free_events(), std::vector<int>{EXOSIP_CALL_RINGING});
  sent.clear();

  run_for(std::chrono::duration_cast<std::chrono::milliseconds>(sipua::kTimerC) + 1s);
  int cancels = 0;
  for (const sipua_test::Sent& s : sent) cancels += s.text.rfind("CANCEL ", 0) == 0;
  EXPECT_GE(cancels, 1);
  EXPECT_EQ(sipua::stack_counts().calls, 1u);

  run_out_timers();
  std::vector<int> types = free_events();
  EXPECT_NE(std::find(types.begin(), types.end(), EXOSIP_CALL_NOANSWER), types.end());
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), EXOSIP_CALL_RELEASED);
  expect_empty();
}

// A 2xx to our INVITE from which no dialog can be made (no To tag, or a From
// without our tag) ends the call: it is released, nothing is left.
TEST_F(SipUaBounds, PlacedCallAnsweredWithoutUsableTagsEnds) {
  struct Case {
    const char* what;
    std::string (*mangle)(std::string);
  } cases[] = {
      {"no To tag", [](std::string r) { return r.replace(r.find(";tag=peer2xx"), 12, ""); }},
      {"no From tag", [](std::string r) {
         size_t at = r.find(";tag=", r.find("\r\nFrom:"));
         return r.replace(at, r.find("\r\n", at) - at, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    osip_message_t* invite = nullptr;
    ASSERT_EQ(eXosip_call_build_initial_invite(&invite, "sip:peer@127.0.0.1:5999", "sip:gw@127.0.0.1", nullptr, nullptr),
              0);
    ASSERT_GT(eXosip_call_send_initial_invite(invite), 0);
    ASSERT_FALSE(sent.empty());
    std::string sent_invite = sent.front().text;
    sent.clear();
    feed(c.mangle(response_to(sent_invite, 200, "peer2xx")));
    run_out_timers();
    std::vector<int> types = free_events();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), EXOSIP_CALL_RELEASED);
    expect_empty();
  }
}

// While nobody takes the events, requests from many sources fill the queue
// only up to its busy mark; past it they are refused at once.
TEST_F(SipUaBounds, EventsWaitingForTheApplicationAreBounded) {
  sipua::Limits l;
  l.per_source = 1000;
  l.new_work = 1000;
  sipua::set_limits(l);
  for (size_t i = 0; i < l.events_busy + 20; ++i) feed(request("MESSAGE", "q" + std::to_string(i)), "10.0.0.6");
  EXPECT_EQ(answers(), std::vector<int>(20, 503));
  EXPECT_EQ(free_events().size(), l.events_busy);
}

}  // namespace
