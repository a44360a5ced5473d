// The SIP user agent's receive path and its own answers, with the transport's
// datagrams captured in a sink instead of a socket; and the digest arithmetic.

#include "Protocol/sipua/DigestAuth.h"
#include "tests/unit/sipua_test_peer.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using sipua_test::header;
using sipua_test::kSdp;
using sipua_test::request;
using sipua_test::Sent;
using SipUa = sipua_test::SipUaPeer;

TEST(Digest, MatchesTheWorkedExampleOfRfc2617) {
  EXPECT_EQ(sipua::digest_response("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                   "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth"),
            "6629fae49393a05397450978507c4ef1");
}

// A request event freed without an answer gets the stack's own answer; a
// request that needs no application gets its answer at once, without event.
TEST_F(SipUa, UnansweredRequestsGetTheStacksAnswer) {
  struct Case {
    std::string datagram;
    int event;               // -1: none expected
    std::vector<int> first;  // answers when it arrives
    std::vector<int> freed;  // answers when its event is freed
  } cases[] = {
      {request("INVITE", "c1", "", 1, kSdp), EXOSIP_CALL_INVITE, {100}, {480}},
      {request("MESSAGE", "c2"), EXOSIP_MESSAGE_NEW, {}, {200}},
      {request("OPTIONS", "c3"), EXOSIP_MESSAGE_NEW, {}, {200}},
      {request("BYE", "c4"), -1, {481}, {}},
      {request("INFO", "c5", "nosuchdialog"), -1, {481}, {}},
      {request("REFER", "c6"), -1, {501}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram.substr(0, c.datagram.find(' ')));
    feed(c.datagram);
    EXPECT_EQ(answers(), c.first);
    eXosip_event_t* e = eXosip_event_wait(0, 0);
    if (c.event < 0) {
      EXPECT_EQ(e, nullptr);
      eXosip_event_free(e);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, c.event);
    eXosip_event_free(e);
    EXPECT_EQ(answers(), c.freed);
  }
}

TEST_F(SipUa, RetransmittedRequestsReachTheApplicationOnce) {
  std::string invite = request("INVITE", "r1", "", 1, kSdp);
  feed(invite);
  feed(invite);
  feed(invite);
  EXPECT_EQ(answers(), (std::vector<int>{100, 100, 100}));  // the transaction repeats its last answer
  eXosip_event_t* e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(eXosip_event_wait(0, 0), nullptr);
  ASSERT_EQ(eXosip_call_send_answer(e->tid, 486, nullptr), 0);
  eXosip_event_free(e);  // answered: nothing more
  EXPECT_EQ(answers(), (std::vector<int>{486}));
  feed(invite);
  EXPECT_EQ(answers(), (std::vector<int>{486}));
}

// A re-INVITE nobody handles is answered with the SDP last sent, so the call stays up.
TEST_F(SipUa, UnhandledReinviteKeepsTheSession) {
  feed(request("INVITE", "d1", "", 1, kSdp));
  eXosip_event_t* e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  osip_message_t* ok = nullptr;
  ASSERT_EQ(eXosip_call_build_answer(e->tid, 200, &ok), 0);
  const std::string mine = "v=0\r\no=gw 7 7 IN IP4 127.0.0.1\r\ns=gw\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 10002 RTP/AVP 8\r\n";
  osip_message_set_body(ok, mine.c_str(), mine.size());
  osip_message_set_content_type(ok, "application/sdp");
  ASSERT_EQ(eXosip_call_send_answer(e->tid, 200, ok), 0);
  eXosip_event_free(e);
  std::string sent200;
  for (const sipua_test::Sent& s : sent)
    if (s.text.rfind("SIP/2.0 200", 0) == 0) sent200 = s.text;
  sent.clear();
  size_t tagpos = sent200.find(";tag=", sent200.find("\r\nTo:"));
  ASSERT_NE(tagpos, std::string::npos);
  std::string tag = sent200.substr(tagpos + 5, sent200.find("\r\n", tagpos) - tagpos - 5);
  feed(request("ACK", "d1", tag, 1));
  e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, EXOSIP_CALL_ACK);
  eXosip_event_free(e);
  feed(request("INVITE", "d1", tag, 2, kSdp));
  e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, EXOSIP_CALL_REINVITE);
  sent.clear();
  eXosip_event_free(e);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text.rfind("SIP/2.0 200", 0), 0u);
  EXPECT_NE(sent[0].text.find("m=audio 10002 RTP/AVP 8"), std::string::npos);
  // An old CSeq in the dialog is refused.
  sent.clear();
  feed(request("INFO", "d1", tag, 1));
  EXPECT_EQ(answers(), (std::vector<int>{500}));
}

