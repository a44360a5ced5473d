// The parts of a call's SIP leg that answer, acknowledge, end and carry
// digits on transactions and dialogs the stack already has.

#include <cstdio>

#include "Protocol/SipHandler.h"
#include "Protocol/SipRemoteMedia.h"
#include "Protocol/SipStack.h"
#include "Velmora/call/SipEvent.h"
#include "Velmora/registry/Trace.h"

int SipHandler::SipAnswer(int tid, int status) {
  SipStackLock stack;
  osip_message_t* answer = nullptr;
  // -1 covers both a failed build and a failed send.
  if (eXosip_call_build_answer(tid, status, &answer) != 0 || answer == nullptr) {
    GW_TRACE("This request msg is invalid!Cann't response!\n\n");
    return -1;
  }
  return eXosip_call_send_answer(tid, status, answer) == 0 ? 0 : -1;
}

int SipHandler::SipMessageAnswer(int tid, int status) {
  SipStackLock stack;
  osip_message_t* answer = nullptr;
  // Uses the stack's non-call transaction API rather than the call one.
  if (eXosip_message_build_answer(tid, status, &answer) != 0 || answer == nullptr) {
    GW_TRACE("cannot answer %d on transaction %d\n\n", status, tid);
    return -1;
  }
  return eXosip_message_send_answer(tid, status, answer) == 0 ? 0 : -1;
}

int SipHandler::SipAck(int did) {
  SipStackLock stack;
  osip_message_t* ack = nullptr;
  // The ACK is built and sent on the dialog id.
  if (eXosip_call_build_ack(did, &ack) != 0 || ack == nullptr) {
    GW_TRACE("cannot build the ACK on dialog %d\n\n", did);
    return -1;
  }
  return eXosip_call_send_ack(did, ack) == 0 ? 0 : -1;
}

int SipHandler::SipTerminate(int cid, int did) {
  SipStackLock stack;
  if (eXosip_call_terminate(cid, did) != 0) {
    GW_TRACE("eXosip_call_terminate failed \n\n");
    return -1;
  }
  return 0;
}

int SipHandler::SipInfoDtmf(int did, int value) {
  char body[48];
  // Example: value 5 gives "Signal=5\r\nDuration=100\r\n", 24 bytes; the body is formatted before
  // the stack lock is taken.
  int len = snprintf(body, sizeof body, "Signal=%d\r\nDuration=100\r\n", value);
  SipStackLock stack;
  osip_message_t* info = nullptr;
  if (eXosip_call_build_info(did, &info) != 0 || info == nullptr) {
    GW_TRACE("cannot build the INFO on dialog %d\n\n", did);
    return -1;
  }
  osip_message_set_content_type(info, "application/dtmf-relay");
  osip_message_set_body(info, body, static_cast<size_t>(len));
  return eXosip_call_send_request(did, info) == 0 ? 0 : -1;
}

int SipHandler::RemoteMedia(const SipEvent& event, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s* play) {
  // The remote SDP is looked up by transaction id; no SDP gives -1, and it is freed once read.
  sdp_message_t* sdp = eXosip_get_remote_sdp_from_tid(event.tid);
  if (sdp == nullptr) return -1;
  int result = sip_read_remote_media(sdp, capture, play);
  sdp_message_free(sdp);
  return result;
}
