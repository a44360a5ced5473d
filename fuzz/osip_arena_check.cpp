// Makes one misuse of libosip2's memory in the SIP fuzz target's arena, named
// on the command line, so that the build can check each is reported as
// AddressSanitizer's own allocator would report it.

#include "fuzz/osip_arena.h"

#include <osipparser2/osip_port.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  std::string_view misuse = argc > 1 ? argv[1] : "";
  osip_arena::install();
  auto* p = static_cast<char*>(osip_malloc(13));
  memset(p, 1, 13);
  volatile char c = 0;
  if (misuse == "none") {
    p = static_cast<char*>(osip_realloc(p, 100));
    c = p[12];
    c = p[99];
    osip_free(p);
    osip_arena::end_input();
    p = static_cast<char*>(osip_malloc(13));  // the arena is filled again
    osip_free(p);
    osip_arena::end_input();
    puts("no misuse reported");
    return 0;
  }
  if (misuse == "overrun") c = p[13];
  if (misuse == "underrun") c = p[-1];
  if (misuse == "use-after-free") {
    osip_free(p);
    c = p[0];
  }
  if (misuse == "overrun-after-realloc") {
    p = static_cast<char*>(osip_realloc(p, 100));
    c = p[100];
  }
  if (misuse == "double-free") {
    osip_free(p);
    osip_free(p);
  }
  if (misuse == "leak") osip_arena::end_input();
  printf("%s not reported (%d)\n", argv[1], c);
  return 1;
}
