// The gateway's SIP event table: each event type and the handler that
// takes it. The call events go to call control as plain values.

#include "Protocol/SipEventView.h"
#include "Protocol/SipHandler.h"
#include "Protocol/SipStack.h"
#include "Velmora/Velmora.h"
#include "Velmora/call/CallControl.h"

namespace {

// This adapts a CallControl member to the stack's plain callback shape. The context is the
// gateway, the event reaches call control as a SipEvent value, and a null context or event is
// dropped.
template <void (CallControl::*Handler)(const SipEvent&)>
void to_call_control(void* context, eXosip_event_t* event) {
  if (context == nullptr || event == nullptr) return;
  (static_cast<Velmora*>(context)->calls().*Handler)(sip_event_view(event));
}

}  // namespace

// Each entry point binds one CallControl member at compile time, so the table below can hold plain
// function pointers.
void Velmora::ProcNewInvite(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcNewInvite>(c, e); }
void Velmora::ProcRinging(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcRinging>(c, e); }
void Velmora::ProcAnswer(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcAnswer>(c, e); }
void Velmora::ProcRedirect(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcRedirect>(c, e); }
void Velmora::ProcRequestFail(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcRequestFail>(c, e); }
void Velmora::ProcFail(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcFail>(c, e); }
void Velmora::ProcCancel(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcCancel>(c, e); }
void Velmora::ProcMessage(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcMessage>(c, e); }
void Velmora::ProcBye(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcBye>(c, e); }
void Velmora::ProcMessageOK(void* c, eXosip_event_t* e) { to_call_control<&CallControl::ProcMessageOK>(c, e); }

// The gateway is registered as the handler's context, which the handlers cast back; without a SIP
// handler object nothing is registered.
void Velmora::InsertProtocolHandler(int type, void (*handler)(void*, eXosip_event_t*)) {
  if (m_siphandler) m_siphandler->Register(type, handler, this);
}

// Some types share a handler: server and global failures go to ProcFail, closed and released calls
// to ProcBye, and in-call and standalone messages to ProcMessage.
void Velmora::RegisterSipHandlers() {
  InsertProtocolHandler(EXOSIP_CALL_INVITE, &Velmora::ProcNewInvite);
  InsertProtocolHandler(EXOSIP_CALL_RINGING, &Velmora::ProcRinging);
  InsertProtocolHandler(EXOSIP_CALL_ANSWERED, &Velmora::ProcAnswer);
  InsertProtocolHandler(EXOSIP_CALL_REDIRECTED, &Velmora::ProcRedirect);
  InsertProtocolHandler(EXOSIP_CALL_REQUESTFAILURE, &Velmora::ProcRequestFail);
  InsertProtocolHandler(EXOSIP_CALL_SERVERFAILURE, &Velmora::ProcFail);
  InsertProtocolHandler(EXOSIP_CALL_GLOBALFAILURE, &Velmora::ProcFail);
  InsertProtocolHandler(EXOSIP_CALL_CANCELLED, &Velmora::ProcCancel);
  InsertProtocolHandler(EXOSIP_CALL_MESSAGE_NEW, &Velmora::ProcMessage);
  InsertProtocolHandler(EXOSIP_CALL_CLOSED, &Velmora::ProcBye);
  InsertProtocolHandler(EXOSIP_CALL_RELEASED, &Velmora::ProcBye);
  InsertProtocolHandler(EXOSIP_MESSAGE_NEW, &Velmora::ProcMessage);
  InsertProtocolHandler(EXOSIP_MESSAGE_ANSWERED, &Velmora::ProcMessageOK);
  InsertProtocolHandler(EXOSIP_REGISTRATION_FAILURE, &Velmora::RegFailed);
  InsertProtocolHandler(EXOSIP_REGISTRATION_SUCCESS, &Velmora::ProcRegSucess);
}
