// The baseline of the call load benchmark: the gateway's place in the chain
// SIP peer -> gateway -> Skype runtime -> gateway -> SIP peer taken by a bare
// relay. It logs a runtime simulator's account in with the client library,
// places N calls to echoing parties, serves the runtime's voice interface
// and moves every packet between a UDP socket per call and the call's voice
// channel as it is, with no call logic at all.
//
//   bare_relay [--calls N] [--seconds S] [--port P]
//
// Prints "channel C port P" for each call once its voice flows, then "ready";
// the caller streams RTP to those ports and measures what comes back. Ends
// after S seconds (default 30), or when standard input closes.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VoiceHost/multirtp/SkypeMultiRTPCallbackInterfaceClient.h"
#include "VoiceHost/multirtp/SkypeMultiRTPInterfaceServer.h"
#include "tests/system/SimProcess.h"
#include "tests/system/clientruntime/SessionFixture.h"

namespace {

constexpr const char* kAccount = "bare";

// One call's UDP side: the socket the peer sends to, and the peer's address
// once its first packet came.
struct UdpLeg {
  int sock = -1;
  uint16_t port = 0;
  sockaddr_in peer{};
  bool have_peer = false;
};

class BareVoiceHost : public Sid::SkypeMultiRTPInterface {
public:
  explicit BareVoiceHost(Sid::SkypeMultiRTPCallbackInterface* callback) : m_callback(callback) {}

  int GetVersion(String& version) override {
    version = "bare relay";
    return 1;
  }
  int GetLastError() override { return 0; }
  int Init() override { return 1; }
  int Uninit() override { return 1; }
  int CreateChannel(unsigned, unsigned, int& channel) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    channel = m_next++;
    UdpLeg& leg = m_legs[channel];
    leg.sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(leg.sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(leg.sock, reinterpret_cast<sockaddr*>(&addr), &len);
    leg.port = ntohs(addr.sin_port);
    return 1;
  }
  int DeleteChannel(int) override { return 1; }
  int ChangeConversationId(int, unsigned, unsigned) override { return 1; }
  int GetCodec(unsigned id, Codec& codec) override {
    if (id != 0) return 0;
    codec.Name = "PCMU";
    codec.PayloadType = 0;
    codec.Freq = 8000;
    codec.Channels = 1;
    codec.SupportedPacketSizes = {20, 20, 20, 20, 20, 0};
    codec.DefaultPacketSize = 20;
    codec.MinBitrate = codec.MaxBitrate = 64000;
    codec.MaxDesiredPacketLoss = 1;
    return 1;
  }
  int GetCodecCount(unsigned& count) override {
    count = 1;
    return 1;
  }
  int SetSendCodec(int, const String&, int, int, int) override { return 1; }
  void InformSendPacketLoss(int, unsigned, unsigned, unsigned, unsigned) override {}
  int StartPlayback(int) override { return 1; }
  int StopPlayback(int) override { return 1; }
  int StartRecording(int channel) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording.push_back(channel);
    return 1;
  }
  int StopRecording(int) override { return 1; }
  void SubmitRTPPacket(int channel, const Binary& data) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_legs.find(channel);
    if (it == m_legs.end() || !it->second.have_peer) return;
    sendto(it->second.sock, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&it->second.peer),
           sizeof it->second.peer);
  }
  int SendDTMF(int, int, int) override { return 1; }
  int SetOutputAmplification(int, int) override { return 1; }
  int CustomCommand(const String&, String& result) override {
    result = "OK";
    return 1;
  }

  // The channels that are recording, with their UDP ports.
  std::vector<std::pair<int, uint16_t>> recording() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<int, uint16_t>> out;
    for (int channel : m_recording) out.emplace_back(channel, m_legs[channel].port);
    return out;
  }

  // Moves what the peer sends to the runtime, until `stop`.
  void relay_udp(const std::atomic<bool>& stop) {
    std::vector<char> buffer(2048);
    while (!stop) {
      std::vector<pollfd> fds;
      std::vector<int> channels;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [channel, leg] : m_legs) {
          fds.push_back(pollfd{leg.sock, POLLIN, 0});
          channels.push_back(channel);
        }
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          UdpLeg& leg = m_legs[channels[i]];
          leg.peer = from;
          leg.have_peer = true;
        }
        m_callback->SendRTPPacket(channels[i], Binary(buffer.data(), static_cast<size_t>(n)));
      }
    }
  }

