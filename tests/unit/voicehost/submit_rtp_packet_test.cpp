// Packets the Skype runtime submits, over real sockets: the relay to the SIP
// peer and, through the frame queue, back to Skype; the prompt and the
// ringback a Skype caller hears; and the calls the voice host gives up.

#include <gtest/gtest.h>

#include "Velmora/audio/AudioAssets.h"
#include "tests/unit/media/MediaTestKit.h"

using namespace mediatest;

namespace {

class SubmitTest : public MediaTest {
protected:
  // `n` packets of Skype audio on voice channel `channel`, `payload` bytes each.
  void submit(int channel, int n, size_t payload = 160) {
    for (int i = 0; i < n; ++i) {
      const Bytes p = rtp(gwconfig.rtpplaytype, skype_seq, audio(payload, static_cast<unsigned char>(skype_seq)));
      ++skype_seq;
      host.SubmitRTPPacket(channel, SEBinary(p.data(), static_cast<unsigned>(p.size())));
    }
  }

  // Packets the runtime has received since `from`, once `n` of them have come.
  std::vector<Bytes> skype_got(size_t from, size_t n) {
    runtime->sink.wait_for(from + n);
    return runtime->sink.since(from);
  }

  RTPLoopback host{nullptr, &account};
  uint16_t skype_seq = 500;
};

}  // namespace

// A SIP caller's call: every Skype packet gives one packet to the SIP peer;
// with PCMA and G.729 it also takes one frame the SIP side queued back to
// Skype (with Skype's own header), and nothing when none is queued. PCMU
// goes to Skype as it comes from SIP.
TEST_F(SubmitTest, RelayBothWays) {
  struct Case {
    int pt;
    size_t chunk;
    bool through_queue;
  } cases[] = {{8, 160, true}, {18, 20, true}, {0, 160, false}};
  S_User& u = add_channel("caller", CHAN_CONNECTED, CALL_SIP_TO_SKYPE, 4);
  const uint16_t port = start_audio(u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pt);
    gwconfig.rtpplaytype = c.pt;
    recycle(u, CHAN_CONNECTED, CALL_SIP_TO_SKYPE);
    {
      ChannelTableLock lock;
      u.flagringreplace = true;
      u.ringreplace = 150;
    }
    const size_t had = runtime->sink.wait_for(runtime->sink.count());
    ASSERT_TRUE(feed_audio(u, port, 1, c.chunk, c.pt));
    const Bytes sip_payload = audio(c.chunk, static_cast<unsigned char>(next_seq - 1));
    const size_t from_sip = c.through_queue ? 0 : 1;  // PCMU: sent to Skype at once
    ASSERT_EQ(runtime->sink.wait_for(had + from_sip), had + from_sip);

    const Bytes skype = rtp(c.pt, 4321, audio(c.chunk, 77), 0x01020304);
    host.SubmitRTPPacket(4, SEBinary(skype.data(), static_cast<unsigned>(skype.size())));
    drain_sip();
    ASSERT_EQ(to_sip.size(), 1u);
    EXPECT_EQ(to_sip[0][1] & 0x7F, c.pt);
    EXPECT_EQ(payload_of(to_sip[0]), audio(c.chunk, 77));
    const size_t back = c.through_queue ? 1 : 0;
    const std::vector<Bytes> got = skype_got(had, from_sip + back);
    ASSERT_EQ(got.size(), from_sip + back);
    EXPECT_EQ(payload_of(got.back()), sip_payload);
    if (c.through_queue) {
      EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 12), Bytes(skype.begin(), skype.begin() + 12));
    }

    // The queue is empty now: the SIP peer gets the next packet, Skype nothing.
    host.SubmitRTPPacket(4, SEBinary(skype.data(), static_cast<unsigned>(skype.size())));
    drain_sip();
    EXPECT_EQ(to_sip.size(), 2u);
    EXPECT_EQ(runtime->sink.wait_for(had + from_sip + back + 1, 50), had + from_sip + back);
    ChannelTableLock lock;
    EXPECT_FALSE(u.flagringreplace);  // Skype audio came: the gateway's own ringback stops
    EXPECT_EQ(u.ringreplace, 0);
    to_sip.clear();
  }
}

// With the default settings a Skype caller who keys nothing hears the prompt
// five times, 1000 packets of silence after each of the first four, and the
// call ends with result 3 at the first packet after the fifth.
TEST_F(SubmitTest, SkypeCallerHearsThePromptFiveTimes) {
  S_User& u = add_channel("skype-caller", CHAN_COLLECTING, CALL_SKYPE_TO_SIP, 6);
  const size_t chunks = sizeof inputnumberue / 160;
  for (int play = 0; play < 5; ++play) {
    submit(6, static_cast<int>(chunks));
    if (play < 4) submit(6, 1000);
  }
  const std::vector<Bytes> got = skype_got(0, 5 * chunks);
  ASSERT_EQ(got.size(), 5 * chunks);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(payload_of(got[i]), slice(inputnumberue, (i % chunks) * 160, 160)) << i;
  }
  {
    std::lock_guard<std::mutex> sink_lock(runtime->sink.mutex);
    EXPECT_EQ(runtime->sink.channels, std::vector<int>(5 * chunks, 6));
  }
  EXPECT_EQ(status_of(u), CHAN_COLLECTING);
  submit(6, 1);
  expect_ended(u, RESULT_FAILED, false, true);
  EXPECT_EQ(runtime->sink.wait_for(5 * chunks + 1, 50), 5 * chunks);
}

