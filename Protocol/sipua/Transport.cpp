// UDP transport: every datagram the stack sends goes through send_text, every
// datagram it receives through receive_datagram.

#include "Protocol/sipua/Transport.h"

#include "Protocol/sipua/Inbound.h"
#include "Velmora/registry/Trace.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace sipua {

// An IPv4 literal is tried first with inet_pton; only otherwise is getaddrinfo run, limited to
// IPv4. Only the address is taken from the lookup, and the port always comes from the argument.
static bool resolve(const std::string& host, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// When a sink is set it receives every message in place of the socket, even when no socket is
// open.
int send_text(Stack& s, const std::string& text, const std::string& host, int port) {
  if (text.empty() || host.empty() || port <= 0 || port > 65535) return OSIP_BADPARAMETER;
  if (s.sink) {
    s.sink(text, host, port);
    return OSIP_SUCCESS;
  }
  if (s.sock < 0) return OSIP_WRONG_STATE;
  sockaddr_in to{};
  if (!resolve(host, port, to)) {
    GW_TRACE("cannot resolve %s\n", host.c_str());
    return OSIP_UNKNOWN_HOST;
  }
  // MSG_DONTWAIT makes a full socket buffer fail the send instead of blocking, and a short write
  // counts as failure too.
  ssize_t n = sendto(s.sock, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n < 0 || static_cast<size_t>(n) != text.size()) {
    GW_TRACE("sendto %s:%d failed\n", host.c_str(), port);
    return OSIP_UNDEFINED_ERROR;
  }
  return OSIP_SUCCESS;
}

int send_message(Stack& s, osip_message_t* m, const std::string& host, int port) {
  std::string text = to_text(m);
  if (text.empty()) return OSIP_SYNTAXERROR;
  return send_text(s, text, host, port);
}

// The transaction's own stack is used when there is one, and the global stack otherwise. The
// return value is 0 or -1.
int osip_send_callback(osip_transaction_t* tr, osip_message_t* sip, char* host, int port, int) {
  Stack* s = tr ? stack_of(tr) : stack();
  if (!s || !sip) return -1;
  std::string dest = host ? host : "";
  int dport = port;
  char* rhost = nullptr;
  // For a response with no host given, the destination is computed from the response itself, and
  // the string it returns is freed here.
  if (MSG_IS_RESPONSE(sip) && dest.empty()) {
    osip_response_get_destination(sip, &rhost, &dport);
    if (rhost) {
      dest = rhost;
      osip_free(rhost);
    }
  }
  if (dport <= 0) dport = 5060;
  return send_message(*s, sip, dest, dport) == OSIP_SUCCESS ? 0 : -1;
}

void transport_loop(Stack& s) {
  // The buffer holds one byte more than kMaxDatagram. With MSG_TRUNC, recvfrom reports the real
  // length, so an oversized datagram shows up as n > kMaxDatagram and is dropped.
  std::vector<char> buf(kMaxDatagram + 1);
  while (!s.stopping) {
    pollfd p{s.sock, POLLIN, 0};
    // The 50 ms timeout makes stopping, process and the memory check run at least that often, even
    // without traffic.
    int ready = poll(&p, 1, 50);
    if (ready > 0 && (p.revents & (POLLNVAL | POLLERR)) && !(p.revents & POLLIN)) {
      usleep(50 * 1000);  // the socket went bad: keep the timers going, do not spin
      ready = 0;
    }
    bool give_back = false;
    {
      Lock l(s.mu);
      if (ready > 0 && (p.revents & POLLIN)) {
        // At most 64 datagrams are drained per wake-up, so a steady stream cannot hold off process
        // and the timers.
        for (int i = 0; i < 64; ++i) {
          sockaddr_in from{};
          socklen_t flen = sizeof from;
          ssize_t n = recvfrom(s.sock, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &flen);
          if (n < 0) break;
          if (static_cast<size_t>(n) > kMaxDatagram) {
            GW_TRACE("datagram of %zd bytes dropped\n", n);
            continue;
          }
          char ip[INET_ADDRSTRLEN] = {0};
          inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
          receive_datagram(s, buf.data(), static_cast<size_t>(n), ip, ntohs(from.sin_port));
        }
      }
      process(s);
      give_back = s.memory.due(s.now());
    }
    // The due check is made under the lock, but the return of memory happens after it is released.
    if (give_back) give_back_memory();  // not under the lock: the application goes on meanwhile
  }
}

// Callers hold s.mu, as both transport_loop and transport_receive do.
void receive_datagram(Stack& s, const char* data, size_t len, const std::string& ip, int port) {
  if (!data || len == 0 || len > kMaxDatagram) return;
  s.memory.received(s.now());
  size_t i = 0;
  while (i < len && (data[i] == '\r' || data[i] == '\n' || data[i] == ' ')) ++i;
  // A datagram of only CR, LF and spaces, such as "\r\n\r\n", still counts as received for memory
  // but is not parsed.
  if (i == len) return;  // keep-alive
  osip_event_t* evt = osip_parse(data, len);
  if (!evt) {
    GW_TRACE("unparsable datagram of %zu bytes from %s:%d dropped\n", len, ip.c_str(), port);
    return;
  }
  inbound(s, evt, ip, port);
  process(s);
}

// The sink is swapped under the stack mutex.
void transport_set_sink(SendSink sink) {
  Stack* s = stack();
  if (!s) return;
  Lock l(s->mu);
  s->sink = std::move(sink);
}

void transport_receive(const char* data, size_t len, const char* ip, int port) {
  Stack* s = stack();
  if (!s) return;
  Lock l(s->mu);
  // A missing source address becomes the loopback address.
  receive_datagram(*s, data, len, ip ? ip : "127.0.0.1", port);
}

}  // namespace sipua
