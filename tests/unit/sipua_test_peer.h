#ifndef VELMORA_TESTS_SIPUA_TEST_PEER_H
#define VELMORA_TESTS_SIPUA_TEST_PEER_H

// A peer for the SIP user agent's unit tests: the stack's datagrams are caught
// in a sink instead of a socket, and requests are fed to its receive path as
// if they came from an address.

#include "Protocol/sipua/SipUa.h"
#include "Protocol/sipua/Transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sipua_test {

struct Sent {
  std::string text, host;
  int port;
};

inline const std::string kSdp =
    "v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

inline std::string request(const std::string& method, const std::string& callid, const std::string& totag = "",
                           int cseq = 1, const std::string& body = "") {
  std::string m = method + " sip:gw@127.0.0.1:5060 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK" + callid + std::to_string(cseq) + method + "\r\n"
                  "From: <sip:peer@127.0.0.1>;tag=p1\r\n"
                  "To: <sip:gw@127.0.0.1>" + (totag.empty() ? "" : ";tag=" + totag) + "\r\n"
                  "Call-ID: " + callid + "\r\n"
                  "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                  "Contact: <sip:peer@127.0.0.1:5999>\r\n"
                  "Max-Forwards: 70\r\n";
  if (!body.empty()) m += "Content-Type: application/sdp\r\n";
  m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return m;
}

// The value of a header in a message text, "" when absent.
inline std::string header(const std::string& text, const std::string& name) {
  std::string key = "\r\n" + name + ": ";
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return text.substr(at, text.find("\r\n", at) - at);
}

// The To tag of a response text.
inline std::string to_tag_of(const std::string& text) {
  std::string to = header(text, "To");
  size_t at = to.find(";tag=");
  return at == std::string::npos ? std::string() : to.substr(at + 5);
}

class SipUaPeer : public ::testing::Test {
 protected:
  std::vector<Sent> sent;

  void SetUp() override {
    ASSERT_EQ(eXosip_init(), 0);
    sipua::transport_set_sink([this](const std::string& t, const std::string& h, int p) { sent.push_back({t, h, p}); });
  }
  void TearDown() override { eXosip_quit(); }

  void feed(const std::string& datagram, const char* from = "127.0.0.1") {
    sipua::transport_receive(datagram.data(), datagram.size(), from, 5999);
  }

  // Status codes of the responses sent since the last call.
  std::vector<int> answers() {
    std::vector<int> codes;
    for (const Sent& s : sent)
      if (s.text.rfind("SIP/2.0 ", 0) == 0) codes.push_back(std::stoi(s.text.substr(8, 3)));
    sent.clear();
    return codes;
  }
};

}  // namespace sipua_test

#endif
