// The stack object, its life (init, socket, quit), the processing pass that
// drives libosip2, and the release of what has ended.

#include "Protocol/sipua/Stack.h"

#include "Protocol/sipua/ClientTransaction.h"
#include "Protocol/sipua/Dialog.h"
#include "Protocol/sipua/Expiry.h"
#include "Protocol/sipua/Transport.h"
#include "Velmora/registry/Trace.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sipua {

static std::unique_ptr<Stack> g_stack;
static std::mutex g_life;  // guards creation and destruction of g_stack

Stack* stack() { return g_stack.get(); }

Transaction* Stack::txn(int tid) {
  auto it = txns.find(tid);
  return it == txns.end() ? nullptr : it->second.get();
}
Dialog* Stack::dialog(int did) {
  auto it = dialogs.find(did);
  return it == dialogs.end() ? nullptr : it->second.get();
}
Call* Stack::call(int cid) {
  auto it = calls.find(cid);
  return it == calls.end() ? nullptr : it->second.get();
}
Registration* Stack::reg(int rid) {
  auto it = regs.find(rid);
  return it == regs.end() ? nullptr : it->second.get();
}

Stack* stack_of(osip_transaction_t* tr) {
  if (!tr || !tr->config) return nullptr;
  return static_cast<Stack*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
}

Stack::Stack() : events(limits.events) {}

Stack::~Stack() {
  stopping = true;
  if (worker.joinable()) worker.join();
  events.clear();
  dialogs.clear();
  if (osip) {
    for (osip_transaction_t* tr : dead) osip_transaction_free(tr);
    dead.clear();
    osip_list_t* lists[] = {&osip->osip_ict_transactions, &osip->osip_ist_transactions,
                            &osip->osip_nict_transactions, &osip->osip_nist_transactions};
    for (osip_list_t* list : lists) {
      while (osip_list_size(list) > 0) {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(list, 0));
        int before = osip_list_size(list);
        osip_transaction_free(tr);
        if (osip_list_size(list) == before) osip_list_remove(list, 0);
      }
    }
    osip_release(osip);
    osip = nullptr;
  }
}

static void on_kill(int, osip_transaction_t* tr) {
  Stack* s = stack_of(tr);
  if (!s) return;
  s->dead.push_back(tr);
  Transaction* t = s->txn(tr->transactionid);
  if (t) {
    t->tr = nullptr;
    t->source.release();
  }
}

Transaction* add_transaction(Stack& s, osip_transaction_t* tr, TxnKind kind, osip_message_t* req) {
  auto t = std::make_unique<Transaction>();
  t->tid = tr->transactionid;
  t->kind = kind;
  t->tr = tr;
  t->created = s.now();
  t->request = req;
  osip_transaction_set_out_socket(tr, s.sock);
  Transaction* raw = t.get();
  s.txns[t->tid] = std::move(t);
  return raw;
}

// Progress events say no more than that a final answer is still to come; a
// peer may send any number of 1xx, so they give way when the application is
// behind.
static bool is_progress(eXosip_event_type_t type) {
  return type == EXOSIP_CALL_PROCEEDING || type == EXOSIP_CALL_RINGING || type == EXOSIP_CALL_MESSAGE_PROCEEDING ||
         type == EXOSIP_MESSAGE_PROCEEDING;
}

bool post_event(Stack& s, eXosip_event_type_t type, const Transaction* t, const osip_message_t* req,
                const osip_message_t* resp, int did, int cid) {
  if (is_progress(type) && s.events.size() >= s.limits.events_busy) {
    GW_TRACE("application behind, %s dropped\n", event_type_name(type));
    return false;
  }
  EventPtr e = new_event(type);
  if (t) {
    e->tid = t->tid;
    e->did = t->did;
    e->cid = t->cid;
    e->rid = t->rid;
  }
  if (did >= 0) e->did = did;
  if (cid >= 0) e->cid = cid;
  if (req) e->request = clone_msg(req).release();
  if (resp) e->response = clone_msg(resp).release();
  bool ok = s.events.push(std::move(e));
  if (!ok) GW_TRACE("event queue full, %s dropped\n", event_type_name(type));
  return ok;
}

// A call is released once nothing of it can still happen: its INVITE failed or
// its dialog ended, every transaction of it has its final answer (libosip2
// goes on absorbing retransmissions without us), and a short while has passed
// in which a challenge can still be answered with credentials. The records of
// its transactions that libosip2 still runs stay until libosip2 ends them.
static void release_finished_calls(Stack& s) {
  auto now = s.now();
  for (auto it = s.calls.begin(); it != s.calls.end();) {
    Call& c = *it->second;
    Dialog* d = c.did ? s.dialog(c.did) : nullptr;
    bool over = c.finished || (d && d->terminated);
    if (!over) {
      c.over_since.reset();
      ++it;
      continue;
    }
    if (!c.over_since) c.over_since = now;
    bool busy = (d && d->ok_pending) || now < *c.over_since + kCallLinger;
    for (int tid : c.tids) {
      Transaction* t = s.txn(tid);
      if (!t || !t->tr) continue;
      bool server = t->kind == TxnKind::Ist || t->kind == TxnKind::Nist;
      if (server ? !t->final_sent : !t->got_final) busy = true;
    }
    if (busy) {
      ++it;
      continue;
    }
    post_event(s, EXOSIP_CALL_RELEASED, nullptr, nullptr, nullptr, c.did, c.cid);
    for (int tid : c.tids) {
      Transaction* t = s.txn(tid);
      if (!t) continue;
      if (t->tr) {
        t->cid = 0;  // libosip2's to end; the record goes with it
        t->did = 0;
      } else {
        s.txns.erase(tid);
      }
    }
    for (auto dit = s.dialogs.begin(); dit != s.dialogs.end();) {
      if (dit->second->cid == c.cid)
        dit = s.dialogs.erase(dit);
      else
        ++dit;
    }
    it = s.calls.erase(it);
  }
}

