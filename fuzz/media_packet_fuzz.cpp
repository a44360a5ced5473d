// The per-packet media paths of one call channel: SIP datagrams (any payload
// type, RFC 2833 events, truncated headers), packets the Skype runtime
// submits, the receive thread's supervision hooks and the clock, in an order
// the input chooses, on a channel whose state, direction, codec and counters
// the input sets. Nothing may crash or read past an array (the sanitizers
// watch), no packet toward either leg may exceed an RTP buffer, and a call
// left in a state that silence ends must end once its media stops.
//
// Input: a header of 4 bytes (state, call direction, codec and flags, voice
// channel), then operations of one byte each, followed by their arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmora/Velmora.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/rtp/rtp.h"
#include "Velmora/voicehost/RTPLoopback.h"
#include "tests/unit/call/CallFakes.h"
#include "tests/unit/rtp_test_util.h"

namespace {

// The input, read a byte at a time; 0 once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int16_t i16() { return static_cast<int16_t>(byte() | (byte() << 8)); }
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out;
    while (n-- > 0 && more()) out.push_back(byte());
    return out;
  }
};

// The runtime's end of the callback connection: checks what it is handed.
struct CheckingRuntime : Sid::SkypeMultiRTPCallbackInterface {
  bool SendRTPPacket(int channel_id, const Binary& data) override {
    if (data.size() < RTP_HEADER_LEN || data.size() > RTP_BUFFER_LEN || channel_id < 0) abort();
    unsigned sum = 0;
    for (size_t i = 0; i < data.size(); ++i) sum += static_cast<unsigned char>(data.data()[i]);
    sink += sum;
    return true;
  }
  unsigned sink = 0;
};

struct World {
  CallLog log;
  FakeSipLeg sip{log};
  FakeSkypeLeg skype{log};
  Velmora gateway{sip, skype};
  S_Skype account;
  std::shared_ptr<CheckingRuntime> runtime = std::make_shared<CheckingRuntime>();
  UdpPeer peer;  // the SIP peer; nobody reads it
  RTPLoopback host{nullptr, &account};
  World() {
    account.name = "fuzz";
    account.arg = &gateway;
    account.cb.set(runtime);
    gwconfig.localip = "127.0.0.1";
    gwconfig.language = "English";
    gwconfig.warninginterval = 1;
    gwconfig.warningtimes = 1;
    gwconfig.defaultaudioport = 0;
  }
};

const int kStates[] = {CHAN_COLLECTING, CHAN_DIRECTDIAL, CHAN_PLACED, CHAN_ALERTING,
                       CHAN_EARLY,      CHAN_CONNECTED,  CHAN_BYE,    0};
const int kCodecs[] = {0, 8, 18};

