// Admission: the bounds a received request is held to before the stack keeps
// anything of it.
//
//   outside any call  the stack's transactions, the peers' transactions outside
//                     calls, those of the request's source address, and the
//                     events waiting for the application (busy mark)
//   inside a call     the stack's transactions, the call's live transactions,
//                     and room in the event queue
//
// A request past them is refused with 503 and Retry-After and forgotten; its
// retransmissions are refused the same way.

#include "Protocol/sipua/Admission.h"

#include "Protocol/sipua/ServerTransaction.h"
#include "Protocol/sipua/Stack.h"
#include "Velmora/registry/Trace.h"

namespace sipua {

SourceSlot::SourceSlot(SourceCounts& counts, const std::string& address) : counts_(&counts), address_(address) {
  ++counts_->by_address[address_];
  ++counts_->total;
}

SourceSlot::SourceSlot(SourceSlot&& other) noexcept : counts_(other.counts_), address_(std::move(other.address_)) {
  other.counts_ = nullptr;
}

SourceSlot& SourceSlot::operator=(SourceSlot&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = other.counts_;
    address_ = std::move(other.address_);
    other.counts_ = nullptr;
  }
  return *this;
}

void SourceSlot::release() {
  if (!counts_) return;
  auto it = counts_->by_address.find(address_);
  if (it != counts_->by_address.end() && --it->second == 0) counts_->by_address.erase(it);
  if (counts_->total > 0) --counts_->total;
  counts_ = nullptr;
}

bool may_start_new_work(Stack& s, const std::string& address) {
  const Limits& l = s.limits;
  if (s.txns.size() >= l.transactions || s.sources.total >= l.new_work || s.events.size() >= l.events_busy)
    return false;
  auto it = s.sources.by_address.find(address);
  return it == s.sources.by_address.end() || it->second < l.per_source;
}

bool may_start_in_call(Stack& s, const Call& c) {
  if (s.txns.size() >= s.limits.transactions || s.events.full()) return false;
  size_t live = 0;
  for (int tid : c.tids) {
    const Transaction* t = s.txn(tid);
    if (t && t->tr) ++live;
  }
  return live < s.limits.per_call;
}

void refuse_overloaded(Stack& s, osip_event_t* evt, const char* why) {
  const osip_message_t* m = evt->sip;
  GW_TRACE("%s %s: 503\n", m && m->sip_method ? m->sip_method : "request", why);
  respond_stateless(s, m, 503, kRetryAfterSeconds);
  osip_event_free(evt);
}

}  // namespace sipua
