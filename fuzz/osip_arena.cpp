#include "fuzz/osip_arena.h"

#include <osipparser2/osip_port.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace osip_arena {
namespace {

// An input takes some 100 KB of libosip2's memory, its largest a few MB.
constexpr size_t kArenaBytes = 32u << 20;
// Blocks larger than this come from malloc, where libFuzzer's malloc limit
// sees them.
constexpr size_t kLargestBlock = 1u << 20;
constexpr size_t kAlign = 16;
// Poisoned bytes after each block, beyond the rounding of its size.
constexpr size_t kRedzone = 16;
constexpr uint32_t kLive = 0x11fe0b10;
constexpr uint32_t kFreed = 0xdeadb10c;

// Before each block, poisoned like the rest of what is not handed out.
struct Header {
  size_t size;
  uint32_t state;
  uint32_t unused;
};
static_assert(sizeof(Header) == kAlign);

struct Arena {
  char* base = nullptr;
  size_t used = 0;
  size_t live = 0;
};

Arena arena;

bool in_arena(const void* p) {
  auto* c = static_cast<const char*>(p);
  return c >= arena.base && c < arena.base + kArenaBytes;
}

[[noreturn]] void bad_free(const void* p, const char* what) {
  fprintf(stderr, "==osip_arena== %s of %p\n", what, p);
  __asan_describe_address(const_cast<void*>(p));
  abort();
}

// The arena's own bookkeeping reads and writes poisoned memory (the headers)
// on purpose.
__attribute__((no_sanitize("address"))) Header* header_of(void* p) {
  auto* h = static_cast<Header*>(p) - 1;
  if (h->state != kLive) bad_free(p, h->state == kFreed ? "double free" : "free of a pointer not allocated");
  return h;
}

__attribute__((no_sanitize("address"))) void* arena_malloc(size_t size) {
  size_t body = (std::max<size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
  size_t need = sizeof(Header) + body + kRedzone;
  if (size > kLargestBlock || kArenaBytes - arena.used < need) return malloc(size);
  auto* h = reinterpret_cast<Header*>(arena.base + arena.used);
  arena.used += need;
  h->size = size;
  h->state = kLive;
  ++arena.live;
  void* p = h + 1;
  ASAN_UNPOISON_MEMORY_REGION(p, size);
  memset(p, 0xbe, size);  // as AddressSanitizer fills new blocks
  return p;
}

__attribute__((no_sanitize("address"))) void arena_free(void* p) {
  if (!p) return;
  if (!in_arena(p)) {
    free(p);
    return;
  }
  Header* h = header_of(p);
  h->state = kFreed;
  --arena.live;
  ASAN_POISON_MEMORY_REGION(p, h->size);
}

__attribute__((no_sanitize("address"))) void* arena_realloc(void* p, size_t size) {
  if (!p) return arena_malloc(size);
  if (!in_arena(p)) return realloc(p, size);
  size_t old = header_of(p)->size;
  void* q = arena_malloc(size);
  if (!q) return nullptr;
  memcpy(q, p, std::min(old, size));
  arena_free(p);
  return q;
}

}  // namespace

void install() {
  void* m = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    perror("osip_arena: mmap");
    abort();
  }
  arena.base = static_cast<char*>(m);
  // Nothing is handed out yet: all of it is a redzone.
  ASAN_POISON_MEMORY_REGION(arena.base, kArenaBytes);
  osip_set_allocators(arena_malloc, arena_realloc, arena_free);
}

void end_input() {
  if (arena.live) {
    fprintf(stderr, "==osip_arena== %zu blocks of libosip2's memory outlived the input (a leak)\n", arena.live);
    abort();
  }
  // Every block is freed, so all that was used is poisoned again.
  arena.used = 0;
}

}  // namespace osip_arena
