#ifndef VELMORA_SIPUA_MEMORYRETURN_H
#define VELMORA_SIPUA_MEMORYRETURN_H

// Giving memory back to the system after a burst. Whatever a burst of
// datagrams made the stack allocate is freed when its transactions end, but
// the allocator keeps the freed pages for itself; once the stack has done a
// fair amount of work and the socket has gone quiet, it is asked to return
// them (malloc_trim), so that the process shrinks back to its size before.

#include "Protocol/sipua/Limits.h"

#include <cstddef>

namespace sipua {

class MemoryReturn {
 public:
  // Work that leaves freed memory behind: a received datagram counts 1, an
  // ended transaction (with its copies of the messages) kTransactionWork.
  static constexpr size_t kTransactionWork = 8;
  // Work after which the memory is worth returning, the quiet that tells the
  // burst is over, and how often it is returned while the traffic goes on.
  static constexpr size_t kWorkBeforeReturn = 256;
  static constexpr std::chrono::seconds kQuiet{1};
  static constexpr std::chrono::seconds kAtMostEvery{30};

  void received(Clock::time_point now);
  void ended_transactions(size_t n) { work_ += n * kTransactionWork; }
  // True when the memory should be returned now; the caller then calls
  // give_back_memory (without holding the stack lock).
  bool due(Clock::time_point now);

 private:
  size_t work_ = 0;
  Clock::time_point last_datagram_{};
  Clock::time_point last_return_{};
};

// Returns the allocator's free pages to the system.
void give_back_memory();

}  // namespace sipua

#endif
