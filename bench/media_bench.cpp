// The per-packet paths of call media over real sockets, each beside a bare
// relay measured in the same run (the same datagram received and its bytes
// sent on, with no gateway logic):
//   - SIP to Skype, connected, PCMU: a datagram read from the channel's UDP
//     socket, handed to on_rtp_audio_recv, sent to the runtime's callback
//     connection (a Unix socket, drained by a thread);
//   - SIP to Skype, connected, PCMA: the same datagram queued in the channel's
//     frame queue, then taken by the voice host when Skype submits a packet
//     and sent to the runtime;
//   - Skype to SIP: a packet read from a Unix socket, submitted to the voice
//     host (SubmitRTPPacket), relayed to the SIP peer's UDP socket and read
//     there.
// The ratios to the bare relays and the heap allocations per packet (malloc,
// realloc, calloc and operator new, counted by wrapping them) are printed.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Velmora/Velmora.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "Velmora/voicehost/RTPLoopback.h"
#include "VoiceHost/multirtp/SkypeMultiRTPCallbackInterfaceClient.h"
#include "bench/CountAllocations.h"
#include "bench/RatioReporter.h"
#include "bench/RuntimeDrain.h"
#include "tests/unit/call/CallFakes.h"
#include "tests/unit/rtp_test_util.h"

namespace {

constexpr size_t kPacket = 172;  // a 20 ms G.711 packet: header and 160 bytes

// One connected call channel of a gateway over fakes of the legs, its SIP
// side on real sockets (no receive thread: the benchmark reads the channel's
// socket itself, as that thread does), its account's callback client
// connected to a runtime that drains it.
struct Call {
  CallLog log;
  FakeSipLeg sip_leg{log};
  FakeSkypeLeg skype_leg{log};
  Velmora gateway{sip_leg, skype_leg};
  S_Skype account;
  RuntimeDrain runtime;
  std::shared_ptr<Sid::SkypeMultiRTPCallbackInterfaceClient> client =
      std::make_shared<Sid::SkypeMultiRTPCallbackInterfaceClient>();
  UdpPeer sip_peer;
  S_User* user = nullptr;
  int sock = -1;  // the channel's socket
  bool ok = false;