// A Skype caller who has started keying the extension has 10000 packets.
TEST_F(SubmitTest, UnfinishedExtensionTimesOut) {
  S_User& u = add_channel("skype-caller", CHAN_COLLECTING, CALL_SKYPE_TO_SIP, 1);
  {
    ChannelTableLock lock;
    u.flagendwarning = true;
    u.startskypecall = 5;
  }
  submit(1, 10000);
  {
    ChannelTableLock lock;
    EXPECT_EQ(u.status, CHAN_COLLECTING);
    EXPECT_EQ(u.startskypecall, 0);
  }
  submit(1, 1);
  expect_ended(u, RESULT_FAILED, false, true);
  EXPECT_EQ(runtime->sink.count(), 0u);
}

// While the SIP callee is alerted the Skype caller hears ringback, one second
// in five, in pieces as long as Skype's own; after 20001 packets of
// alerting the next one cancels both legs with result 1.
TEST_F(SubmitTest, RingbackAndAlertingTimeOut) {
  gwconfig.rtpplaytype = 8;
  S_User& u = add_channel("skype-caller", CHAN_ALERTING, CALL_SKYPE_TO_SIP, 2);
  submit(2, 249);
  EXPECT_EQ(runtime->sink.wait_for(49), 49u);
  for (int period = 1; period <= 2; ++period) {
    submit(2, 50);
    EXPECT_EQ(runtime->sink.wait_for(49 + 50 * period), 49u + 50 * period);
    submit(2, 200);
  }
  submit(2, 100, 80);  // shorter packets take shorter pieces
  const std::vector<Bytes> got = skype_got(0, 149 + 50);
  ASSERT_EQ(got.size(), 149u + 50u);
  size_t pos = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t n = i < 149 ? 160 : 80;
    if (pos >= 8000) pos = 0;
    ASSERT_EQ(payload_of(got[i]), slice(tone4501s[1], pos, n)) << i;
    pos += n;
  }
  EXPECT_TRUE(to_sip.empty());

  submit(2, 20001 - 849);
  EXPECT_EQ(status_of(u), CHAN_ALERTING);
  submit(2, 1);
  expect_ended(u, RESULT_NOANSWER, true, true);
}

// A Skype caller's SIP request that fails or stays unanswered: the call is
// given up (both legs) once `sipreqfailtime` passes 2000, or reaches it once
// connected.
TEST_F(SubmitTest, FailedSipRequestEndsTheCall) {
  struct Case {
    int status;
    int alive;  // packets that leave the call up
    int result;
  } cases[] = {
      {CHAN_PLACED, 2000, RESULT_FAILED},
      {CHAN_ALERTING, 2000, RESULT_NOANSWER},
      {CHAN_EARLY, 2000, RESULT_NOANSWER},
      {CHAN_CONNECTED, 1999, RESULT_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    clear_queues();
    log.clear();
    S_User& u = add_channel("skype-caller", c.status, CALL_SKYPE_TO_SIP, 3);
    {
      ChannelTableLock lock;
      u.flagsipreqfail = true;
    }
    submit(3, c.alive);
    EXPECT_EQ(status_of(u), c.status);
    submit(3, 1);
    expect_ended(u, c.result, true, true);
    ChannelTableLock lock;
    EXPECT_EQ(u.conversationid, 0u);
    users.clear();
  }
}

// Packets that belong to no call of this account are dropped untouched.
TEST_F(SubmitTest, PacketsForNoCallAreDropped) {
  S_Skype other;
  other.name = "someone-else";
  S_User& mine = add_channel("a-mine", CHAN_ALERTING, CALL_SKYPE_TO_SIP, 5);
  S_User& theirs = add_channel("b-theirs", CHAN_ALERTING, CALL_SKYPE_TO_SIP, 6);
  S_User& unbound = add_channel("c-unbound", CHAN_ALERTING, CALL_SKYPE_TO_SIP, -1);
  S_User& idle = add_channel("d-idle", CHAN_IDLE, CALL_SKYPE_TO_SIP, 7);
  S_User& no_conversation = add_channel("e-noconv", CHAN_ALERTING, CALL_SKYPE_TO_SIP, 8);
  {
    ChannelTableLock lock;
    theirs.skype = &other;
    no_conversation.conversationid = 0;
  }
  const struct {
    int channel;
    size_t size;
  } drops[] = {{6, 172}, {-1, 172}, {7, 172}, {8, 172}, {32, 172}, {5, 11}, {5, 1025}, {9, 172}};
  for (const auto& d : drops) {
    Bytes p = rtp(0, 1, audio(d.size > 12 ? d.size - 12 : 0, 3));
    p.resize(d.size);
    host.SubmitRTPPacket(d.channel, SEBinary(p.data(), static_cast<unsigned>(p.size())));
  }
  ChannelTableLock lock;
  for (S_User* u : {&mine, &theirs, &unbound, &idle, &no_conversation}) {
    EXPECT_EQ(u->time, 0) << u->sipuserid;
    EXPECT_EQ(u->ringtimeover, 0) << u->sipuserid;
  }
  EXPECT_EQ(runtime->sink.count(), 0u);
}
