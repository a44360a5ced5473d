/*
 * Gives tests and the fuzzer access to the running stack. Each entry point takes the stack lock
 * and does nothing, or returns zeros, when no stack exists. stack_counts takes a snapshot of the
 * stack's container sizes together with libosip2's four transaction lists. advance_clock records
 * the shift in the stack's skew and moves each libosip2 timer earlier by the same amount, then
 * runs a processing pass, so timers that are now due fire within the same call.
 */
#include "Protocol/sipua/Probe.h"

#include "Protocol/sipua/Stack.h"

namespace sipua {

StackCounts stack_counts() {
  StackCounts c;
  Stack* s = stack();
  if (!s) return c;
  Lock l(s->mu);
  c.transactions = s->txns.size();
  // libosip2's count is the sum of its four transaction lists, left at 0 when no libosip2 instance
  // exists.
  if (s->osip)
    c.osip_transactions = static_cast<size_t>(
        osip_list_size(&s->osip->osip_ict_transactions) + osip_list_size(&s->osip->osip_ist_transactions) +
        osip_list_size(&s->osip->osip_nict_transactions) + osip_list_size(&s->osip->osip_nist_transactions));
  c.new_work = s->sources.total;
  c.dialogs = s->dialogs.size();
  c.calls = s->calls.size();
  c.registrations = s->regs.size();
  c.events = s->events.size();
  return c;
}

// libosip2 keeps each timer as the time it fires (tv_sec -1: not running),
// read against its monotonic clock: firing earlier is the same as time
// passing.
static void earlier(struct timeval& when, std::chrono::milliseconds by) {
  if (when.tv_sec == -1) return;
  // Example: a timer due at 10 s 500000 us, moved by 2000 ms, becomes 8500000 us, which is 8 s
  // 500000 us. Results below zero are clamped to 0.
  long long usec = static_cast<long long>(when.tv_sec) * 1000000LL + when.tv_usec - by.count() * 1000LL;
  if (usec < 0) usec = 0;
  when.tv_sec = static_cast<time_t>(usec / 1000000LL);
  when.tv_usec = static_cast<suseconds_t>(usec % 1000000LL);
}

static void earlier(osip_list_t* list, std::chrono::milliseconds by) {
  osip_list_iterator_t it;
  for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(list, &it)); tr;
       tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it))) {
    // All four contexts are checked, and only the timers of the kind present are moved.
    if (osip_ict_t* c = tr->ict_context) {
      earlier(c->timer_a_start, by);
      earlier(c->timer_b_start, by);
      earlier(c->timer_d_start, by);
    }
    if (osip_nict_t* c = tr->nict_context) {
      earlier(c->timer_e_start, by);
      earlier(c->timer_f_start, by);
      earlier(c->timer_k_start, by);
    }
    if (osip_ist_t* c = tr->ist_context) {
      earlier(c->timer_g_start, by);
      earlier(c->timer_h_start, by);
      earlier(c->timer_i_start, by);
    }
    if (osip_nist_t* c = tr->nist_context) earlier(c->timer_j_start, by);
  }
}

void advance_clock(std::chrono::milliseconds by) {
  Stack* s = stack();
  // Zero or negative amounts are ignored, so time only moves forward.
  if (!s || by.count() <= 0) return;
  Lock l(s->mu);
  s->skew += by;
  if (s->osip) {
    earlier(&s->osip->osip_ict_transactions, by);
    earlier(&s->osip->osip_ist_transactions, by);
    earlier(&s->osip->osip_nict_transactions, by);
    earlier(&s->osip->osip_nist_transactions, by);
  }
  process(*s);
}

void set_limits(const Limits& limits) {
  Stack* s = stack();
  if (!s) return;
  Lock l(s->mu);
  s->limits = limits;
  // The event queue's capacity is resized at once; the other bounds apply from the next check on.
  s->events.set_capacity(limits.events);
}

void use_predictable_tokens(uint64_t seed) {
  Stack* s = stack();
  if (!s) return;
  Lock l(s->mu);
  s->tokens.predictable(seed);
}

}  // namespace sipua
