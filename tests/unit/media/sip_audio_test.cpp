// A SIP peer's packets on a call channel, by the channel's state, over real
// UDP sockets and the real receive thread: digits collected and the Skype
// call placed, the prompt and its replays, ringback, and the SIP audio and
// keyed digits reaching Skype in every codec.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

extern "C" {
#include <bcg729/decoder.h>
}

#include "Velmora/call/Digits.h"
#include "Velmora/audio/AudioAssets.h"
#include "Velmora/audio/AudioClips.h"
#include "Velmora/audio/g711.h"
#include "tests/unit/media/MediaTestKit.h"

using namespace mediatest;

namespace {

// Power of `freq` in the samples (Goertzel), relative to all their power.
double share_of(const std::vector<double>& s, double freq) {
  const double w = 2.0 * M_PI * freq / 8000.0, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, all = 0;
  for (double x : s) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    all += x * x;
  }
  const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * p / (static_cast<double>(s.size()) * all);
}

std::vector<double> decode(AudioCodec codec, const Bytes& bytes) {
  std::vector<double> out;
  if (codec == AudioCodec::G729) {
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    int16_t frame[80];
    for (size_t at = 0; at + 10 <= bytes.size(); at += 10) {
      bcg729Decoder(dec, bytes.data() + at, 10, 0, 0, 0, frame);
      out.insert(out.end(), frame, frame + 80);
    }
    closeBcg729DecoderChannel(dec);
    return out;
  }
  std::vector<int16_t> pcm(bytes.size());
  (codec == AudioCodec::PCMU ? g711_decode_ulaw : g711_decode_alaw)(bytes.data(), pcm.data(), bytes.size());
  return std::vector<double>(pcm.begin(), pcm.end());
}

class SipAudioTest : public MediaTest {
protected:
  // A SIP caller's channel collecting the number, its endpoints running.
  S_User& collecting(uint16_t& port) {
    S_User& u = add_channel("caller", CHAN_COLLECTING, CALL_SIP_TO_SKYPE);
    port = start_audio(u);
    return u;
  }

  // The packets of a keyed digit as phones send them: three without the end
  // bit, then the end packet three times.
  std::vector<Bytes> key(int event) {
    std::vector<Bytes> p;
    for (int i = 0; i < 6; ++i) p.push_back(event_packet(event, i >= 3, next_seq++));
    return p;
  }

  // True when the channel's frame queue holds a frame for Skype.
  static bool queued(S_User& u) {
    ChannelTableLock lock;
    cir_queue_t& q = u.audioplayer.pRevRtp->recqueue;
    std::lock_guard<std::mutex> guard(q.queue_lock);
    return q.count > 0;
  }

  std::vector<Bytes> keys(const std::vector<int>& events) {
    std::vector<Bytes> p;
    for (int e : events) {
      std::vector<Bytes> k = key(e);
      p.insert(p.end(), k.begin(), k.end());
    }
    return p;
  }
};

}  // namespace

// Digits become the number; '#' (or a 33rd event) places the Skype call to it.
TEST_F(SipAudioTest, DigitsAreCollectedAndTheCallPlaced) {
  struct Case {
    const char* name;
    std::vector<int> events;
    const char* number;  // null: not placed
  } cases[] = {
      {"1 2 3 #", {1, 2, 3, 11}, "123"},
      {"* 0 9 #", {10, 0, 9, 11}, "*09"},
      {"A..D and flash are no digits", {1, 12, 15, 16, 2, 11}, "12"},
      {"no # yet", {4, 5}, nullptr},
      {"33 events", std::vector<int>(33, 7), "77777777777777777777777777777777"},
  };
  uint16_t port;
  S_User& u = collecting(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recycle(u, CHAN_COLLECTING, CALL_SIP_TO_SKYPE);
    ASSERT_TRUE(feed(u, port, keys(c.events)));
    {
      ChannelTableLock lock;
      const std::string want = c.number ? c.number : "";
      EXPECT_EQ(log.has("place " + std::to_string(u.userid) + " phone=" + want), c.number != nullptr);
      if (c.number) {
        EXPECT_EQ(u.skypepeer, want);
        EXPECT_EQ(u.status, CHAN_PLACED);
        EXPECT_TRUE(u.finishdtmf);
        EXPECT_EQ(u.senddtmfinterval, kDigitPause);
      } else {
        EXPECT_EQ(std::string(u.phone, strnlen(u.phone, sizeof u.phone)), "45");
        EXPECT_EQ(u.countnum, 2);
        EXPECT_TRUE(u.flagendwarning);
        EXPECT_EQ(u.status, CHAN_COLLECTING);
      }
    }
    size_t placed = 0;
    for (const std::string& e : log.entries) placed += e.rfind("place ", 0) == 0;
    EXPECT_EQ(placed, c.number ? 1u : 0u) << "the call is placed once";
    log.clear();
  }
}