// Whether an event waits in the queue of one of libosip2's transactions.
static bool events_pending(osip_t* osip) {
  osip_list_t* lists[] = {&osip->osip_ict_transactions, &osip->osip_ist_transactions,
                          &osip->osip_nict_transactions, &osip->osip_nist_transactions};
  for (osip_list_t* list : lists) {
    osip_list_iterator_t it;
    for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(list, &it)); tr;
         tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it)))
      if (tr->transactionff && osip_fifo_size(tr->transactionff) > 0) return true;
  }
  return false;
}

void process(Stack& s) {
  if (!s.osip) return;
  osip_timers_ict_execute(s.osip);
  osip_timers_ist_execute(s.osip);
  osip_timers_nict_execute(s.osip);
  osip_timers_nist_execute(s.osip);
  expire_unanswered(s);
  // A pass can queue events for other transactions (a CANCEL after a 1xx, a
  // BYE after a late 2xx); a few rounds drain them.
  for (int round = 0; round < 4 && events_pending(s.osip); ++round) {
    osip_ict_execute(s.osip);
    osip_ist_execute(s.osip);
    osip_nict_execute(s.osip);
    osip_nist_execute(s.osip);
  }
  dialog_timers(s);
  s.memory.ended_transactions(s.dead.size());
  for (osip_transaction_t* tr : s.dead) {
    int tid = tr->transactionid;
    Transaction* t = s.txn(tid);
    // Records go with their transaction, except a call's INVITE transactions,
    // whose messages answer later questions (the SDP of the answer) until the
    // call is released. So a long call with many INFOs does not pile up.
    Call* c = t && t->cid ? s.call(t->cid) : nullptr;
    bool keep = c && (t->kind == TxnKind::Ict || t->kind == TxnKind::Ist);
    if (keep) {
      if (t->request && tr->orig_request == t->request) {
        t->kept_request.reset(tr->orig_request);  // libosip2 is done with it
        tr->orig_request = nullptr;
      } else {
        t->request = nullptr;
      }
    }
    osip_transaction_free(tr);
    if (!t || keep) continue;
    if (c) c->tids.erase(std::remove(c->tids.begin(), c->tids.end(), tid), c->tids.end());
    s.txns.erase(tid);
  }
  s.dead.clear();
  release_finished_calls(s);
}

}  // namespace sipua

using namespace sipua;

// libosip2's own diagnostics (fatal, bug, error) go to the gateway's trace,
// and so appear only when tracing is on.
static void osip_trace_bridge(const char* file, int line, osip_trace_level_t, const char* fmt, va_list ap) {
  if (!argdebug) return;
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  const char* base = file ? strrchr(file, '/') : nullptr;
  GW_TRACE("libosip2 %s:%d: %s", base ? base + 1 : (file ? file : "?"), line, text);
}

int eXosip_init(void) {
  std::lock_guard<std::mutex> life(g_life);
  if (g_stack) return OSIP_WRONG_STATE;
  // With tracing off no level is on: libosip2 then skips the clock reading
  // and time formatting it does for each diagnostic before handing it over.
  osip_trace_initialize_func(argdebug ? OSIP_WARNING : OSIP_FATAL, &osip_trace_bridge);
  auto s = std::make_unique<Stack>();
  if (osip_init(&s->osip) != 0) return OSIP_NOMEM;
  osip_set_application_context(s->osip, s.get());
  osip_set_cb_send_message(s->osip, &osip_send_callback);
  for (int type = 0; type < OSIP_KILL_CALLBACK_COUNT; ++type) osip_set_kill_transaction_callback(s->osip, type, &on_kill);
  install_client_callbacks(s->osip);
  g_stack = std::move(s);
  return OSIP_SUCCESS;
}

void eXosip_quit(void) {
  std::lock_guard<std::mutex> life(g_life);
  if (!g_stack) return;
  g_stack->stopping = true;
  if (g_stack->worker.joinable()) g_stack->worker.join();
  g_stack.reset();
}

int eXosip_set_user_agent(const char* user_agent) {
  Stack* s = stack();
  if (!s) return OSIP_WRONG_STATE;
  Lock l(s->mu);
  s->user_agent = user_agent ? user_agent : "";
  return OSIP_SUCCESS;
}

int eXosip_set_socket(int transport, int sock, int port) {
  Stack* s = stack();
  if (!s) return OSIP_WRONG_STATE;
  if (transport != IPPROTO_UDP || sock < 0) return OSIP_BADPARAMETER;
  int type = 0;
  socklen_t tlen = sizeof type;
  if (getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_DGRAM) return OSIP_BADPARAMETER;
  sockaddr_in me{};
  socklen_t len = sizeof me;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&me), &len) != 0 || me.sin_family != AF_INET)
    return OSIP_BADPARAMETER;
  char ip[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &me.sin_addr, ip, sizeof ip);
  Lock l(s->mu);
  if (s->sock >= 0) return OSIP_WRONG_STATE;
  s->sock = sock;
  s->local_ip = ip;
  s->local_port = ntohs(me.sin_port);
  if (port != s->local_port) GW_TRACE("socket is bound to port %d, not %d\n", s->local_port, port);
  s->worker = Sid::StackThread([s] { transport_loop(*s); });
  return OSIP_SUCCESS;
}

void eXosip_lock(void) {
  if (Stack* s = stack()) s->mu.lock();
}

void eXosip_unlock(void) {
  if (Stack* s = stack()) s->mu.unlock();
}
