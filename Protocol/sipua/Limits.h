#ifndef VELMORA_SIPUA_LIMITS_H
#define VELMORA_SIPUA_LIMITS_H

// How much the stack may hold, and the RFC 3261 timer values its state lives
// by. The appliance serves 32 channels and the registrations of its accounts;
// the bounds leave room for the calls refused meanwhile (each keeps its INVITE
// transaction until Timer H or I ends), retransmissions and in-call requests
// (INFO digits, re-INVITEs, BYE), and nothing more. Past them a peer's new
// request is answered at once, without keeping anything.

#include "Protocol/sipua/OsipIncludes.h"

#include <chrono>
#include <cstddef>

namespace sipua {

using Clock = std::chrono::steady_clock;

// T1 and T2 of RFC 3261 17.1.1.1 (ms): libosip2's, which its transactions run on.
constexpr int kT1 = DEFAULT_T1;
constexpr int kT2 = DEFAULT_T2;
// Timers B, F, H and J: the longest a transaction's own timers keep it.
constexpr int kTimer64T1 = 64 * kT1;
// An INVITE still without a final answer after this long is given one by the
// stack (a server transaction: 408) or cancelled (a client transaction): the
// least value RFC 3261 16.6 allows for Timer C.
constexpr std::chrono::minutes kTimerC{3};
// Retry-After of the 503 that refuses a request past the bounds: by then the
// transactions that filled them have ended.
constexpr int kRetryAfterSeconds = kTimer64T1 / 1000;
// How long a finished call is kept, so that a challenge to its INVITE can
// still be answered with credentials.
constexpr std::chrono::seconds kCallLinger{4};

struct Limits {
  // Every live transaction, ours and the peers'.
  size_t transactions = 1024;
  // Transactions that peers start outside any call (new INVITEs, OPTIONS,
  // MESSAGE, and the requests refused with a transaction of their own).
  size_t new_work = 256;
  // Of those, the ones started from one source address: a single flooding
  // peer cannot take the room that the other peers' calls need.
  size_t per_source = 64;
  // Transactions live in one call at once (INFO, re-INVITE, BYE, CANCEL).
  size_t per_call = 16;
  // Calls, placed and received; each has at most one dialog.
  size_t calls = 128;
  // Registrations and credentials: made by the application, not by peers.
  size_t registrations = 256;
  size_t credentials = 256;
  // Events waiting for the application. Above events_busy new requests are
  // refused and progress events (1xx) are dropped, so that the outcomes of
  // what the stack already holds always find room.
  size_t events = 1024;
  size_t events_busy = 256;
};

}  // namespace sipua

#endif
