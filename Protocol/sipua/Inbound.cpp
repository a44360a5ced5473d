// The receive path: what the stack does with each message a peer sends.

#include "Protocol/sipua/Inbound.h"

#include "Protocol/sipua/Dialog.h"
#include "Protocol/sipua/ServerTransaction.h"
#include "Velmora/registry/Trace.h"

#include <cstdio>

namespace sipua {

// Returns the reason a message is unusable, or null. fatal stays true while Via, From, To, Call-ID
// or CSeq is missing, and for a bad status code: no answer can or should go back. The checks after
// that point leave fatal false, so the caller may answer 400.
const char* malformed(const osip_message_t* m, bool& fatal) {
  fatal = true;
  if (!m) return "no message";
  auto* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !via->host || !via->protocol) return "no Via";
  if (!m->from || !m->from->url) return "no From";
  if (!m->to || !m->to->url) return "no To";
  if (!m->call_id || !m->call_id->number) return "no Call-ID";
  if (cseq_number(m) < 0 || !m->cseq->method) return "no valid CSeq";
  fatal = false;
  if (!m->sip_version || osip_strcasecmp(m->sip_version, "SIP/2.0") != 0) return "not SIP/2.0";
  if (MSG_IS_REQUEST(m)) {
    if (!m->sip_method || !m->req_uri || !m->req_uri->scheme) return "no request line";
    // The CSeq method must equal the request method exactly, case included.
    if (strcmp(m->sip_method, m->cseq->method) != 0) return "CSeq method differs from the request";
  } else {
    if (m->status_code < 100 || m->status_code > 699) {
      fatal = true;
      return "bad status code";
    }
  }
  // Only digits are accepted. The check before each digit keeps the value from overflowing:
  // "700000" is refused at its sixth digit. A declared length below the sum of the parsed bodies
  // passes; only one larger than them is refused.
  if (m->content_length && m->content_length->value) {
    const char* v = m->content_length->value;
    long declared = 0;
    for (; *v; ++v) {
      if (*v < '0' || *v > '9' || declared > 65535) return "bad Content-Length";
      declared = declared * 10 + (*v - '0');
    }
    long actual = 0;
    for (int i = 0; i < osip_list_size(&m->bodies); ++i) {
      auto* b = static_cast<osip_body_t*>(osip_list_get(&m->bodies, i));
      if (b) actual += static_cast<long>(b->length);
    }
    if (declared > actual) return "Content-Length beyond the datagram";
  }
  return nullptr;
}

// Records the address the request came from in its top Via: an existing received value is
// replaced, and one is added when the Via host is absent or differs from ip. rport gets the source
// port only when the request already carried that parameter; none is added.
static void fix_via(osip_message_t* m, const std::string& ip, int port) {
  auto* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via) return;
  osip_generic_param_t* p = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &p);
  if (p) {
    osip_free(p->gvalue);
    p->gvalue = osip_strdup(ip.c_str());
  } else if (!via->host || ip != via->host) {
    osip_via_param_add(via, osip_strdup("received"), osip_strdup(ip.c_str()));
  }
  p = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &p);
  if (p) {
    char text[16];
    snprintf(text, sizeof text, "%d", port);
    osip_free(p->gvalue);
    p->gvalue = osip_strdup(text);
  }
  osip_message_force_update(m);
}

// Exact, case-sensitive match against each name.
static bool is_one_of(const char* method, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcmp(method, n) == 0) return true;
  return false;
}