// A Skype call that cannot be placed (the command reports failure, or
// leaves the record where it was) ends both legs with result 3.
TEST_F(SipAudioTest, FailedPlacingEndsTheCall) {
  const std::function<void(S_User&)> failures[] = {
      [](S_User& u) { u.flagskypereqfail = true; },
      [](S_User&) {},
  };
  for (const auto& failure : failures) {
    skype_leg.on_place = failure;
    clear_queues();
    log.clear();
    uint16_t port;
    S_User& u = collecting(port);
    EXPECT_FALSE(feed(u, port, keys({5, 11})));
    expect_ended(u, RESULT_FAILED, true, true);
    EXPECT_TRUE(log.has("place " + std::to_string(u.userid) + " phone=5"));
    ASSERT_EQ(cdrs().size(), 1u);
    EXPECT_EQ(cdrs()[0].skypepeer, "5");
    ChannelTableLock lock;
    users.clear();
  }
}

// Digits outside number collection and connection change nothing.
TEST_F(SipAudioTest, DigitsWhileRingingLeaveTheNumberAlone) {
  S_User& u = add_channel("ringing", CHAN_EARLY, CALL_SIP_TO_SKYPE);
  {
    ChannelTableLock lock;
    snprintf(u.phone, sizeof u.phone, "%s", "4930123");
    u.countnum = 7;
  }
  const uint16_t port = start_audio(u);
  ASSERT_TRUE(feed(u, port, keys({1, 11})));
  ChannelTableLock lock;
  EXPECT_STREQ(u.phone, "4930123");
  EXPECT_EQ(u.countnum, 7);
  for (const std::string& e : log.entries) EXPECT_NE(e.rfind("place ", 0), 0u) << e;
}

// The prompt plays until a digit is keyed; without one it is replayed after
// `warninginterval` seconds, `warningtimes` times, and the call then ends.
TEST_F(SipAudioTest, PromptIsReplayedAndTheSilentCallerGivenUp) {
  uint16_t port;
  S_User& u = collecting(port);
  const size_t chunks = sizeof inputnumberue / 160;
  const int pause = 20 * 50;
  for (int play = 0; play < 5; ++play) {
    ASSERT_TRUE(feed_audio(u, port, static_cast<int>(chunks)));
    ASSERT_EQ(to_sip.size(), (play + 1) * chunks);
    for (size_t i = 0; i < chunks; ++i) {
      const Bytes& p = to_sip[play * chunks + i];
      ASSERT_EQ(p[1] & 0x7F, 0);
      ASSERT_EQ(payload_of(p), slice(inputnumberue, i * 160, 160)) << "play " << play << " chunk " << i;
    }
    if (play == 4) break;
    ASSERT_TRUE(feed_audio(u, port, pause));  // silence, and the replay is due
    EXPECT_EQ(to_sip.size(), (play + 1) * chunks);
  }
  EXPECT_EQ(status_of(u), CHAN_COLLECTING);
  EXPECT_FALSE(feed_audio(u, port, 1));  // the first packet after the fifth play
  expect_ended(u, RESULT_FAILED, true, false);
}