// A CANCEL whose 200 cannot be sent (its Via names no usable port) ends its
// transaction at once; the INVITE it cancels is still answered 487.
TEST_F(SipUa, CancelWhoseAnswerCannotBeSentStillEndsItsInvite) {
  std::string invite = request("INVITE", "k1", "", 1, kSdp);
  feed(invite);
  eXosip_event_t* e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(eXosip_call_send_answer(e->tid, 180, nullptr), 0);
  sent.clear();
  std::string cancel = request("CANCEL", "k1");
  cancel.replace(cancel.find("branch=z9hG4bKk11CANCEL"), 23, "branch=z9hG4bKk11INVITE");
  cancel.replace(cancel.find("127.0.0.1:5999;"), 15, "127.0.0.1:195099;");
  feed(cancel, "127.0.0.2");
  EXPECT_EQ(answers(), std::vector<int>{487});
  eXosip_event_free(e);
  e = eXosip_event_wait(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, EXOSIP_CALL_CANCELLED);
  eXosip_event_free(e);
}

// The peer's SDP as the application reads it: bodies whose line ends
// libosip2's SDP parser would read past (a last line ending in a lone CR, an
// m= line without formats ending the body with a lone LF) are read safely,
// lines ending in LF alone are read as well as CRLF ones, and a body with a
// NUL is no SDP.
TEST_F(SipUa, PeerSdpIsReadSafely) {
  struct Case {
    std::string body;
    bool sdp;
    const char* port;  // of the audio stream, where there is one
  } cases[] = {
      {kSdp, true, "4000"},
      {"v=0\no=r 1 1 N 4 1\nt=0 0\nm=o : >\r", true, nullptr},
      {"v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r", true, "4000"},
      {"v=0\no=a 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 4002 RTP/AVP\n", true, nullptr},
      {"v=0\no=a 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 4004 RTP/AVP 8\n", true, "4004"},
      {"v=0\ro=a 1 1 IN IP4 127.0.0.1\rs=-\rc=IN IP4 127.0.0.1\rt=0 0\rm=audio 4006 RTP/AVP 8\r", true, "4006"},
      {std::string("v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\n") + '\0' + "m=audio 4000 RTP/AVP 0\r\n", false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    feed(request("INVITE", "sdp" + std::to_string(n++), "", 1, c.body));
    eXosip_event_t* e = eXosip_event_wait(0, 0);
    ASSERT_NE(e, nullptr);
    sdp_message_t* sdp = eXosip_get_remote_sdp_from_tid(e->tid);
    EXPECT_EQ(sdp != nullptr, c.sdp);
    sdp_media_t* audio = eXosip_get_audio_media(sdp);
    if (c.port) {
      ASSERT_NE(audio, nullptr);
      EXPECT_STREQ(audio->m_port, c.port);
    }
    if (sdp) sdp_message_free(sdp);
    eXosip_event_free(e);
  }
}

// A CSeq number is below 2**31; a larger one makes the message invalid, on a
// 32-bit build as on a 64-bit one (where `long` has room for the larger ones).
TEST_F(SipUa, CSeqNumbersPast31BitsAreRefused) {
  struct Case {
    const char* cseq;
    bool reaches_application;
  } cases[] = {
      {"2147483647", true},
      {"2147483648", false},
      {"4294967297", false},  // 2**32 + 1: 1 once cut to 32 bits
      {"21474836470", false},
      {"18446744073709551617", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cseq);
    std::string m = request("MESSAGE", "big" + std::to_string(n++));
    const std::string line = "CSeq: 1 MESSAGE";
    m.replace(m.find(line), line.size(), std::string("CSeq: ") + c.cseq + " MESSAGE");
    feed(m);
    eXosip_event_t* e = eXosip_event_wait(0, 0);
    EXPECT_EQ(e != nullptr, c.reaches_application);
    eXosip_event_free(e);
    sent.clear();
  }
}

// The answer to a request the stack sent: status line, then the request's
// Via, From, To, Call-ID and CSeq, then `extra` header lines.
std::string answer_to(const std::string& request, int code, const std::string& extra) {
  std::string m = "SIP/2.0 " + std::to_string(code) + " OK\r\n";
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) m += std::string(name) + ": " + header(request, name) + "\r\n";
  return m + extra + "Content-Length: 0\r\n\r\n";
}