private:
  Sid::SkypeMultiRTPCallbackInterface* m_callback;
  std::mutex m_mutex;
  int m_next = 0;
  std::map<int, UdpLeg> m_legs;
  std::vector<int> m_recording;
};

std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

// The simulator's voice client reaches the host through these.
namespace Sid {
std::unique_ptr<SkypeMultiRTPInterface> SkypeMultiRTPInterfaceGet(SkypeMultiRTPCallbackInterface* callback, void*) {
  return std::make_unique<BareVoiceHost>(callback);
}
void SkypeMultiRTPInterfaceRelease(std::unique_ptr<SkypeMultiRTPInterface> impl) { impl.reset(); }
}  // namespace Sid

int main(int argc, char** argv) {
  const int calls = atoi(arg(argc, argv, "--calls", "8").c_str());
  const int seconds = atoi(arg(argc, argv, "--seconds", "30").c_str());
  const int port = atoi(arg(argc, argv, "--port", "8962").c_str());
  if (calls <= 0) {
    fprintf(stderr, "usage: bare_relay [--calls N] [--seconds S] [--port P]\n");
    return 2;
  }

  simtest::TempDir dir("bare-relay");
  simtest::SimProcess sim(dir.path(), kAccount, port,
                          "password = bare\nlogin_delay_ms = 10\nanswer_delay_ms = 200\necho = yes\nanalysis = light\n");
  if (!sim.ready()) {
    fprintf(stderr, "bare_relay: the simulator did not start\n");
    return 1;
  }

  // The voice interface, served on a thread of its own as the gateway's is.
  auto server = std::make_shared<Sid::SkypeMultiRTPInterfaceServer>();
  auto client = std::make_shared<Sid::SkypeMultiRTPCallbackInterfaceClient>();
  auto host = std::make_unique<BareVoiceHost>(client.get());
  server->set_if(host.get());
  std::atomic<bool> stop{false};
  std::thread voice([&] {
    server->Connect("/bare/multirtp_from_skypekit_key", 0);
    client->Connect("/bare/multirtp_to_skypekit_key", 500);
    while (!stop && server->ProcessCommands() == 0) {
    }
  });
  std::thread udp([&] { host->relay_udp(stop); });

  simtest::Client session;
  if (!session.connect(sim) || !session.login(kAccount, "bare")) {
    fprintf(stderr, "bare_relay: no login\n");
    return 1;
  }
  std::vector<simtest::Call> open(static_cast<size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    if (!simtest::open_call(session, "echo" + std::to_string(i), open[static_cast<size_t>(i)]) ||
        !open[static_cast<size_t>(i)].remote->Ring("", false, 0, 0, false, "")) {
      fprintf(stderr, "bare_relay: call %d not placed\n", i);
      return 1;
    }
  }
  for (int waited = 0; static_cast<int>(host->recording().size()) < calls && waited < 200; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto channels = host->recording();
  for (auto [channel, udp_port] : channels) printf("channel %d port %u\n", channel, udp_port);
  printf("ready\n");
  fflush(stdout);

  // Until the time is up or the caller closes our input.
  std::thread watch([&] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    stop = true;
  });
  watch.detach();
  for (int i = 0; i < seconds * 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  server->Disconnect();
  client->Disconnect();
  voice.join();
  udp.join();
  sim.kill_now();
  return static_cast<int>(channels.size()) == calls ? 0 : 1;
}
