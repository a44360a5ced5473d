/*
 * Decides when heap memory is handed back to the system. received counts each datagram and records
 * its time. due allows a return only after enough work, once traffic has been quiet or enough time
 * has passed since the last return. give_back_memory then trims the glibc heap.
 */
#include "Protocol/sipua/MemoryReturn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sipua {

void MemoryReturn::received(Clock::time_point now) {
  ++work_;
  last_datagram_ = now;
  // The first datagram starts the interval for kAtMostEvery.
  if (last_return_ == Clock::time_point{}) last_return_ = now;
}

bool MemoryReturn::due(Clock::time_point now) {
  if (work_ < kWorkBeforeReturn) return false;
  // Past the work count, either a quiet spell since the last datagram or kAtMostEvery since the
  // last return makes it due; the count and the time are then reset.
  if (now - last_datagram_ < kQuiet && now - last_return_ < kAtMostEvery) return false;
  work_ = 0;
  last_return_ = now;
  return true;
}

void give_back_memory() {
#if defined(__GLIBC__)
  // Elsewhere than glibc this does nothing.
  malloc_trim(0);
#endif
}

}  // namespace sipua
