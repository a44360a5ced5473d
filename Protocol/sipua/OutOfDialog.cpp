// Requests outside calls: answers to MESSAGE and OPTIONS, and MESSAGE (or
// another request) sent outside any dialog.

#include "Protocol/sipua/ClientTransaction.h"
#include "Protocol/sipua/ServerTransaction.h"
#include "Protocol/sipua/Stack.h"

using namespace sipua;

// MESSAGE answers go through the call answer functions with the same tid.
int eXosip_message_build_answer(int tid, int status, osip_message_t** answer) {
  return eXosip_call_build_answer(tid, status, answer);
}

int eXosip_message_send_answer(int tid, int status, osip_message_t* answer) {
  return eXosip_call_send_answer(tid, status, answer);
}

int eXosip_message_build_request(osip_message_t** message, const char* method, const char* to, const char* from,
                                 const char* route) {
  if (!message || !method || !*method || !to || !from) return OSIP_BADPARAMETER;
  *message = nullptr;
  if (!strcmp(method, "INVITE") || !strcmp(method, "ACK") || !strcmp(method, "CANCEL") || !strcmp(method, "REGISTER"))
    return OSIP_BADPARAMETER;  // these have their own calls
  Stack* s = stack();
  if (!s) return OSIP_WRONG_STATE;
  Lock l(s->mu);
  osip_to_t* target = nullptr;
  if (osip_to_init(&target) != 0) return OSIP_NOMEM;
  // The To text is parsed only to get a request URI with a host; anything else is a syntax error.
  if (osip_to_parse(target, to) != 0 || !target->url || !target->url->host) {
    osip_to_free(target);
    return OSIP_SYNTAXERROR;
  }
  MsgPtr m = new_request(*s, method, target->url);
  // The host is copied before osip_to_free releases target.
  std::string host = target->url->host;
  osip_to_free(target);
  if (!m) return OSIP_SYNTAXERROR;
  if (osip_message_set_to(m.get(), to) != 0 || osip_message_set_from(m.get(), from) != 0 || !m->from)
    return OSIP_SYNTAXERROR;
  // Each built request starts a new exchange: a fresh 10-hex From tag, a 24-hex Call-ID at our
  // address toward the host, and CSeq 1.
  osip_from_set_tag(m->from, osip_strdup(s->tokens.hex(10).c_str()));
  std::string callid = s->tokens.hex(24) + "@" + local_ip_toward(*s, host);
  osip_message_set_call_id(m.get(), callid.c_str());
  std::string cseq = std::string("1 ") + method;
  osip_message_set_cseq(m.get(), cseq.c_str());
  // An optional Route that does not parse fails the build; m frees the message on return.
  if (route && *route && osip_message_set_route(m.get(), route) != 0) return OSIP_SYNTAXERROR;
  *message = m.release();
  return OSIP_SUCCESS;
}

int eXosip_message_send_request(osip_message_t* message) {
  // Ownership is taken at once, so the message is freed on every error return, including when no
  // stack exists.
  MsgPtr m(message);
  Stack* s = stack();
  if (!s) return OSIP_WRONG_STATE;
  if (!m || !m->sip_method || method_is(m.get(), "INVITE") || method_is(m.get(), "ACK")) return OSIP_BADPARAMETER;
  Lock l(s->mu);
  // OSIP_NOMEM is returned when the transaction table is at its limit.
  if (s->txns.size() >= s->limits.transactions) return OSIP_NOMEM;
  Transaction* t = start_client_transaction(*s, std::move(m), TxnKind::Nict);
  if (!t) return OSIP_UNDEFINED_ERROR;
  // The tid is read before the processing pass, which may end the transaction.
  int tid = t->tid;
  process(*s);
  return tid;
}