// A request with a To tag: it belongs to a call (or is refused). Requests of
// an existing call are held to the call's own bound, not to the bounds of new
// work, so a flood of new requests does not disturb the calls under way.
static void in_dialog_request(Stack& s, osip_event_t* evt, const std::string& source) {
  osip_message_t* m = evt->sip;
  const char* method = m->sip_method;
  Dialog* d = find_dialog_for_request(s, m);
  // A terminated dialog still takes a BYE, so that a BYE crossing ours can be answered.
  if (!d || (d->terminated && strcmp(method, "BYE") != 0)) {
    GW_TRACE("%s matches no dialog: 481\n", method);
    reject(s, evt, 481, source);
    return;
  }
  long cseq = cseq_number(m);
  // CSeq must rise above the last one seen; an equal or lower one gets 500. remote_cseq is
  // advanced only after every refusal check has passed, so a refused request leaves it unchanged.
  if (cseq <= d->d->remote_cseq) {
    GW_TRACE("%s with CSeq %ld out of order (last %d): 500\n", method, cseq, d->d->remote_cseq);
    reject(s, evt, 500, source);
    return;
  }
  Call* c = s.call(d->cid);
  // Without a live call, or for a method other than these six, the answer is 501.
  if (!c || !is_one_of(method, {"INVITE", "BYE", "INFO", "OPTIONS", "MESSAGE", "NOTIFY"})) {
    reject(s, evt, 501, source);
    return;
  }
  if (!may_start_in_call(s, *c)) {
    refuse_overloaded(s, evt, "in a call at its bounds");
    return;
  }
  d->d->remote_cseq = static_cast<int>(cseq);
  bool invite = strcmp(method, "INVITE") == 0;
  Transaction* t = start_server_transaction(s, evt, invite ? TxnKind::Ist : TxnKind::Nist, "");
  // start_server_transaction may fail and return null; the request gets no further answer here.
  if (!t) return;
  t->cid = c->cid;
  t->did = d->did;
  c->tids.push_back(t->tid);
  if (invite) {
    // The re-INVITE's Contact becomes the remote target before the 100 goes out and the
    // application sees the event.
    update_remote_target(*d, t->request);
    respond(s, *t, 100);
    post_request_event(s, EXOSIP_CALL_REINVITE, *t);
  } else if (strcmp(method, "BYE") == 0) {
    if (d->terminated) {  // BYE crossed ours
      // Answered 200 here with no event: the application already has this dialog's BYE.
      respond(s, *t, 200);
      return;
    }
    // ok_pending is cleared along with the termination, before the application is told the call
    // closed.
    d->terminated = true;
    d->ok_pending = false;
    post_request_event(s, EXOSIP_CALL_CLOSED, *t);
  } else {
    post_request_event(s, EXOSIP_CALL_MESSAGE_NEW, *t);
  }
}

// An INVITE we already answered 2xx, sent again: absorbed (RFC 6026), the
// 2xx is re-sent on its own timer until the ACK comes.
static bool answered_invite_again(Stack& s, const osip_message_t* m) {
  // Matches only confirmed dialogs of received calls: same Call-ID, From tag equal to the remote
  // tag, and CSeq equal to the last one taken. A scan over every dialog.
  std::string callid = call_id_text(m), remote = from_tag(m);
  long cseq = cseq_number(m);
  for (auto& [did, d] : s.dialogs)
    if (!d->uac && d->confirmed && d->d && d->d->call_id && callid == d->d->call_id && d->d->remote_tag &&
        remote == d->d->remote_tag && cseq == d->d->remote_cseq)
      return true;
  return false;
}

static void new_call(Stack& s, osip_event_t* evt, const std::string& source) {
  osip_message_t* m = evt->sip;
  if (answered_invite_again(s, m)) {
    GW_TRACE("INVITE repeated after its 2xx, absorbed\n");
    // Absorbed without any answer; the 2xx is re-sent on its own timer.
    osip_event_free(evt);
    return;
  }
  osip_contact_t* contact = nullptr;
  // A new INVITE without a usable Contact gets 400, before any call or transaction is made.
  if (osip_message_get_contact(m, 0, &contact) < 0 || !contact || !contact->url) {
    GW_TRACE("INVITE without Contact: 400\n");
    reject(s, evt, 400, source);
    return;
  }
  // The call count and the new-work bounds for this source address are both checked before
  // anything is kept.
  if (s.calls.size() >= s.limits.calls || !may_start_new_work(s, source)) {
    refuse_overloaded(s, evt, "past the bounds");
    return;
  }
  Transaction* t = start_server_transaction(s, evt, TxnKind::Ist, source);
  if (!t) return;
  auto c = std::make_unique<Call>();
  // The call takes the next call id and a fresh local tag, and its INVITE transaction is linked
  // both ways before the call enters s.calls.
  c->cid = s.next_cid++;
  c->invite_tid = t->tid;
  c->local_tag = s.tokens.hex(10);
  c->tids.push_back(t->tid);
  t->cid = c->cid;
  Call& call = *c;
  s.calls[c->cid] = std::move(c);
  Dialog* d = create_uas_dialog(s, call, t->request);
  // If no dialog can be made, the INVITE gets 500 and the call stays in s.calls marked finished.
  if (!d) {
    respond(s, *t, 500);
    call.finished = true;
    return;
  }
  t->did = d->did;
  respond(s, *t, 100);
  post_request_event(s, EXOSIP_CALL_INVITE, *t);
}

