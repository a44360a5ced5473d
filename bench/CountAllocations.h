#ifndef VELMORA_BENCH_COUNTALLOCATIONS_H
#define VELMORA_BENCH_COUNTALLOCATIONS_H

// Counts the heap allocations of a benchmark program: malloc, realloc and
// calloc (the program links with -Wl,--wrap=malloc,--wrap=realloc,
// --wrap=calloc) and operator new. Include it in the one source of a
// benchmark program.

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench_allocations {
inline std::atomic<unsigned long> count{0};
}  // namespace bench_allocations

// Allocations so far.
inline unsigned long allocations() { return bench_allocations::count.load(std::memory_order_relaxed); }

extern "C" {
void* __real_malloc(size_t);
void* __real_realloc(void*, size_t);
void* __real_calloc(size_t, size_t);
void* __wrap_malloc(size_t n) {
  bench_allocations::count.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(n);
}
void* __wrap_realloc(void* p, size_t n) {
  bench_allocations::count.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, n);
}
void* __wrap_calloc(size_t n, size_t m) {
  bench_allocations::count.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, m);
}
}

// Replaced so that the standard library's allocations are counted too;
// storage comes from malloc, so free releases it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  bench_allocations::count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

#endif
