#ifndef VELMORA_REGISTRY_CALLMEMBERID_H
#define VELMORA_REGISTRY_CALLMEMBERID_H

#include <cstdint>
#include <optional>
#include <string>

// The call-member id a Skype participant's DEBUGINFO text carries: the
// characters after the first "ObjID:" up to the end of that line, at most
// 15 of them, read as a decimal number. It is the id the runtime creates the
// call's voice channel with.
//
// The 15 characters must hold one number, blanks around it allowed; a field
// with anything else in it, with no digit, with a number that runs on past
// the 15 characters or that does not fit the voice interface's 32-bit id
// carries no id.
std::optional<uint32_t> parse_call_member_id(const char* debuginfo);

// The id as decimal text (what channel records keep); empty when there is none.
std::string call_member_id_text(const char* debuginfo);

#endif