// An RTP packet: the header from the input's choices, then the payload.
std::vector<uint8_t> packet(Input& in, int pt, size_t payload) {
  std::vector<uint8_t> p(RTP_HEADER_LEN, 0);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>(pt);
  p[2] = in.byte();
  p[3] = in.byte();
  std::vector<uint8_t> body = in.bytes(payload);
  body.resize(payload);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Hands a SIP datagram to the channel's receive callback, as the receive thread does.
void from_sip(World& w, S_User& u, std::vector<uint8_t> datagram) {
  ChannelTableLock lock;
  if (u.status == CHAN_IDLE || u.audioplayer.pRevRtp == nullptr) return;
  if (datagram.size() > RTP_BUFFER_LEN) datagram.resize(RTP_BUFFER_LEN);
  // The receive thread's own buffer holds what was read.
  char buf[RTP_BUFFER_LEN];
  if (!datagram.empty()) memcpy(buf, datagram.data(), datagram.size());
  RTP_RECV_Str* receiver = u.audioplayer.pRevRtp;
  Velmora::on_rtp_audio_recv(lock, receiver, buf, static_cast<int>(datagram.size()), &u, &w.gateway);
  if (u.status != CHAN_IDLE) w.gateway.audio().supervisor().AfterPacket(lock, u);
}

// One pass of the receive thread that found nothing to read.
void silent_pass(World& w, S_User& u) {
  ChannelTableLock lock;
  if (u.status == CHAN_IDLE || u.audioplayer.pRevRtp == nullptr) return;
  RtpRecvSupervisor& sup = w.gateway.audio().supervisor();
  sup.BeforePoll(lock, u);
  if (u.status != CHAN_IDLE && u.audioplayer.pRevRtp != nullptr) sup.AfterTimeout(lock, u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  Input in{data, size};
  const uint8_t state = in.byte(), direction = in.byte(), flags = in.byte(), voice = in.byte();
  gwconfig.rtpplaytype = kCodecs[(flags & 3) % 3];
  gwconfig.dtmflen = 32 * (flags >> 2);  // "DtmfLength" 0..252, past the tones' length
  time_t now = 1700000000;
  gw_clock_set(now);

  S_User* user;
  {
    ChannelTableLock lock;
    users.clear();
    S_User& u = users["fuzz"];
    user = &u;
    u.userid = 1;
    u.channel = 1;
    u.skype = &w.account;
    u.status = kStates[state % (sizeof kStates / sizeof kStates[0])];
    u.calltype = direction % 3;
    u.calltoskype = direction & 4;
    u.directdial = direction & 8;
    u.flagringreplace = direction & 16;
    u.flagendwarning = direction & 32;
    u.flagsipreqfail = direction & 64;
    u.conversationid = 9;
    u.audioplayer.channel = voice % 33 - 1;
    snprintf(u.audiocapture.acDstIP, sizeof u.audiocapture.acDstIP, "127.0.0.1");
    u.audiocapture.nsDstPort = w.peer.port();
    w.gateway.Audio_capture_start(u);
    // The receiver, without the receive thread: the input drives it.
    RTP_RECV_Str* receiver = nullptr;
    if (RTP_Recv_Create(&receiver, 0, &Velmora::on_rtp_audio_recv, &u, &w.gateway) == 0) {
      receiver->sock = u.audiocapture.pSendRTP ? u.audiocapture.pSendRTP->sock : -1;
      u.audioplayer.pRevRtp = receiver;
      u.audioplayer.nStateFlag = 1;
    }
  }
  S_User& u = *user;

  // Packets an input may send in all, so that every input runs quickly.
  int budget = 4096;
  for (int ops = 0; in.more() && ops < 256 && budget > 0; ++ops) {
    switch (in.byte() % 8) {
    case 0: {  // a SIP datagram of any length and payload type
      const size_t len = in.byte() * 5u;
      from_sip(w, u, in.bytes(len));
      break;
    }
    case 1: {  // an RFC 2833 event
      const uint8_t event = in.byte(), end = in.byte();
      std::vector<uint8_t> p = packet(in, 101, 0);
      p.push_back(event);
      p.push_back(end);
      p.push_back(0);
      p.push_back(160);
      from_sip(w, u, p);
      break;
    }
    case 2: {  // a burst of SIP audio
      const int n = in.byte();
      const int pt = kCodecs[in.byte() % 3];
      const size_t payload = in.byte() % 2 ? 160 : 20;
      for (int i = 0; i < n && budget > 0; ++i, --budget) from_sip(w, u, packet(in, pt, payload));
      break;
    }
    case 3: {  // a packet from Skype of any length, on any channel
      const int channel = static_cast<int8_t>(in.byte());
      const size_t len = in.byte() * 5u;
      const std::vector<uint8_t> p = in.bytes(len);
      w.host.SubmitRTPPacket(channel, SEBinary(p.data(), static_cast<unsigned>(p.size())));
      break;
    }
    case 4: {  // a burst of Skype audio on the call's voice channel
      const int n = in.byte() * 4;
      const size_t payload = in.byte();
      for (int i = 0; i < n && budget > 0; ++i, --budget) {
        const std::vector<uint8_t> p = packet(in, gwconfig.rtpplaytype, payload);
        int channel;
        {
          ChannelTableLock lock;
          channel = u.audioplayer.channel;
        }
        w.host.SubmitRTPPacket(channel, SEBinary(p.data(), static_cast<unsigned>(p.size())));
      }
      break;
    }
    case 5:  // passes without a packet, the clock moving on
      for (int n = in.byte() % 8; n >= 0; --n) {
        now += in.byte() % 3;
        gw_clock_set(now);
        silent_pass(w, u);
      }
      break;
    case 6: {  // counters as other code may leave them
      ChannelTableLock lock;
      if (u.status == CHAN_IDLE) break;
      switch (in.byte() % 8) {
      case 0: u.pos = in.i16(); break;
      case 1: u.time = in.i16(); break;
      case 2: u.headdtmf = in.byte(); break;
      case 3: u.taildtmf = in.byte(); break;
      case 4: u.countnum = in.byte() % 40; break;
      case 5: u.dtmfpos = in.i16(); break;
      case 6: u.dtmf[in.byte() % 32] = in.byte(); break;
      default: u.senddtmfinterval = in.byte(); break;
      }
      break;
    }
    default: {  // call control moves the call on
      ChannelTableLock lock;
      if (u.status != CHAN_IDLE) u.status = kStates[in.byte() % (sizeof kStates / sizeof kStates[0])];
      break;
    }
    }
  }

  // Silence: a call that neither leg is setting up must end by the supervision.
  bool silence_ends;
  {
    ChannelTableLock lock;
    silence_ends = u.status != CHAN_IDLE && u.status != CHAN_PLACED && u.status != CHAN_ALERTING &&
                   u.audioplayer.pRevRtp != nullptr && u.audioplayer.pRevRtp->sock >= 0 &&
                   u.audiocapture.nStateFlag == 1;
  }
  for (int pass = 0; pass < 60; ++pass) {
    now += 1;
    gw_clock_set(now);
    silent_pass(w, u);
  }
  {
    ChannelTableLock lock;
    if (silence_ends && u.status != CHAN_IDLE) abort();
    w.gateway.Audio_play_stop(&u.audioplayer);
    w.gateway.Audio_capture_stop(&u.audiocapture);
    users.clear();
  }
  {
    std::lock_guard<SkypeMutex> c(cdrmutex);
    v_cdr.clear();
  }
  {
    std::lock_guard<SkypeMutex> s(statemutex);
    v_state.clear();
  }
  w.log.clear();
  return 0;
}
