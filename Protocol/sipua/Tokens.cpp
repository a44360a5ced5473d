/*
 * Produces lowercase hex tokens, taking bytes from getrandom or, once predictable() is called or
 * the system gives none, from the seeded sequence; each byte gives one digit from its low four
 * bits.
 */
#include "Protocol/sipua/Tokens.h"

#include <sys/random.h>

namespace sipua {

void Tokens::predictable(uint64_t seed) {
  // From here on, hex never reads the system, so the same seed repeats the same tokens.
  fixed_ = true;
  state_ = seed;
}

uint64_t Tokens::next() {
  // splitmix64
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string Tokens::hex(size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len);
  unsigned char buf[32];
  while (out.size() < len) {
    // A failed or empty read falls back to the sequence; a short read uses only its n bytes.
    ssize_t n = fixed_ ? -1 : getrandom(buf, sizeof buf, GRND_NONBLOCK);
    if (n <= 0) {
      for (size_t i = 0; i < sizeof buf; i += 8) {
        uint64_t v = next();
        // Each value fills eight bytes, lowest first, so four values fill the buffer.
        for (size_t b = 0; b < 8; ++b) buf[i + b] = static_cast<unsigned char>(v >> (8 * b));
      }
      n = sizeof buf;
    }
    for (ssize_t i = 0; i < n && out.size() < len; ++i) out.push_back(digits[buf[i] & 0x0f]);
  }
  return out;
}

}  // namespace sipua
