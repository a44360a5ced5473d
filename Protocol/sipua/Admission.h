#ifndef VELMORA_SIPUA_ADMISSION_H
#define VELMORA_SIPUA_ADMISSION_H

// Admission of what peers ask: whether a received request may make the stack
// hold a transaction (within the bounds of Limits.h), the count of the
// transactions each source address started outside any call, and the 503 that
// refuses a request without keeping anything of it.

#include "Protocol/sipua/OsipIncludes.h"

#include <cstddef>
#include <map>
#include <string>

namespace sipua {

class Stack;
struct Call;

// Live transactions that peers started outside any call, by source address.
struct SourceCounts {
  std::map<std::string, size_t> by_address;
  size_t total = 0;
};

// One transaction's place in SourceCounts, given back when the transaction
// ends (or its record goes).
class SourceSlot {
 public:
  SourceSlot() = default;
  SourceSlot(SourceCounts& counts, const std::string& address);
  SourceSlot(SourceSlot&& other) noexcept;
  SourceSlot& operator=(SourceSlot&& other) noexcept;
  SourceSlot(const SourceSlot&) = delete;
  SourceSlot& operator=(const SourceSlot&) = delete;
  ~SourceSlot() { release(); }
  void release();

 private:
  SourceCounts* counts_ = nullptr;
  std::string address_;
};

// A peer at address may start a transaction outside any call (a new INVITE,
// OPTIONS, MESSAGE, or a refusal answered on a transaction of its own).
bool may_start_new_work(Stack& s, const std::string& address);
// A request inside call c may start a transaction.
bool may_start_in_call(Stack& s, const Call& c);
// 503 with Retry-After, sent without any transaction; takes the event.
void refuse_overloaded(Stack& s, osip_event_t* evt, const char* why);

}  // namespace sipua

#endif
