/*
 * Finds the call-member id in DEBUGINFO text by locating the marker and bounding the field at the
 * line end or at 15 characters. It then accepts only one decimal number with optional blanks, and
 * rejects any number above 32 bits. The text form is built on that parse, with an empty string for
 * no id.
 */
#include "Velmora/registry/CallMemberId.h"


#include "Velmora/registry/Registry.h"

namespace {

constexpr char kMarker[] = "ObjID:";
constexpr int kMarkerLength = sizeof kMarker - 1;
constexpr size_t kFieldMax = 15;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<uint32_t> parse_call_member_id(const char* debuginfo) {
  const char* field = find_char(debuginfo, kMarker, kMarkerLength);
  if (!field) return std::nullopt;
  size_t len = 0;
  while (len < kFieldMax && field[len] && field[len] != '\n' && field[len] != '\r') ++len;
  // A number that runs on past the field would be read cut short: none.
  if (len == kFieldMax && is_digit(field[len - 1]) && is_digit(field[len])) return std::nullopt;

  size_t at = 0;
  while (at < len && is_blank(field[at])) ++at;
  uint64_t value = 0;
  size_t digits = 0;
  for (; at < len && is_digit(field[at]); ++at, ++digits) {
    value = value * 10 + static_cast<uint64_t>(field[at] - '0');
    // Checked after every digit, so the 64-bit value never overflows; "4294967296" is rejected at
    // its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  while (at < len && is_blank(field[at])) ++at;
  // Anything non-blank after the number, as in "12 x", stops `at` short of `len`.
  if (digits == 0 || at != len) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string call_member_id_text(const char* debuginfo) {
  std::optional<uint32_t> id = parse_call_member_id(debuginfo);
  return id ? std::to_string(*id) : std::string();
}
