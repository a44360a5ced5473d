#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <memory>

class SipHandler;
class SipLeg;
class SkypeLeg;
class CallControl;
class CallAudio;
class GatewaySkypeEvents;
class ChannelTableLock;
struct eXosip_event;
typedef struct eXosip_event eXosip_event_t;
struct S_User;
struct AUDIO_CAPTURE_s;
struct AUDIO_PLAY_s;
struct RTP_RECV_Str;
struct sdp_message;
typedef struct sdp_message sdp_message_t;

// The gateway object: one instance, created by main after the configuration
// has been loaded, never destroyed. It owns the SIP side, call control and
// the calls' audio; Begin starts the threads and the Skype accounts.
class Velmora {
public:
  // The gateway proper: its constructor brings up the SIP stack, whose
  // handler is the calls' SIP leg; the Skype leg is the command invoker.
  Velmora();
  // Call control and audio over the legs given, without a SIP stack: what
  // tests and benchmarks of call handling build.
  Velmora(SipLeg& sip, SkypeLeg& skype);
  virtual ~Velmora();

  Velmora(const Velmora&) = delete;
  Velmora& operator=(const Velmora&) = delete;

  // Creates the command invoker and registers the SIP event handlers.
  void Init();

  // Starts the registration and record writer threads and the Skype
  // accounts; returns 1.
  int Begin();

  CallControl& calls() { return *m_calls; }
  CallAudio& audio() { return *m_audio; }
  // The receiver of every account session's events.
  GatewaySkypeEvents& skype_events() { return *m_skype_events; }

  // --- Call control's names (thin entries into CallControl and CallAudio).
  // Closes the record's call with `result`.
  void endcall(const ChannelTableLock& lock, S_User& user, int result);
  int Audio_capture_start(S_User& user);
  int Audio_capture_stop(AUDIO_CAPTURE_s* capture);
  int Audio_play_start(S_User& user);
  int Audio_play_stop(AUDIO_PLAY_s* play);
  // The receive callback of every channel: `gateway` is this object.
  static int on_rtp_audio_recv(const ChannelTableLock& lock, RTP_RECV_Str* receiver, char* packet, int len,
                               S_User* user, Velmora* gateway);

  // Thread entry of an account's voice host; `account` is its S_Skype,
  // whose `arg` holds the gateway object. Returns null when the host ends.
  static void* RunVoiceHost(void* account);
  // Serves the account's runtime until its connection ends or
  // `voicehostrun` is cleared; returns 0.
  int CreatVoicehost(void* account);

  // Copies the peer's RTP address and port from its SDP into the sending
  // endpoint (when the address differs from the one already there).
  // -1 without SDP, without a connection address, without an endpoint or
  // with an address or port that cannot be taken; 0 otherwise, also when the
  // SDP has no audio stream (nothing changes then). Static: it reads only
  // its arguments.
  static int InitAudioAttr(sdp_message_t* sdp, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s* play);

  // --- SIP side (Velmora/sip/).
  // Registers `handler` for SIP event `type` with this object as its context.
  void InsertProtocolHandler(int type, void (*handler)(void*, eXosip_event_t*));
  // The handlers of the SIP event table (Init calls it).
  void RegisterSipHandlers();
  // Starts the registration thread on RunRegSip (Begin calls it); its handle
  // goes to sipreg_thread_id. False when the thread cannot be created.
  bool StartRegistration();

  // The registration thread: `arg` is the gateway object; never returns.
  static void* RunRegSip(void* arg);
  void RegSipRun();
  // EXOSIP_REGISTRATION_SUCCESS and EXOSIP_REGISTRATION_FAILURE.
  static void ProcRegSucess(void* context, eXosip_event_t* event);
  static void RegFailed(void* context, eXosip_event_t* event);
  // The call events, handed to call control (context: the gateway object).
  static void ProcNewInvite(void* context, eXosip_event_t* event);
  static void ProcRinging(void* context, eXosip_event_t* event);
  static void ProcAnswer(void* context, eXosip_event_t* event);
  static void ProcRedirect(void* context, eXosip_event_t* event);
  static void ProcRequestFail(void* context, eXosip_event_t* event);
  static void ProcFail(void* context, eXosip_event_t* event);
  static void ProcCancel(void* context, eXosip_event_t* event);
  static void ProcMessage(void* context, eXosip_event_t* event);
  static void ProcBye(void* context, eXosip_event_t* event);
  static void ProcMessageOK(void* context, eXosip_event_t* event);

  // The SIP stack wrapper; null in a gateway built over given legs.
  SipHandler* siphandler() const { return m_siphandler.get(); }

  // The record writer thread (RecordWriter); `arg` is the gateway object.
  static void* cdr_thread(void* arg);

  // Logs every account that has a session object in again with its own
  // name and password; called when an account reports a logout.
  static void skypeAccountLogin();

  S_User* m_curuser = nullptr;  // declared, not used

private:
  std::unique_ptr<SipHandler> m_siphandler;  // created and started by the gateway's constructor
  std::unique_ptr<SkypeLeg> m_own_skype;     // the gateway's own Skype leg
  std::unique_ptr<CallAudio> m_audio;
  std::unique_ptr<CallControl> m_calls;
  std::unique_ptr<GatewaySkypeEvents> m_skype_events;
};

#endif
