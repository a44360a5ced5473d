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

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Velmora/Velmora.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "Velmora/voicehost/RTPLoopback.h"
#include "VoiceHost/multirtp/SkypeMultiRTPCallbackInterfaceClient.h"
#include "tests/unit/call/CallFakes.h"

namespace {
std::atomic<unsigned long> g_allocs{0};
}

extern "C" {
void* __real_malloc(size_t);
void* __real_realloc(void*, size_t);
void* __real_calloc(size_t, size_t);
void* __wrap_malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(n);
}
void* __wrap_realloc(void* p, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, n);
}
void* __wrap_calloc(size_t n, size_t m) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, m);
}
}

// Replaced so that the standard library's allocations are counted too;
// storage comes from malloc, so free releases it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr size_t kPacket = 172;  // a 20 ms G.711 packet: header and 160 bytes

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
struct Udp {
  int fd;
  sockaddr_in addr{};
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~Udp() { close(fd); }
  void send_to(const sockaddr_in& to, const void* p, size_t n) const {
    sendto(fd, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

sockaddr_in address_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

// The runtime's end of the callback connection: accepts one connection under
// `key` and reads everything that comes.
struct Runtime {
  int listener = -1;
  int peer = -1;
  std::thread reader;
  std::string key = "/media-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + "/cb";

  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
  Runtime() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, key.data(), key.size());
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
  }
  void serve() {
    peer = accept(listener, nullptr, nullptr);
    reader = std::thread([this] {
      char buf[65536];
      while (read(peer, buf, sizeof buf) > 0) {
      }
    });
  }
  // A plain connection to it, for the bare relays.
  int connect_raw() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, key.data(), key.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    serve();
    return fd;
  }
  ~Runtime() {
    if (peer >= 0) shutdown(peer, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (peer >= 0) close(peer);
    close(listener);
  }
};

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
  Runtime runtime;
  std::shared_ptr<Sid::SkypeMultiRTPCallbackInterfaceClient> client =
      std::make_shared<Sid::SkypeMultiRTPCallbackInterfaceClient>();
  Udp sip_peer;
  S_User* user = nullptr;
  int sock = -1;  // the channel's socket
  bool ok = false;

  explicit Call(int rtpplaytype) {
    gwconfig.localip = "127.0.0.1";
    gwconfig.rtpplaytype = rtpplaytype;
    account.name = "bench";
    account.arg = &gateway;
    std::thread accept_one([this] { runtime.serve(); });
    const bool connected = client->Connect(runtime.key.c_str(), 1000);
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
    u.audiocapture.nsDstPort = ntohs(sip_peer.addr.sin_port);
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
      static_cast<double>(g_allocs.load() - allocs_before) / static_cast<double>(state.iterations());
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
  Udp peer;
  const sockaddr_in channel = address_of(call.sock);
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
  const unsigned long allocs = g_allocs.load();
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
  Runtime runtime;
  const int out = runtime.connect_raw();
  Udp peer, channel;
  const std::vector<unsigned char> datagram = sip_datagram(RTP_PT_ULAW);
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = g_allocs.load();
  for (auto _ : state) {
    peer.send_to(channel.addr, datagram.data(), datagram.size());
    const int n = receive(channel.fd, buf);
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
  const unsigned long allocs = g_allocs.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(pair[0], packet.data(), packet.size()));
    const ssize_t n = read(pair[1], buf, sizeof buf);
    submitted.set(buf, static_cast<unsigned>(n));
    host.SubmitRTPPacket(0, submitted);
    benchmark::DoNotOptimize(recv(call.sip_peer.fd, buf, sizeof buf, 0));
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
  Udp out, sip_peer;
  const std::vector<unsigned char> packet = sip_datagram(RTP_PT_ULAW);
  char buf[RTP_BUFFER_LEN];
  const unsigned long allocs = g_allocs.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(pair[0], packet.data(), packet.size()));
    const ssize_t n = read(pair[1], buf, sizeof buf);
    out.send_to(sip_peer.addr, buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(recv(sip_peer.fd, buf, sizeof buf, 0));
  }
  report(state, allocs);
  close(pair[0]);
  close(pair[1]);
}
BENCHMARK(BM_Bare_SkypeToSip);

// Keeps the per-packet (median) times so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto allocs = r.counters.find("allocs_per_packet");
      d_runs[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(),
                                          allocs != r.counters.end() ? allocs->second.value : 0.0};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* pairs[][2] = {{"BM_SipToSkype_PCMU", "BM_Bare_SipToSkype"},
                              {"BM_SipToSkype_PCMA", "BM_Bare_SipToSkype"},
                              {"BM_SkypeToSip", "BM_Bare_SkypeToSip"}};
    for (const auto& p : pairs) {
      auto a = d_runs.find(p[0]), b = d_runs.find(p[1]);
      if (a == d_runs.end() || b == d_runs.end() || b->second.real <= 0 || b->second.cpu <= 0) continue;
      printf("%-20s %6.0f ns real %6.0f ns CPU, %.2f allocations a packet; bare %6.0f ns real %6.0f ns CPU; "
             "ratio %.3f real %.3f CPU\n",
             p[0], a->second.real, a->second.cpu, a->second.allocs, b->second.real, b->second.cpu,
             a->second.real / b->second.real, a->second.cpu / b->second.cpu);
    }
  }

private:
  struct Figures {
    double real, cpu, allocs;
  };
  std::map<std::string, Figures> d_runs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
