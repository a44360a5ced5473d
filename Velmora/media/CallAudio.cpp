// A channel's SIP-side RTP endpoints.

#include "Velmora/media/CallAudio.h"

#include "Velmora/Velmora.h"
#include "Velmora/registry/Trace.h"
#include "Velmora/rtp/rtp.h"

namespace {

// Closes the channel's sender and its socket. A receiver still attached to
// that socket stops polling it, rather than poll a closed descriptor (or
// whatever the system hands that number to next).
void release_sender(AUDIO_CAPTURE_s& capture) {
  RTP_SENDER_S* sender = capture.pSendRTP;
  if (sender == nullptr) return;
  if (sender->ext_args != nullptr) {
    RTP_RECV_Str* receiver = sender->ext_args->audioplayer.pRevRtp;
    if (receiver != nullptr && receiver->sock == sender->sock) receiver->sock = -1;
  }
  RTP_Sender_Destroy(sender);
  capture.pSendRTP = nullptr;
}

}  // namespace

CallAudio::CallAudio(Velmora* gateway) : d_gateway(gateway) {}

int CallAudio::Audio_capture_start(S_User& user) {
  AUDIO_CAPTURE_s& capture = user.audiocapture;
  // A second start replaces the sender instead of leaking its socket.
  release_sender(capture);
  capture.nStateFlag = 0;
  RTP_SENDER_S* sender = nullptr;
  if (RTP_Sender_Create(&sender, RTP_PT_ALAW, user.audioplayer.nsRcvPort, &user) != 0 || sender == nullptr) {
    GW_TRACE("create sender error \n\n");
    capture.pSendRTP = nullptr;
    return 0;
  }
  // A peer address the sender cannot take (a host name, IPv6) leaves it
  // without a target, so it sends nothing; its socket is kept all the same,
  // so that the receive thread polls the channel and its supervision ends
  // the call once no media comes.
  capture.pSendRTP = sender;
  capture.nStateFlag = 1;
  // A receiver the channel already has serves the new socket.
  if (user.audioplayer.pRevRtp != nullptr) user.audioplayer.pRevRtp->sock = sender->sock;
  if (RTP_Sender_Add(sender, capture.acDstIP, capture.nsDstPort) != 0) {
    GW_TRACE("add rtp sender error \n\n");
    return 0;
  }
  return 1;
}

int CallAudio::Audio_capture_stop(AUDIO_CAPTURE_s* capture) {
  if (capture == nullptr) return 0;
  capture->nStateFlag = 0;
  release_sender(*capture);
  *capture = AUDIO_CAPTURE_s();
  return 1;
}

int CallAudio::Audio_play_start(S_User& user) {
  AUDIO_PLAY_s& play = user.audioplayer;
  play.nsRcvPort = static_cast<uint16_t>(gwconfig.defaultaudioport + 2 * user.userid);
  if (play.pRevRtp != nullptr) {
    // A second start replaces the receiver (and its count) instead of leaking it.
    RTP_Recv_Destroy(play.pRevRtp);
    play.pRevRtp = nullptr;
  }
  RTP_RECV_Str* receiver = nullptr;
  if (RTP_Recv_Create(&receiver, play.nsRcvPort, &Velmora::on_rtp_audio_recv, &user, d_gateway) != 0 ||
      receiver == nullptr) {
    GW_TRACE("create rtp recv error\n\n");
    return 0;
  }
  play.pRevRtp = receiver;
  if (user.audiocapture.pSendRTP != nullptr) receiver->sock = user.audiocapture.pSendRTP->sock;
  RTP_Recv_Count_Attached();
  if (RTP_Recv_Thread_Start(receiver) < 0) {
    GW_TRACE("start rtp recv error\n\n");
    RTP_Recv_Destroy(receiver);
    play.pRevRtp = nullptr;
    return 0;
  }
  play.nStateFlag = 1;
  play.countfail = 0;
  return 1;
}

int CallAudio::Audio_play_stop(AUDIO_PLAY_s* play) {
  if (play == nullptr) return 0;
  play->nStateFlag = 0;
  play->countfail = 0;
  RTP_Recv_Destroy(play->pRevRtp);
  *play = AUDIO_PLAY_s();
  play->channel = -1;
  return 1;
}