// G.729 and the other language: the prompt in 20-byte pieces, to its end.
TEST_F(SipAudioTest, PromptInG729AndTheOtherLanguage) {
  gwconfig.rtpplaytype = 18;
  gwconfig.language = "Chinese";
  uint16_t port;
  S_User& u = collecting(port);
  ASSERT_TRUE(feed_audio(u, port, static_cast<int>(sizeof inputnumberg / 20) + 10, 20, 18));
  ASSERT_EQ(to_sip.size(), sizeof inputnumberg / 20);
  Bytes all;
  for (const Bytes& p : to_sip) {
    EXPECT_EQ(p[1] & 0x7F, 18);
    const Bytes b = payload_of(p);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(all, slice(inputnumberg, 0, sizeof inputnumberg));
}

// A keyed digit stops the prompt; 10000 packets later an unfinished number ends the call.
TEST_F(SipAudioTest, UnfinishedNumberTimesOut) {
  uint16_t port;
  S_User& u = collecting(port);
  ASSERT_TRUE(feed_audio(u, port, 10));
  ASSERT_TRUE(feed(u, port, key(5)));
  ASSERT_TRUE(feed_audio(u, port, 10000));
  EXPECT_EQ(to_sip.size(), 10u) << "no prompt once a digit is keyed";
  EXPECT_EQ(status_of(u), CHAN_COLLECTING);
  EXPECT_FALSE(feed_audio(u, port, 1));
  expect_ended(u, RESULT_FAILED, true, false);
}

// While the Skype side rings, the SIP caller hears the ringback for the first
// 50 packets of every 250; its audio goes on toward Skype unless the call
// was dialled straight to a Skype name.
TEST_F(SipAudioTest, RingbackCadence) {
  struct Case {
    int status, calltype;
    bool calltoskype, directdial, flagringreplace;
    int ringback_in_300;  // ringback packets for the first 300 SIP packets
    bool forwarded;
  } cases[] = {
      {CHAN_ALERTING, CALL_SIP_TO_SKYPE, false, false, false, 49 + 50, true},
      {CHAN_ALERTING, CALL_SIP_TO_SKYPE, true, true, false, 49 + 50, false},
      {CHAN_EARLY, CALL_SIP_TO_SKYPE, true, false, false, 49 + 50, true},
      {CHAN_EARLY, CALL_SIP_TO_SKYPE, false, false, true, 50, true},  // the gateway's own, after 200 silent packets
      {CHAN_EARLY, CALL_SIP_TO_SKYPE, false, false, false, 0, true},
      {CHAN_EARLY, CALL_SKYPE_TO_SIP, true, false, false, 0, false},
  };
  S_User& u = add_channel("ring", CHAN_ALERTING, CALL_SIP_TO_SKYPE);
  const uint16_t port = start_audio(u);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " calltype " << c.calltype << " calltoskype "
                                    << c.calltoskype << " directdial " << c.directdial << " ringreplace "
                                    << c.flagringreplace);
    recycle(u, c.status, c.calltype);
    {
      ChannelTableLock lock;
      u.calltoskype = c.calltoskype;
      u.directdial = c.directdial;
      u.flagringreplace = c.flagringreplace;
    }
    const size_t before = runtime->sink.count();
    ASSERT_TRUE(feed_audio(u, port, 300));
    EXPECT_EQ(to_sip.size(), static_cast<size_t>(c.ringback_in_300));
    for (size_t i = 0; i < to_sip.size(); ++i) {
      // One second of tone, piece after piece.
      EXPECT_EQ(payload_of(to_sip[i]), slice(tone4501s[0], (i % 50) * 160, 160)) << i;
    }
    EXPECT_EQ(runtime->sink.wait_for(before + (c.forwarded ? 300 : 0), c.forwarded ? 5000 : 50) - before,
              c.forwarded ? 300u : 0u);
    to_sip.clear();
  }
}

// One second in five, period after period, in every codec.
TEST_F(SipAudioTest, RingbackIsOneSecondInFiveInEveryCodec) {
  struct Case {
    int pt;
    const unsigned char* tone;
    size_t tone_len, chunk;
  } cases[] = {{0, tone4501s[0], 8000, 160}, {8, tone4501s[1], 8000, 160}, {18, tone450g1s, 1000, 20}};
  S_User& u = add_channel("ring", CHAN_ALERTING, CALL_SIP_TO_SKYPE);
  const uint16_t port = start_audio(u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pt);
    gwconfig.rtpplaytype = c.pt;
    recycle(u, CHAN_ALERTING, CALL_SIP_TO_SKYPE);
    ASSERT_TRUE(feed_audio(u, port, 249, c.chunk, c.pt));
    EXPECT_EQ(to_sip.size(), 49u);  // time 1..49: the first period began before the first packet
    for (int period = 1; period <= 3; ++period) {
      ASSERT_TRUE(feed_audio(u, port, 50, c.chunk, c.pt));
      EXPECT_EQ(to_sip.size(), 49u + 50u * period);
      ASSERT_TRUE(feed_audio(u, port, 200, c.chunk, c.pt));
      EXPECT_EQ(to_sip.size(), 49u + 50u * period);
    }
    size_t pos = 0;
    for (const Bytes& p : to_sip) {
      EXPECT_EQ(p[1] & 0x7F, c.pt);
      if (pos >= c.tone_len) pos = 0;
      ASSERT_EQ(payload_of(p), slice(c.tone, pos, c.chunk));
      pos += c.chunk;
    }
    to_sip.clear();
  }
}

