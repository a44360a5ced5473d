// The receive thread's supervision of the calls' SIP media, over real
// sockets: calls whose Skype side rings too long, whose SIP audio stops, or
// whose channel stays silent are ended on both legs; and the endpoints that
// make a channel supervised at all.

#include <gtest/gtest.h>

#include "tests/unit/media/MediaTestKit.h"

using namespace mediatest;

namespace {

class SupervisionTest : public MediaTest {
protected:
  // Waits up to `ms` for the record to become idle.
  bool wait_idle(S_User& u, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (status_of(u) == CHAN_IDLE) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace

// A SIP caller whose Skype side is placed or rings for 20001 SIP packets is
// given up: both legs end with result 1.
TEST_F(SupervisionTest, SkypeRingingTooLongEndsTheCall) {
  S_User& u = add_channel("ringing", CHAN_PLACED, CALL_SIP_TO_SKYPE);
  const uint16_t port = start_audio(u);
  ASSERT_TRUE(feed_audio(u, port, 20000));
  EXPECT_EQ(status_of(u), CHAN_PLACED);
  EXPECT_FALSE(feed_audio(u, port, 1));
  expect_ended(u, RESULT_NOANSWER, true, true);
  ChannelTableLock lock;
  EXPECT_EQ(u.conversationid, 0u);
  EXPECT_EQ(u.ringtimeover, 0);
}

// A connected call whose SIP audio stops while other channels keep the
// receive thread busy ends after 50 passes per channel and three seconds.
TEST_F(SupervisionTest, ConnectedCallWithoutSipAudioEnds) {
  const time_t t0 = 1700000000;
  gw_clock_set(t0);
  S_User& busy = add_channel("busy", CHAN_CONNECTED, CALL_SIP_TO_SKYPE, 0);
  S_User& silent = add_channel("silent", CHAN_CONNECTED, CALL_SIP_TO_SKYPE, 1);
  const uint16_t port = start_audio(busy);
  start_audio(silent);
  // Two channels: more than 100 passes without a packet, but no time has passed.
  ASSERT_TRUE(feed_audio(busy, port, 150));
  {
    ChannelTableLock lock;
    EXPECT_GT(silent.countmissdata, 100);
    EXPECT_EQ(silent.status, CHAN_CONNECTED);
  }
  gw_clock_set(t0 + 2);
  ASSERT_TRUE(feed_audio(busy, port, 20));
  EXPECT_EQ(status_of(silent), CHAN_CONNECTED);
  gw_clock_set(t0 + 3);
  ASSERT_TRUE(feed_audio(busy, port, 20));
  expect_ended(silent, RESULT_CONNECTED, true, true);
  EXPECT_EQ(status_of(busy), CHAN_CONNECTED);
  EXPECT_FALSE(log.has("SIPCallCancel " + std::to_string(busy.userid)));
}

// A channel that is not being set up or connected, and hears nothing, ends
// after more than three poll time-outs, even when its SIP peer's address
// could not be taken; one being set up is left to its legs.
TEST_F(SupervisionTest, SilentChannelsEnd) {
  S_User& collecting = add_channel("collecting", CHAN_COLLECTING, CALL_SIP_TO_SKYPE);
  S_User& no_peer = add_channel("no-peer", CHAN_COLLECTING, CALL_SIP_TO_SKYPE);
  S_User& placed = add_channel("placed", CHAN_PLACED, CALL_SKYPE_TO_SIP);
  start_audio(collecting);
  EXPECT_EQ(capture_result, 1);
  // Not dotted IPv4: the sender keeps its socket but has no target.
  start_audio(no_peer, "::1");
  EXPECT_EQ(capture_result, 0);
  {
    ChannelTableLock lock;
    ASSERT_NE(no_peer.audioplayer.pRevRtp, nullptr);
    EXPECT_GE(no_peer.audioplayer.pRevRtp->sock, 0);
    EXPECT_EQ(no_peer.audiocapture.nStateFlag, 1);
  }
  start_audio(placed);
  ASSERT_TRUE(wait_idle(collecting, 8000));
  ASSERT_TRUE(wait_idle(no_peer, 2000));
  expect_ended(collecting, RESULT_FAILED, true, true);
  expect_ended(no_peer, RESULT_FAILED, true, true);
  {
    ChannelTableLock lock;
    EXPECT_EQ(placed.status, CHAN_PLACED);
    EXPECT_EQ(placed.audioplayer.countfail, 0);
  }
  EXPECT_TRUE(to_sip.empty());
}

// The endpoints: a second start replaces the sender and receiver (one
// socket, counted once); stopping the sender first leaves the receiver
// without a socket rather than with a closed one.
TEST_F(SupervisionTest, EndpointsStartAgainAndStopInEitherOrder) {
  S_User& u = add_channel("twice", CHAN_CONNECTED, CALL_SIP_TO_SKYPE);
  start_audio(u);
  const uint16_t port = start_audio(u);
  {
    ChannelTableLock lock;
    ASSERT_NE(u.audioplayer.pRevRtp, nullptr);
    EXPECT_EQ(u.audioplayer.pRevRtp->sock, u.audiocapture.pSendRTP->sock);
    EXPECT_EQ(u.audioplayer.nsRcvPort, gwconfig.defaultaudioport + 2 * u.userid);
    pthread_mutex_lock(&gw_sipdata_thread.rec_thread_mutex);
    EXPECT_EQ(gw_sipdata_thread.activesipchannel, 1);
    pthread_mutex_unlock(&gw_sipdata_thread.rec_thread_mutex);
  }
  ASSERT_TRUE(feed_audio(u, port, 3));
  ASSERT_EQ(runtime->sink.wait_for(3), 3u);
  {
    ChannelTableLock lock;
    EXPECT_EQ(gateway.Audio_capture_stop(&u.audiocapture), 1);
    ASSERT_NE(u.audioplayer.pRevRtp, nullptr);
    EXPECT_EQ(u.audioplayer.pRevRtp->sock, -1);
    EXPECT_EQ(u.audiocapture.pSendRTP, nullptr);
    EXPECT_EQ(u.audiocapture.nStateFlag, 0);
    EXPECT_EQ(gateway.Audio_play_stop(&u.audioplayer), 1);
    EXPECT_EQ(u.audioplayer.channel, -1);
    EXPECT_EQ(gateway.Audio_play_stop(nullptr), 0);
    EXPECT_EQ(gateway.Audio_capture_stop(nullptr), 0);
  }
  EXPECT_TRUE(RTP_Recv_Thread_Wait_Stopped(3000));
}