  explicit Call(int rtpplaytype) {
    gwconfig.localip = "127.0.0.1";
    gwconfig.rtpplaytype = rtpplaytype;
    account.name = "bench";
    account.arg = &gateway;
    std::thread accept_one([this] { runtime.serve(); });
    const bool connected = client->Connect(runtime.key().c_str(), 1000);
    accept_one.join();
    account.cb.set(client);
    ChannelTableLock lock;
    users.clear();
    S_User& u = users["bench"];
    user = &u;
    u.userid = 1;
    u.status = CHAN_CONNECTED;
    u.calltype = CALL_SIP_TO_SKYPE;
    u.skype = &account;
    u.conversationid = 1;
    snprintf(u.audiocapture.acDstIP, sizeof u.audiocapture.acDstIP, "127.0.0.1");
    u.audiocapture.nsDstPort = sip_peer.port();
    if (gateway.Audio_capture_start(u) != 1) return;
    RTP_RECV_Str* receiver = nullptr;
    if (RTP_Recv_Create(&receiver, 0, &Velmora::on_rtp_audio_recv, &u, &gateway) != 0) return;
    sock = u.audiocapture.pSendRTP->sock;
    receiver->sock = sock;
    u.audioplayer.pRevRtp = receiver;
    u.audioplayer.channel = 0;
    ok = connected;
  }
  ~Call() {
    account.cb.reset();
    client->Disconnect();
    ChannelTableLock lock;
    RTP_Recv_Destroy(user->audioplayer.pRevRtp);
    gateway.Audio_capture_stop(&user->audiocapture);
    users.clear();
  }
};

// The datagram a SIP peer sends: an RTP header and 160 bytes of audio.
std::vector<unsigned char> sip_datagram(int pt) {
  std::vector<unsigned char> p(kPacket);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
  p[0] = 0x80;
  p[1] = static_cast<unsigned char>(pt);
  return p;
}

void report(benchmark::State& state, unsigned long allocs_before) {
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_packet"] =
      static_cast<double>(allocations() - allocs_before) / static_cast<double>(state.iterations());
}

// Reads one datagram of the channel's socket into `buf`, as the receive thread does.
int receive(int sock, char* buf) {
  return static_cast<int>(recvfrom(sock, buf, RTP_BUFFER_LEN, MSG_TRUNC, nullptr, nullptr));
}

// SIP to Skype, connected: PCMU goes out at once, PCMA through the frame
// queue, which the voice host empties when Skype submits its next packet.
void sip_to_skype(benchmark::State& state, int pt) {
  Call call(pt);
  if (!call.ok) {
    state.SkipWithError("cannot set up the call");
    return;
  }
  UdpPeer peer;
  const uint16_t channel = bound_port(call.sock);
  const std::vector<unsigned char> datagram = sip_datagram(pt);
  // The packet Skype submits, for PCMA; the call has no SIP sender for it to
  // relay to, so what is measured is the queued frame's way to Skype.
  RTPLoopback host(nullptr, &call.account);
  const std::vector<unsigned char> skype = sip_datagram(pt);
  SEBinary submitted(skype.data(), static_cast<unsigned>(skype.size()));
  RTP_SENDER_S* sender = call.user->audiocapture.pSendRTP;
  if (pt != RTP_PT_ULAW) {
    ChannelTableLock lock;
    call.user->audiocapture.pSendRTP = nullptr;
  }
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = allocations();
  for (auto _ : state) {
    peer.send_to(channel, datagram.data(), datagram.size());
    const int n = receive(call.sock, buf);
    {
      ChannelTableLock lock;
      Velmora::on_rtp_audio_recv(lock, call.user->audioplayer.pRevRtp, buf, n, call.user, &call.gateway);
    }
    if (pt != RTP_PT_ULAW) host.SubmitRTPPacket(0, submitted);
  }
  report(state, allocs);
  ChannelTableLock lock;
  call.user->audiocapture.pSendRTP = sender;
}

void BM_SipToSkype_PCMU(benchmark::State& state) { sip_to_skype(state, RTP_PT_ULAW); }
BENCHMARK(BM_SipToSkype_PCMU);

void BM_SipToSkype_PCMA(benchmark::State& state) { sip_to_skype(state, RTP_PT_ALAW); }
BENCHMARK(BM_SipToSkype_PCMA);

// The bare relay: the same datagram received and its bytes written to the runtime.
void BM_Bare_SipToSkype(benchmark::State& state) {
  RuntimeDrain runtime;
  const int out = runtime.connect_raw();
  UdpPeer peer, channel;
  const std::vector<unsigned char> datagram = sip_datagram(RTP_PT_ULAW);
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = allocations();
  for (auto _ : state) {
    peer.send_to(channel.port(), datagram.data(), datagram.size());
    const int n = receive(channel.fd(), buf);
    benchmark::DoNotOptimize(send(out, buf, static_cast<size_t>(n), MSG_NOSIGNAL));
  }
  report(state, allocs);
  close(out);
}
BENCHMARK(BM_Bare_SipToSkype);

// Skype to SIP: the runtime's packet read from its connection, submitted to
// the voice host, relayed to the SIP peer and read there.
void BM_SkypeToSip(benchmark::State& state) {
  Call call(RTP_PT_ULAW);
  if (!call.ok) {
    state.SkipWithError("cannot set up the call");
    return;
  }
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  RTPLoopback host(nullptr, &call.account);
  const std::vector<unsigned char> packet = sip_datagram(RTP_PT_ULAW);
  SEBinary submitted;
  submitted.resize(RTP_BUFFER_LEN);  // the server's message buffer, reused
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(pair[0], packet.data(), packet.size()));
    const ssize_t n = read(pair[1], buf, sizeof buf);
    submitted.set(buf, static_cast<unsigned>(n));
    host.SubmitRTPPacket(0, submitted);
    benchmark::DoNotOptimize(recv(call.sip_peer.fd(), buf, sizeof buf, 0));
  }
  report(state, allocs);
  close(pair[0]);
  close(pair[1]);
}
BENCHMARK(BM_SkypeToSip);

// The bare relay: the same bytes read from a Unix socket and sent to the SIP peer.
void BM_Bare_SkypeToSip(benchmark::State& state) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  UdpPeer out, sip_peer;
  const std::vector<unsigned char> packet = sip_datagram(RTP_PT_ULAW);
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(pair[0], packet.data(), packet.size()));
    const ssize_t n = read(pair[1], buf, sizeof buf);
    out.send_to(sip_peer.port(), buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(recv(sip_peer.fd(), buf, sizeof buf, 0));
  }
  report(state, allocs);
  close(pair[0]);
  close(pair[1]);
}
BENCHMARK(BM_Bare_SkypeToSip);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(argc, argv,
                         {{"BM_SipToSkype_PCMU", "BM_Bare_SipToSkype"},
                          {"BM_SipToSkype_PCMA", "BM_Bare_SipToSkype"},
                          {"BM_SkypeToSip", "BM_Bare_SkypeToSip"}});
}
