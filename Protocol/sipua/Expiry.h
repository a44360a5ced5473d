#ifndef VELMORA_SIPUA_EXPIRY_H
#define VELMORA_SIPUA_EXPIRY_H

// Ends what RFC 3261's transaction timers never end: a request that nobody
// answers, and an INVITE of ours that stays in its provisional state.

#include "Protocol/sipua/Stack.h"

namespace sipua {

// Caller holds the lock; part of every processing pass.
//   received INVITE without a final answer after kTimerC       408
//   other received request without one after 64*T1            408
//   placed INVITE with a 1xx and nothing more for kTimerC      CANCEL
//   placed INVITE still without a final answer 64*T1 after
//   its CANCEL (RFC 3261 9.1)                                 given up
void expire_unanswered(Stack& s);

}  // namespace sipua

#endif
