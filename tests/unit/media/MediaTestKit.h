#ifndef VELMORA_TESTS_UNIT_MEDIA_MEDIATESTKIT_H
#define VELMORA_TESTS_UNIT_MEDIA_MEDIATESTKIT_H

// A fixture for the calls' media over real sockets: a gateway whose call
// control acts on recording fakes, channel records with their real RTP
// endpoints served by the real receive thread (and its supervision), a SIP
// peer on a UDP socket of 127.0.0.1, and the Skype runtime's end of the
// account's voice callback connection, which keeps every packet it gets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Velmora/Velmora.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "Velmora/voicehost/RTPLoopback.h"
#include "VoiceHost/multirtp/SkypeMultiRTPCallbackInterfaceClient.h"
#include "tests/unit/call/CallFakes.h"
#include "tests/unit/rtp_test_util.h"
#include "tests/unit/voicehost/RuntimePeer.h"

namespace mediatest {

using Bytes = std::vector<unsigned char>;

constexpr int kEventPt = 101;

// An RTP packet as a SIP peer or the runtime sends it.
inline Bytes rtp(int pt, uint16_t seq, const Bytes& payload, uint32_t ts = 0) {
  Bytes p(12, 0);
  p[0] = 0x80;
  p[1] = static_cast<unsigned char>(pt);
  p[2] = static_cast<unsigned char>(seq >> 8);
  p[3] = static_cast<unsigned char>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
  p[8] = 0x12;  // an SSRC of the sender's own
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// An RFC 2833 event packet: event, end bit, volume, duration.
inline Bytes event_packet(int event, bool end, uint16_t seq = 0) {
  return rtp(kEventPt, seq, Bytes{static_cast<unsigned char>(event), static_cast<unsigned char>(end ? 0x8A : 0x0A), 0, 160});
}

// `n` bytes of audio that tell packets apart.
inline Bytes audio(size_t n, unsigned char seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i);
  return b;
}

inline Bytes payload_of(const Bytes& packet) { return Bytes(packet.begin() + 12, packet.end()); }

inline Bytes slice(const unsigned char* data, size_t from, size_t n) { return Bytes(data + from, data + from + n); }

class MediaTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::internal::CaptureStdout();  // the voice interface's connection messages
    saved_config = gwconfig;
    gwconfig.localip = "127.0.0.1";
    gwconfig.rtpplaytype = 0;
    gwconfig.language = "English";
    gwconfig.dtmflen = 800;  // "DtmfLength" 100
    gwconfig.warninginterval = 20;
    gwconfig.warningtimes = 3;
    gwconfig.defaultaudioport = 10000;
    ASSERT_TRUE(RTP_Recv_Thread_Wait_Stopped(3000)) << "a receive thread of an earlier test still runs";
    {
      ChannelTableLock lock;
      users.clear();
    }
    clear_queues();
    account.name = vhtest::unique_account("media");
    account.arg = &gateway;
    runtime = std::make_unique<vhtest::RuntimePeer>(account.name);
    client = std::make_shared<Sid::SkypeMultiRTPCallbackInterfaceClient>();
    ASSERT_TRUE(client->Connect(vhtest::callback_key(account.name).c_str(), 2000));
    account.cb.set(client);
    RTP_Recv_Set_Supervisor(&gateway.audio().supervisor());
  }

  void TearDown() override {
    {
      ChannelTableLock lock;
      for (auto& entry : users) {
        gateway.Audio_play_stop(&entry.second.audioplayer);
        gateway.Audio_capture_stop(&entry.second.audiocapture);
      }
      users.clear();
    }
    EXPECT_TRUE(RTP_Recv_Thread_Wait_Stopped(3000));
    RTP_Recv_Set_Supervisor(nullptr);
    account.cb.reset();
    client->Disconnect();
    client.reset();
    runtime.reset();
    clear_queues();
    gw_clock_reset();
    gwconfig = saved_config;
    // The failures were written into the capture too.
    const std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) fputs(out.c_str(), stdout);
  }

  static void clear_queues() {
    std::lock_guard<SkypeMutex> c(cdrmutex);
    std::lock_guard<SkypeMutex> s(statemutex);
    v_cdr.clear();
    v_state.clear();
  }

  // A busy channel record of the account: `calltype`, `status`, a Skype
  // conversation and voice channel `voice`.
  S_User& add_channel(const std::string& key, int status, int calltype, int voice = 0) {
    ChannelTableLock lock;
    S_User& u = users[key];
    u.userid = static_cast<int>(users.size());
    u.channel = u.userid;
    u.sipuserid = key;
    u.skype = &account;
    u.status = status;
    u.calltype = calltype;
    u.conversationid = 700 + static_cast<unsigned>(u.userid);
    u.audioplayer.channel = voice;
    return u;
  }

  // Makes the record carry a new call in `status`, its endpoints kept (so
  // that the receive thread goes on polling them without a pause).
  void recycle(S_User& u, int status, int calltype) {
    ChannelTableLock lock;
    u.status = status;
    u.calltype = calltype;
    u.time = u.pos = u.tonepos = u.warningtimes = u.countnum = u.dtmfpos = 0;
    u.ringtimeover = u.ringreplace = 0;
    u.senddtmfinterval = 0;
    u.headdtmf = u.taildtmf = 0;
    u.enddtmf = u.finishdtmf = u.flagendwarning = false;
    u.calltoskype = u.directdial = u.flagringreplace = false;
    memset(u.phone, 0, sizeof u.phone);
    u.skypepeer.clear();
    if (u.audioplayer.pRevRtp) queue_init(&u.audioplayer.pRevRtp->recqueue);
  }

  // Starts the channel's endpoints toward `peer_ip` and the SIP peer's port,
  // as call control does; the local port is one of the system's choosing.
  // Returns it (0 when there is no socket).
  uint16_t start_audio(S_User& u, const char* peer_ip = "127.0.0.1") {
    ChannelTableLock lock;
    snprintf(u.audiocapture.acDstIP, sizeof u.audiocapture.acDstIP, "%s", peer_ip);
    u.audiocapture.nsDstPort = sip.port();
    u.audioplayer.nsRcvPort = 0;
    capture_result = gateway.Audio_capture_start(u);
    gateway.Audio_play_start(u);
    return u.audiocapture.pSendRTP ? bound_port(u.audiocapture.pSendRTP->sock) : 0;
  }

  // Packets the receive thread has taken from the channel, or -1 once its
  // call has ended (its receiver gone).
  static long taken(S_User& u, RTP_RECV_Str* receiver) {
    ChannelTableLock lock;
    if (u.audioplayer.pRevRtp != receiver) return -1;
    return static_cast<long>(receiver->stats.recv_packet);
  }

  // Sends `packets` to the channel from the SIP peer, a few at a time, each
  // time waiting until the receive thread has handled them (or the call has
  // ended); the peer's own socket is emptied into `to_sip` meanwhile. True
  // while the call goes on.
  bool feed(S_User& u, uint16_t port, const std::vector<Bytes>& packets) {
    RTP_RECV_Str* receiver;
    {
      ChannelTableLock lock;
      receiver = u.audioplayer.pRevRtp;
    }
    if (receiver == nullptr) return false;
    long done = taken(u, receiver);
    const size_t kBatch = 16;
    for (size_t at = 0; at < packets.size() && done >= 0; at += kBatch) {
      const size_t n = std::min(kBatch, packets.size() - at);
      for (size_t i = 0; i < n; ++i) sip.send_to(port, packets[at + i].data(), packets[at + i].size());
      const long want = done + static_cast<long>(n);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while ((done = taken(u, receiver)) >= 0 && done < want) {
        drain_sip();
        if (std::chrono::steady_clock::now() > until) {
          ADD_FAILURE() << "the receive thread took " << done << " of " << want << " packets";
          return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      drain_sip();
    }
    return done >= 0;
  }

  // `n` audio packets of the SIP peer (160 bytes of payload unless given).
  bool feed_audio(S_User& u, uint16_t port, int n, size_t payload = 160, int pt = 0) {
    std::vector<Bytes> packets;
    packets.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      packets.push_back(rtp(pt, next_seq, audio(payload, static_cast<unsigned char>(next_seq)), 160u * next_seq));
      ++next_seq;
    }
    return feed(u, port, packets);
  }

  // What the SIP peer has received so far is added to `to_sip`.
  void drain_sip() {
    for (;;) {
      Bytes p = sip.receive(0);
      if (p.empty()) return;
      to_sip.push_back(std::move(p));
    }
  }

  // The call records queued for the writer.
  std::vector<S_User> cdrs() {
    std::lock_guard<SkypeMutex> lock(cdrmutex);
    return v_cdr;
  }

  // The record's state, read under the lock.
  int status_of(S_User& u) {
    ChannelTableLock lock;
    return u.status;
  }

  // The record's call has ended with `result`, recorded once; its SIP leg
  // cancelled and its Skype call ended as said.
  void expect_ended(S_User& u, int result, bool sip_cancelled, bool skype_ended) {
    int id;
    {
      ChannelTableLock lock;
      EXPECT_EQ(u.status, CHAN_IDLE);
      id = u.userid;
    }
    EXPECT_EQ(log.has("SIPCallCancel " + std::to_string(id)), sip_cancelled);
    EXPECT_EQ(log.has("end " + std::to_string(id)), skype_ended);
    int recorded = 0;
    for (const S_User& r : cdrs()) {
      if (r.userid != id) continue;
      ++recorded;
      EXPECT_EQ(r.callresult, result);
    }
    EXPECT_EQ(recorded, 1) << "call records of " << id;
  }

  S_Config saved_config;
  CallLog log;
  FakeSipLeg sip_leg{log};
  FakeSkypeLeg skype_leg{log};
  Velmora gateway{sip_leg, skype_leg};
  S_Skype account;
  std::unique_ptr<vhtest::RuntimePeer> runtime;
  std::shared_ptr<Sid::SkypeMultiRTPCallbackInterfaceClient> client;
  UdpPeer sip;
  std::vector<Bytes> to_sip;
  uint16_t next_seq = 1;
  int capture_result = -1;
};

}  // namespace mediatest

#endif