// Connected with PCMU, the SIP audio goes to Skype as it comes, in a packet
// with the SIP packet's sequence number and timestamp.
TEST_F(SipAudioTest, ConnectedPcmuGoesToSkypeAtOnce) {
  S_User& u = add_channel("talk", CHAN_CONNECTED, CALL_SIP_TO_SKYPE, 3);
  const uint16_t port = start_audio(u);
  ASSERT_TRUE(feed(u, port, {rtp(0, 0x1234, audio(160, 9), 0xA1B2C3D4)}));
  ASSERT_EQ(runtime->sink.wait_for(1), 1u);
  const Bytes got = runtime->sink.since(0)[0];
  const Bytes want_head = {0x80, 0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), want_head);
  EXPECT_EQ(payload_of(got), audio(160, 9));
  std::lock_guard<std::mutex> sink_lock(runtime->sink.mutex);
  EXPECT_EQ(runtime->sink.channels, std::vector<int>{3});
  EXPECT_TRUE(to_sip.empty());
}

// A digit keyed on SIP during the call is heard on Skype: the SIP audio
// gives way to the tone, `dtmflen` samples of it (five 20 ms packets for a
// "DtmfLength" of 100), and the next digit follows at least 15 packets after.
// With PCMU the receive thread sends it; with PCMA and G.729 it goes through
// the frame queue, which Skype's packets empty.
TEST_F(SipAudioTest, KeyedDigitsAreHeardOnSkypeInEveryCodec) {
  struct Case {
    int pt;
    AudioCodec codec;
    size_t chunk;
  } cases[] = {{0, AudioCodec::PCMU, 160}, {8, AudioCodec::PCMA, 160}, {18, AudioCodec::G729, 20}};
  const double low[] = {697, 770, 852, 941}, high[] = {1209, 1336, 1477};
  const int row5 = 1, col5 = 1, row_pound = 3, col_pound = 2;
  S_User& u = add_channel("talk", CHAN_CONNECTED, CALL_SIP_TO_SKYPE, 2);
  const uint16_t port = start_audio(u);
  RTPLoopback host(nullptr, &account);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pt);
    gwconfig.rtpplaytype = c.pt;
    recycle(u, CHAN_CONNECTED, CALL_SIP_TO_SKYPE);
    ASSERT_TRUE(feed(u, port, keys({5, 11, 11})));  // '#' twice: a repeated key is two digits
    {
      ChannelTableLock lock;
      EXPECT_EQ(u.taildtmf - u.headdtmf, 3);
    }
    // Each SIP packet; then (PCMA, G.729) Skype's packet, which takes what the SIP side queued.
    std::vector<Bytes> heard;  // what Skype got for each SIP packet: a payload, or nothing
    const uint16_t first_seq = next_seq;
    for (int i = 0; i < 3 * (15 + 5) + 3; ++i) {
      const size_t had = runtime->sink.count();
      ASSERT_TRUE(feed_audio(u, port, 1, c.chunk, c.pt));
      bool sent = true;  // with PCMU every SIP packet gives one to Skype
      if (c.codec != AudioCodec::PCMU) {
        sent = queued(u);
        const Bytes skype = rtp(c.pt, static_cast<uint16_t>(i), audio(c.chunk, 1));
        host.SubmitRTPPacket(2, SEBinary(skype.data(), static_cast<unsigned>(skype.size())));
      }
      ASSERT_EQ(runtime->sink.wait_for(had + (sent ? 1 : 0)), had + (sent ? 1 : 0));
      heard.push_back(sent ? payload_of(runtime->sink.since(had)[0]) : Bytes{});
    }
    // 15 packets of pause, 5 of tone, for each digit; then the SIP audio again.
    for (int d = 0; d < 3; ++d) {
      const int key = d == 0 ? 5 : 11;
      const AudioClip tone = dtmf_tone(c.codec, key);
      Bytes played;
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(heard[d * 20 + i].empty()) << "digit " << d << " pause " << i;
      for (int i = 0; i < 5; ++i) {
        const Bytes& p = heard[d * 20 + 15 + i];
        ASSERT_EQ(p.size(), c.chunk) << "digit " << d << " tone packet " << i;
        played.insert(played.end(), p.begin(), p.end());
      }
      EXPECT_EQ(played, slice(tone.data, 0, 5 * c.chunk));
      const std::vector<double> s = decode(c.codec, played);
      const std::vector<double> steady(s.begin() + 160, s.end() - 40);  // past the decoder's start
      const int r = key == 5 ? row5 : row_pound, col = key == 5 ? col5 : col_pound;
      EXPECT_GT(share_of(steady, low[r]) + share_of(steady, high[col]), 0.8) << "digit " << d;
      for (int other = 0; other < 4; ++other) {
        if (other == r) continue;
        EXPECT_LT(share_of(steady, low[other]), 0.05) << "digit " << d;
      }
    }
    EXPECT_EQ(heard[60], audio(c.chunk, static_cast<unsigned char>(first_seq + 60)));
    {
      ChannelTableLock lock;
      EXPECT_EQ(u.headdtmf, u.taildtmf);
    }
  }
}
