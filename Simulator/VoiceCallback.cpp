/*
 * Accepts the voice host's connections on the account's callback socket and decodes the
 * SendRTPPacket calls each one carries. start() binds the listener and starts an acceptor thread
 * in run(), which polls the listening socket and a wake descriptor. Each accepted connection gets
 * its own thread running serve(), and a later connection first ends the earlier one through
 * end_connection(). Each decoded packet goes to VoiceStats and then to the on_packet callback.
 * stop() raises m_stop, wakes the poll, joins the acceptor (which ends the live connection) and
 * only then closes the listener.
 */
#include "Simulator/VoiceCallback.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "VoiceHost/multirtp/BoundedReaders.h"
#include "VoiceHost/multirtp/MultiRTPMessages.h"
#include "VoiceHost/sid/protocol/BinServer.h"
#include "VoiceHost/transport/UnixSocket.h"

namespace velsim {


VoiceCallback::~VoiceCallback() { stop(); }

bool VoiceCallback::start(const std::string& account, std::string& error) {
  // The name depends only on the account, e.g. account "acct" gives
  // "/acct/multirtp_to_skypekit_key"; MakeSocketAddress fails when it does not fit a sockaddr_un.
  m_key = "/" + account + "/multirtp_to_skypekit_key";
  sockaddr_un addr;
  if (!Sid::MakeSocketAddress(m_key.c_str(), addr)) {
    error = "callback socket name too long: " + m_key;
    return false;
  }
  if (!m_listener.open(addr, 4, m_key, error)) return false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void VoiceCallback::stop() {
  m_stop = true;
  m_listener.wake();
  if (m_thread.joinable()) m_thread.join();
  m_listener.close();
}

void VoiceCallback::serve(StreamTransport& t) {
  using namespace Sid::Protocol;
  BinServer server(nullptr, &t, Sid::Field::M_SkypeMultiRTPCallbackInterface_fields);
  Sid::MultiRTP::LimitValueSizes(server);
  Sid::MultiRTP::MsgSendRTPPacketRequest rq;
  // On bad input the decoder's state is reset and the stream is advanced to the next MSG_START
  // byte; the returned flag is false when the stream ended while skipping, which ends serve().
  auto skip = [&](const char* what) {
    ++m_bad;
    server.resync_decode(nullptr);
    size_t skipped = 0;
    bool more = t.skip_to(MSG_START, skipped);
    m_log.printf("VOICE", "callback: %s, %zu bytes skipped to the next message", what, skipped);
    return more;
  };
  for (;;) {
    unsigned char first = 0;
    if (!t.peek(first)) return;
    if (first != MSG_START) {
      if (!skip("bytes that do not start a message")) return;
      continue;
    }
    Command cmd = CMD_RESERVED;
    if (server.rd_command(nullptr, cmd) != OK) return;
    if (cmd != CMD_XCALL) {
      if (!skip("not a call")) return;
      continue;
    }
    unsigned module = 0, method = 0, rid = 0;
    if (server.rd_call(nullptr, module, method, rid) != OK) {
      if (t.ended() || !skip("undecodable call header")) return;
      continue;
    }
    if (method != Sid::MultiRTP::METHOD_SendRTPPacket) {
      m_log.printf("VOICE", "callback: unexpected call module %u method %u rid %u", module, method, rid);
      // Parameters of an unexpected call are skipped so the next message can be read; only when
      // that skip fails is the stream resynchronised or, at its end, left.
      if (server.sk_parms(nullptr) != OK && (t.ended() || !skip("undecodable parameters"))) return;
      continue;
    }
    if (server.rd_parms(nullptr, &rq, Sid::MultiRTP::D_SendRTPPacketRequest) != OK) {
      if (t.ended() || !skip("undecodable SendRTPPacket")) return;
      continue;
    }
    ++m_calls;
    const auto* rtp = reinterpret_cast<const uint8_t*>(rq.data.data());
    m_stats.received(rq.channel_id, rtp, rq.data.size());
    if (m_on_packet) m_on_packet(rq.channel_id, rtp, rq.data.size());
  }
}

void VoiceCallback::end_connection() {
  if (m_conn) m_conn->terminate();
  if (m_conn_thread.joinable()) m_conn_thread.join();
  m_conn.reset();
}

void VoiceCallback::run() {
  while (!m_stop) {
    pollfd p[2] = {{m_listener.listen_fd(), POLLIN, 0}, {m_listener.wake_fd(), POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake descriptor is checked before the listening one, so a stop() wins over a pending
    // connection.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = m_listener.accept();
    if (fd < 0) continue;
    if (m_conn) {
      m_log.write("VOICE", "callback: a new connection replaces the old one");
      // The old connection is terminated and its thread joined before the new one starts, so at
      // most one serve() thread runs at a time and m_conn is not replaced while in use.
      end_connection();
    }
    m_conn = std::make_unique<FdTransport>(fd);
    m_log.printf("VOICE", "callback: voice host connected at %s", m_key.c_str());
    m_conn_thread = std::thread([this, t = m_conn.get()] {
      serve(*t);
      m_log.printf("VOICE", "callback: voice host disconnected after %llu calls",
                   static_cast<unsigned long long>(m_calls));
    });
  }
  end_connection();
}

}  // namespace velsim