// A registration is refreshed once three quarters of what the registrar
// granted have passed, at the soonest after a second; a long grant (days,
// up to the largest Expires) is never cut short, on 32-bit builds either,
// where milliseconds of more than 24 days do not fit a long.
TEST_F(SipUa, RegistrationsAreRefreshedAfterThreeQuartersOfTheGrant) {
  struct Case {
    const char* expires;
    bool refreshed_after_a_second;
  } cases[] = {{"1", true}, {"60", false}, {"1000000", false}, {"2147483647", false}};
  std::vector<std::string> users;
  for (const Case& c : cases) {
    const std::string user = std::string("u") + c.expires;
    const std::string from = "sip:" + user + "@127.0.0.1";
    osip_message_t* reg = nullptr;
    int rid = eXosip_register_build_initial_register(from.c_str(), "sip:127.0.0.1:5999", nullptr, 3600, &reg);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(eXosip_register_send_register(rid, reg), 0);
    ASSERT_EQ(sent.size(), 1u);
    feed(answer_to(sent[0].text, 200, std::string("Expires: ") + c.expires + "\r\n"));
    sent.clear();
    eXosip_event_t* e = eXosip_event_wait(0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, EXOSIP_REGISTRATION_SUCCESS) << c.expires;
    eXosip_event_free(e);
    users.push_back(user);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  eXosip_automatic_refresh();
  for (size_t i = 0; i < users.size(); ++i) {
    bool refreshed = false;
    for (const Sent& m : sent)
      if (m.text.rfind("REGISTER ", 0) == 0 && m.text.find("<sip:" + users[i] + "@") != std::string::npos)
        refreshed = true;
    EXPECT_EQ(refreshed, cases[i].refreshed_after_a_second) << "Expires: " << cases[i].expires;
  }
}

TEST_F(SipUa, OperationsOnUnknownIdsFail) {
  osip_message_t* m = nullptr;
  EXPECT_LT(eXosip_call_build_answer(42, 200, &m), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_LT(eXosip_call_build_ack(42, &m), 0);
  EXPECT_LT(eXosip_call_build_info(42, &m), 0);
  EXPECT_LT(eXosip_register_build_register(42, 60, &m), 0);
  EXPECT_LT(eXosip_call_terminate(42, 42), 0);
  EXPECT_LT(eXosip_call_send_answer(42, 200, nullptr), 0);
  EXPECT_EQ(eXosip_get_remote_sdp_from_tid(42), nullptr);
  EXPECT_EQ(eXosip_get_audio_media(nullptr), nullptr);
  EXPECT_LT(eXosip_add_authentication_info("a", "a", "p", "sha-256", nullptr), 0);
}

}  // namespace
