#ifndef VELMORA_SIPUA_PROBE_H
#define VELMORA_SIPUA_PROBE_H

// For tests and the fuzzer: what the stack holds, its bounds, and its time,
// which they move forward instead of waiting for RFC 3261's timers.

#include "Protocol/sipua/Limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sipua {

struct StackCounts {
  size_t transactions = 0;       // our records
  size_t osip_transactions = 0;  // libosip2's live transactions
  size_t new_work = 0;           // live transactions peers started outside calls
  size_t dialogs = 0;
  size_t calls = 0;
  size_t registrations = 0;
  size_t events = 0;             // waiting for the application
};

// All zero before eXosip_init.
StackCounts stack_counts();
// Moves the stack's time forward (its own timers and those of libosip2's
// transactions), then runs a processing pass, as if `by` had passed.
void advance_clock(std::chrono::milliseconds by);
void set_limits(const Limits& limits);
// Tags, branches and Call-IDs from a fixed sequence (see Tokens.h).
void use_predictable_tokens(uint64_t seed);

}  // namespace sipua

#endif
