/*
 * Builds the gateway and starts it. The default constructor creates the SIP stack, the gateway's
 * own Skype leg and the audio, wires them into call control and the Skype event receiver, starts
 * the SIP handler and hands the audio supervisor to the RTP receive thread. Begin runs Init first
 * (invoker, active SIP channel count, event handlers), then registration, the record writer, the
 * key pair, the accounts and today's call logs. The remaining methods forward to call control and
 * audio.
 */
#include "Velmora/Velmora.h"

#include <pthread.h>

#include <mutex>

#include "Protocol/SipHandler.h"
#include "SkypeApi/CommandInvoker.h"
#include "Tools/ReadXml.h"
#include "Velmora/AppToken.h"
#include "Velmora/SkypeAccounts.h"
#include "Velmora/SkypeCommandLeg.h"
#include "Velmora/SkypeEvents.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"
#include "Velmora/rtp/rtp.h"
#include "VoiceHost/sid/types/StackThread.h"

// Members are built in declaration order, which is the order listed here, so call control and the
// event receiver get references to objects that already exist.
Velmora::Velmora()
    : m_siphandler(std::make_unique<SipHandler>()),
      m_own_skype(std::make_unique<SkypeCommandLeg>()),
      m_audio(std::make_unique<CallAudio>(this)),
      m_calls(std::make_unique<CallControl>(*m_siphandler, *m_own_skype, *m_audio)),
      m_skype_events(std::make_unique<GatewaySkypeEvents>(*m_calls)) {
  m_siphandler->StartSipHandler();
  // The receive thread supervises the calls' SIP media.
  RTP_Recv_Set_Supervisor(&m_audio->supervisor());
}

// Without a SIP stack m_siphandler stays null, so the destructor leaves the receive thread's
// supervisor alone.
Velmora::Velmora(SipLeg& sip, SkypeLeg& skype)
    : m_audio(std::make_unique<CallAudio>(this)),
      m_calls(std::make_unique<CallControl>(sip, skype, *m_audio)),
      m_skype_events(std::make_unique<GatewaySkypeEvents>(*m_calls)) {}

Velmora::~Velmora() {
  // Only the constructor that installed the supervisor removes it, so the receive thread never
  // keeps a pointer to this gateway's freed audio.
  if (m_siphandler) RTP_Recv_Set_Supervisor(nullptr);
}

namespace {

// The owner of the global command invoker: it lives as long as the process.
std::unique_ptr<CommandInvoker>& invoker_owner() {
  static std::unique_ptr<CommandInvoker> owner;
  return owner;
}

}  // namespace

void Velmora::Init() {
  // The invoker is made only on the first Init; later calls keep the same object, which the static
  // owner keeps alive for the process.
  if (!invoker) {
    invoker_owner() = std::make_unique<CommandInvoker>();
    invoker = invoker_owner().get();
  }
  // The active SIP channel count is shared with the receive thread, so it is reset under that
  // thread's mutex.
  pthread_mutex_lock(&gw_sipdata_thread.rec_thread_mutex);
  gw_sipdata_thread.activesipchannel = 0;
  pthread_mutex_unlock(&gw_sipdata_thread.rec_thread_mutex);
  RegisterSipHandlers();
}

int Velmora::Begin() {
  Init();
  StartRegistration();

  // The record writer thread; its handle is not kept.
  pthread_t cdr;
  // A failure here is only traced: the accounts still start, but no call records get written.
  if (Sid::create_thread(&cdr, &Velmora::cdr_thread, this) == 0) {
    pthread_detach(cdr);
  } else {
    GW_TRACE("cannot start the record writer thread\n\n");
  }

  getKeyPair();

  // Each account's session, login and voice host.
  StartSkypeAccounts(this);

  // Each account's numbers called today.
  if (rdxml) rdxml->ReadSkypeCalllogs(skypes);
  return 1;
}

void Velmora::endcall(const ChannelTableLock& lock, S_User& user, int result) { m_calls->endcall(lock, user, result); }

int Velmora::Audio_capture_start(S_User& user) { return m_audio->Audio_capture_start(user); }
int Velmora::Audio_capture_stop(AUDIO_CAPTURE_s* capture) { return m_audio->Audio_capture_stop(capture); }
int Velmora::Audio_play_start(S_User& user) { return m_audio->Audio_play_start(user); }
int Velmora::Audio_play_stop(AUDIO_PLAY_s* play) { return m_audio->Audio_play_stop(play); }

int Velmora::on_rtp_audio_recv(const ChannelTableLock& lock, RTP_RECV_Str* receiver, char* packet, int len,
                               S_User* user, Velmora* gateway) {
  if (gateway == nullptr || user == nullptr) return 0;
  return gateway->m_audio->on_packet(lock, receiver, packet, len, *user);
}
