// Per-packet cost of the voice interface: one SubmitRTPPacket call decoded,
// dispatched to the gateway's voice host and relayed to the call's SIP peer
// (a connected SIP caller's call with PCMU, its RTP sender sending on
// loopback), and one SendRTPPacket call sent on a real socket, each beside a
// baseline (copying the bytes; a bare send of the same bytes). The media
// paths end to end, against bare relays, are in media_bench.cpp.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Velmora/Velmora.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "VoiceHost/multirtp/SkypeMultiRTPCallbackInterfaceClient.h"
#include "VoiceHost/multirtp/SkypeMultiRTPInterfaceServer.h"
#include "VoiceHost/transport/AVTransport.h"
#include "bench/RuntimeDrain.h"
#include "tests/unit/call/CallFakes.h"
#include "tests/unit/rtp_test_util.h"

namespace {

// Serves the same encoded call again and again, as if the runtime kept sending it.
class RepeatTransport : public Sid::AVTransport {
public:
  explicit RepeatTransport(std::vector<unsigned char> msg) : d_msg(std::move(msg)) {}
  bool Connect(const char*, bool, int) override { return true; }
  void Disconnect() override {}
  bool WriteStart() override { return true; }
  bool Write(const void*, size_t) override { return true; }
  bool WriteComplete() override { return true; }
  bool ReadStart() override { return true; }
  bool Read(void* buf, size_t count) override {
    auto* out = static_cast<unsigned char*>(buf);
    while (count) {
      size_t n = std::min(count, d_msg.size() - d_pos);
      memcpy(out, d_msg.data() + d_pos, n);
      out += n;
      count -= n;
      d_pos = (d_pos + n) % d_msg.size();
    }
    return true;
  }
  bool ReadComplete() override { return true; }

private:
  std::vector<unsigned char> d_msg;
  size_t d_pos = 0;
};

std::vector<unsigned char> submit_call() {
  std::vector<unsigned char> m = {0x5A, 0x52, 0x00, 0x28, 0xAC, 0x02, 0x69, 0x01, 0x02, 0x42, 0x02, 0xAC, 0x01};
  for (int i = 0; i < 172; ++i) m.push_back(static_cast<unsigned char>(i));
  m.push_back(0x7A);
  return m;
}

void BM_SubmitRTPPacketDecode(benchmark::State& state) {
  static S_Skype account;
  account.name = "bench";
  // The call on voice channel 1 that the packets belong to.
  CallLog log;
  FakeSipLeg sip_leg(log);
  FakeSkypeLeg skype_leg(log);
  Velmora gateway(sip_leg, skype_leg);
  account.arg = &gateway;
  UdpPeer peer;  // nobody reads it: what overflows is dropped
  gwconfig.localip = "127.0.0.1";
  gwconfig.rtpplaytype = 0;
  {
    ChannelTableLock lock;
    S_User& u = users["bench"];
    u.status = CHAN_CONNECTED;
    u.calltype = CALL_SIP_TO_SKYPE;
    u.skype = &account;
    u.conversationid = 1;
    u.audioplayer.channel = 1;
    snprintf(u.audiocapture.acDstIP, sizeof u.audiocapture.acDstIP, "127.0.0.1");
    u.audiocapture.nsDstPort = peer.port();
    if (gateway.Audio_capture_start(u) != 1) state.SkipWithError("no RTP sender");
  }
  Sid::SkypeMultiRTPCallbackInterfaceClient callback;
  Sid::SkypeMultiRTPInterfaceServer server(std::make_unique<RepeatTransport>(submit_call()));
  auto impl = Sid::SkypeMultiRTPInterfaceGet(&callback, &account);
  server.set_if(impl.get());
  server.Connect("bench", 0);
  for (auto _ : state) {
    if (server.ProcessCommands() != 0) state.SkipWithError("decode failed");
  }
  server.set_if(nullptr);
  state.SetItemsProcessed(state.iterations());
  ChannelTableLock lock;
  state.counters["relayed"] = static_cast<double>(users["bench"].audiocapture.pSendRTP
                                                      ? users["bench"].audiocapture.pSendRTP->stats.sent_packet
                                                      : 0);
  gateway.Audio_capture_stop(&users["bench"].audiocapture);
  users.clear();
  account.arg = nullptr;
}
BENCHMARK(BM_SubmitRTPPacketDecode);

void BM_BaselineCopy(benchmark::State& state) {
  auto msg = submit_call();
  std::vector<unsigned char> out(msg.size());
  for (auto _ : state) {
    memcpy(out.data(), msg.data(), msg.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineCopy);

void BM_SendRTPPacket(benchmark::State& state) {
  RuntimeDrain drain;
  Sid::SkypeMultiRTPCallbackInterfaceClient client;
  if (!client.Connect(drain.key().c_str(), 500)) {
    state.SkipWithError("no connection");
    return;
  }
  drain.serve();
  SEBinary packet;
  packet.resize(172);
  for (auto _ : state) client.SendRTPPacket(0, packet);
  client.Disconnect();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRTPPacket);

void BM_BaselineSend(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread t([&] {
    char buf[65536];
    while (read(sv[1], buf, sizeof buf) > 0) {
    }
  });
  std::vector<char> msg(185, 'x');
  for (auto _ : state) send(sv[0], msg.data(), msg.size(), MSG_NOSIGNAL);
  shutdown(sv[0], SHUT_RDWR);
  t.join();
  close(sv[0]);
  close(sv[1]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineSend);

}  // namespace

BENCHMARK_MAIN();
