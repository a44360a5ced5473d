// The call-member id of a participant's DEBUGINFO: the characters after
// "ObjID:" up to the end of the line, at most 15 of them, as a decimal number.

#include <gtest/gtest.h>

#include <string>

#include "Velmora/registry/CallMemberId.h"

namespace {

struct Case {
  const char* name;
  const char* debuginfo;
  const char* id;  // "" when the text carries none
};

const Case kCases[] = {
    {"as the runtime writes it", "CallMember ObjID: 42\nMedia: voice\n", "42"},
    {"without the blank", "ObjID:7", "7"},
    {"the largest id", "ObjID: 4294967295", "4294967295"},
    {"leading zeros", "ObjID: 0017\n", "17"},
    {"blanks after the number", "ObjID: 9   \n", "9"},
    {"CRLF line end", "ObjID: 31\r\nMedia: voice", "31"},
    {"several lines, marker on the second", "Codec: PCMU\nCallMember ObjID: 1234\nMedia: voice\n", "1234"},
    {"the first marker counts", "ObjID: 5\nObjID: 6\n", "5"},
    {"missing marker", "CallMember 42\nMedia: voice\n", ""},
    {"marker in another case", "objid: 42", ""},
    {"empty text", "", ""},
    {"marker at the end", "CallMember ObjID:", ""},
    {"marker ends its line", "CallMember ObjID:\n42\n", ""},
    {"only blanks after it", "ObjID:    \n", ""},
    // Only 15 characters are read: the number past them is not part of the id.
    {"longer than 15, the rest cut off", "ObjID:          42      99", "42"},
    {"15 digits overflow the 32-bit id", "ObjID:123456789012345", ""},
    {"one past the largest id", "ObjID: 4294967296", ""},
    {"a number cut at 15 characters", "ObjID:           123456", ""},
    {"non-digits", "ObjID: abc\n", ""},
    {"digits then letters", "ObjID: 12ab\n", ""},
    {"sign", "ObjID: -12\n", ""},
    {"two numbers", "ObjID: 1 2\n", ""},
};

TEST(CallMemberId, ParsesTheIdAfterTheMarker) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_member_id_text(c.debuginfo), c.id);
    std::optional<uint32_t> id = parse_call_member_id(c.debuginfo);
    EXPECT_EQ(id.has_value(), *c.id != '\0');
    if (id) {
      EXPECT_EQ(std::to_string(*id), c.id);
    }
  }
}

TEST(CallMemberId, NullTextCarriesNone) {
  EXPECT_FALSE(parse_call_member_id(nullptr));
  EXPECT_EQ(call_member_id_text(nullptr), "");
}

}  // namespace
