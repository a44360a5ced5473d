#ifndef VELMORA_SIPUA_TOKENS_H
#define VELMORA_SIPUA_TOKENS_H

// The tokens the stack makes up: tags, branches, Call-IDs and cnonces. They are
// random lowercase hex from the system; for the fuzzer they can instead follow
// a fixed sequence from a seed, so that its inputs can answer the requests the
// stack sends. Used under the stack lock.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sipua {

class Tokens {
 public:
  std::string hex(size_t len);
  std::string branch() { return "z9hG4bK" + hex(20); }
  void predictable(uint64_t seed);

 private:
  uint64_t next();  // the fixed sequence (also the fallback when the system has no randomness)
  bool fixed_ = false;
  uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

}  // namespace sipua

#endif
