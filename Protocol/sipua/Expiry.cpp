// Requests without an end. libosip2's server transactions have no timer until
// a final answer goes out, and its INVITE client transaction none once a 1xx
// has come: an event the application never answers, or a peer that rings and
// then falls silent, would be held for good. The limits here give each of
// them an end.

#include "Protocol/sipua/Expiry.h"

#include "Protocol/sipua/Call.h"
#include "Protocol/sipua/ClientTransaction.h"
#include "Protocol/sipua/ServerTransaction.h"
#include "Velmora/registry/Trace.h"

#include <vector>

namespace sipua {

static void give_up_invite(Stack& s, Transaction& t) {
  GW_TRACE("INVITE %d: no final answer to its CANCEL, given up\n", t.tid);
  invite_outcome(s, t, nullptr);  // the call ends as on a time-out
  osip_remove_transaction(s.osip, t.tr);
  s.dead.push_back(t.tr);
  t.tr = nullptr;
  t.source.release();
}

void expire_unanswered(Stack& s) {
  auto now = s.now();
  // Answering may add transactions (a CANCEL): the ids are taken first.
  std::vector<int> due;
  for (auto& [tid, t] : s.txns) {
    if (!t->tr) continue;
    switch (t->kind) {
      case TxnKind::Ist:
        if (!t->final_sent && now - t->created >= kTimerC) due.push_back(tid);
        break;
      case TxnKind::Nist:
        if (!t->final_sent && now - t->created >= std::chrono::milliseconds(kTimer64T1)) due.push_back(tid);
        break;
      case TxnKind::Ict:
        if (t->got_provisional && !t->got_final &&
            (t->cancel_sent ? now >= t->cancel_deadline : now - t->last_provisional >= kTimerC))
          due.push_back(tid);
        break;
      case TxnKind::Nict:
        break;  // Timer F ends it
    }
  }
  for (int tid : due) {
    Transaction* t = s.txn(tid);
    if (!t || !t->tr) continue;
    if (t->kind == TxnKind::Ict) {
      if (t->cancel_sent) {
        give_up_invite(s, *t);
      } else {
        GW_TRACE("INVITE %d rings without an answer: CANCEL\n", tid);
        if (send_cancel(s, *t) != OSIP_SUCCESS) give_up_invite(s, *t);
      }
    } else {
      GW_TRACE("request %d left without a final answer: 408\n", tid);
      respond(s, *t, 408);
    }
  }
}

}  // namespace sipua
