#ifndef VELMORA_CALL_SIPLEG_H
#define VELMORA_CALL_SIPLEG_H

struct S_User;
struct SipEvent;
struct AUDIO_CAPTURE_s;
struct AUDIO_PLAY_s;

// What call control does to the SIP leg of a call. The gateway's SIP handler
// implements it over the stack; tests record the calls.
//
// Every operation is called with the channel-table lock held and never takes
// it. Results are those of the SIP handler: 0 for done, -1 (or the stack's
// negative code) when nothing was sent.
class SipLeg {
public:
  virtual ~SipLeg() = default;

  // A new INVITE from the record's sipuserid to phone@hostip:hostport with
  // the gateway's SDP; sets cid, calltype 1, status 5 and queues a state
  // record. 0 when sent.
  virtual int SipInvite(S_User& user) = 0;
  // 183 and 200 with the gateway's SDP on the record's tid.
  virtual int SIP183(S_User& user) = 0;
  virtual int SIPCallAccept(S_User& user) = 0;
  // Ends the record's call as its dialog state requires (CANCEL, BYE, 603).
  virtual int SIPCallCancel(S_User& user) = 0;

  // 486 and 487 without body on a call's server transaction.
  virtual int SipBusy(int tid) = 0;
  virtual int Sipreqterminated(int tid) = 0;
  // Any other answer without body on a call's server transaction: 180, 200
  // to a BYE, a final refusal.
  virtual int SipAnswer(int tid, int status) = 0;
  // Answers a request outside a call, or inside one (MESSAGE, INFO).
  virtual int SipMessageAnswer(int tid, int status) = 0;
  // ACK for the 200 that answered the gateway's INVITE on dialog `did`.
  virtual int SipAck(int did) = 0;
  // Ends call `cid` / dialog `did` as its state requires.
  virtual int SipTerminate(int cid, int did) = 0;
  // INFO in dialog `did` with Content-Type "application/dtmf-relay" and the
  // body "Signal=<value>\r\nDuration=100\r\n" (value 0-11; 10 '*', 11 '#').
  virtual int SipInfoDtmf(int did, int value) = 0;

  // Reads the peer's SDP of the event's transaction into the endpoints
  // (address and port of the sender, as Velmora::InitAudioAttr). -1 when the
  // transaction has no SDP or it cannot be taken; 0 otherwise.
  virtual int RemoteMedia(const SipEvent& event, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s* play) = 0;
};

#endif
