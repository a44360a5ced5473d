#ifndef SIMULATOR_APINAMES_H
#define SIMULATOR_APINAMES_H

#include <cstdint>
#include <string>

namespace velsim::api {

// Names for the event log; "?" when unknown.
const char* method_name(uint32_t module, uint32_t method);
const char* prop_name(uint32_t module, uint32_t prop);
const char* module_name(uint32_t module);

// LEAVE_REASON by its enumerator name (LIVE_BUSY, case-insensitive) or its
// number; false for anything else.
bool leave_reason_value(const std::string& text, uint32_t& out);
// The enumerator name of a LEAVE_REASON value; "?" when unknown.
const char* leave_reason_name(uint32_t value);

}  // namespace velsim::api

#endif
