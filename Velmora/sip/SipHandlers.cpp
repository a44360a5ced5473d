// The gateway's SIP event table.

#include "Protocol/SipHandler.h"
#include "Protocol/SipStack.h"
#include "Velmora/Velmora.h"

void Velmora::InsertProtocolHandler(int type, void (*handler)(void*, eXosip_event_t*)) {
  m_siphandler->Register(type, handler, this);
}

void Velmora::RegisterSipHandlers() {
  // The call handlers (INVITE, ringing, answer, BYE, ...) join this table
  // with call control.
  InsertProtocolHandler(EXOSIP_REGISTRATION_FAILURE, &Velmora::RegFailed);
  InsertProtocolHandler(EXOSIP_REGISTRATION_SUCCESS, &Velmora::ProcRegSucess);
}
