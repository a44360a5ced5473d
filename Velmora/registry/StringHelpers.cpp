/*
 * Small helpers over C strings that tolerate null pointers and check a string's length before
 * reading it, plus a bounded copy of a record's fixed-size field.
 */
#include <cstring>

#include "Velmora/registry/Registry.h"

const char* find_char(const char* source, const char* chars, int len) {
  if (!source || !chars || len <= 0) return nullptr;
  size_t want = static_cast<size_t>(len);
  if (strnlen(chars, want) < want) return nullptr;
  for (const char* p = source; *p; ++p) {
    // The result is just past the first match: searching "a=b" for "=" with len 1 gives a pointer
    // to "b".
    if (strncmp(p, chars, want) == 0) return p + want;
  }
  return nullptr;
}

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int cmpstr(const char* s, const char* d, int len) {
  if (!s || !d || len < 0) return 0;
  size_t want = static_cast<size_t>(len);
  // This matches only when s is exactly len characters long; ASCII letters fold, so "SIP" equals
  // "sip" for len 3.
  if (strlen(s) != want || strnlen(d, want) < want) return 0;
  for (size_t i = 0; i < want; ++i) {
    if (fold(s[i]) != fold(d[i])) return 0;
  }
  return 1;
}

int check_skypeaccount(const char* source, int len) {
  if (!source) return 0;
  for (int i = 0; i <= len && source[i]; ++i) {
    // Any non-digit gives 1, while all digits or an empty string give 0.
    if (source[i] < '0' || source[i] > '9') return 1;
  }
  return 0;
}

std::string phone_text(const S_User& user) { return std::string(user.phone, strnlen(user.phone, sizeof user.phone)); }
