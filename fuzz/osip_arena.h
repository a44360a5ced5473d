#ifndef VELMORA_FUZZ_OSIP_ARENA_H
#define VELMORA_FUZZ_OSIP_ARENA_H

// libosip2's memory during the SIP fuzz target's inputs.
//
// libosip2 makes some 800 small allocations an input (every header it parses,
// clones and prints), and AddressSanitizer's allocator spent half of each run
// on them, mostly waiting for the memory it recycles from its quarantine. Here
// libosip2 allocates (through osip_set_allocators) from an arena that each
// input fills from its start: a block is never handed out twice within an
// input, so every use after free is caught, not only those the quarantine
// still holds; the poisoned header before each block and the redzone after it
// catch overruns as AddressSanitizer's own would; and a block still live when
// the input is over is reported as a leak. Blocks too large for the arena, or
// past its end, come from malloc as before.

namespace osip_arena {

// Makes libosip2 allocate from the arena; call once, before any libosip2 use.
void install();

// Ends an input: aborts, naming the count, when a block of libosip2's is still
// live (the stack is torn down by then, so that is a leak), and lets the next
// input fill the arena from its start.
void end_input();

}  // namespace osip_arena

#endif