static void new_request(Stack& s, osip_event_t* evt, const std::string& source) {
  osip_message_t* m = evt->sip;
  const char* method = m->sip_method;
  // ACK and CANCEL are sorted out before the To-tag test, since an ACK to a 2xx carries a To tag
  // and a CANCEL is matched to its INVITE.
  if (strcmp(method, "ACK") == 0) {
    on_ack(s, m);  // an ACK to a 2xx, or a stray one: never answered
    osip_event_free(evt);
    return;
  }
  if (strcmp(method, "CANCEL") == 0) {
    on_cancel(s, evt, source);
    return;
  }
  if (!to_tag(m).empty()) {
    in_dialog_request(s, evt, source);
    return;
  }
  if (strcmp(method, "INVITE") == 0) {
    new_call(s, evt, source);
  } else if (is_one_of(method, {"MESSAGE", "OPTIONS"})) {
    // Outside any dialog, MESSAGE and OPTIONS also need room in the new-work bounds for their
    // source.
    if (!may_start_new_work(s, source)) {
      refuse_overloaded(s, evt, "past the bounds");
      return;
    }
    Transaction* t = start_server_transaction(s, evt, TxnKind::Nist, source);
    if (t) post_request_event(s, EXOSIP_MESSAGE_NEW, *t);
  } else if (is_one_of(method, {"BYE", "INFO", "NOTIFY", "PRACK", "UPDATE"})) {
    GW_TRACE("%s outside any dialog: 481\n", method);
    reject(s, evt, 481, source);
  } else {
    GW_TRACE("%s not handled: 501\n", method);
    reject(s, evt, 501, source);
  }
}

// Order matters: validation, then the Via fix, so that any answer goes back to the observed
// address and port. Then libosip2's transactions are tried, responses they do not take may repeat
// an ACK, and the remaining requests are dispatched. Only ip is passed on, so the per-source
// bounds count addresses, not ports.
void inbound(Stack& s, osip_event_t* evt, const std::string& ip, int port) {
  osip_message_t* m = evt->sip;
  bool fatal = false;
  if (const char* why = malformed(m, fatal)) {
    GW_TRACE("message from %s:%d dropped: %s\n", ip.c_str(), port, why);
    // A malformed ACK is never answered, as an ACK takes no response.
    if (!fatal && m && MSG_IS_REQUEST(m) && m->sip_method && strcmp(m->sip_method, "ACK") != 0) {
      fix_via(m, ip, port);
      respond_stateless(s, m, 400);
    }
    osip_event_free(evt);
    return;
  }
  if (MSG_IS_REQUEST(m)) fix_via(m, ip, port);
  // On success libosip2 owns evt; on every other path it must be freed here or by the handler it
  // is passed to.
  if (osip_find_transaction_and_add_event(s.osip, evt) == OSIP_SUCCESS) return;  // theirs now
  if (MSG_IS_RESPONSE(m)) {
    if (!resend_ack_for(s, m)) GW_TRACE("%d response matches no transaction, dropped\n", m->status_code);
    osip_event_free(evt);
    return;
  }
  new_request(s, evt, ip);
}

}  // namespace sipua
