/*
 * Turns API numbers into names for the event log, and parses leave reasons from control text.
 * Methods and properties sit in flat tables keyed by the (module, id) pair and searched linearly;
 * modules use a switch. Leave reasons are two string arrays indexed by the offset of the value
 * from the array's first value, so naming is arithmetic. Parsing tries the names
 * case-insensitively and then a plain number, which is accepted only if it has a name.
 * Compile-time checks tie the named constants in ApiIds to positions in the arrays.
 */
#include "Simulator/ApiNames.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Simulator/ApiIds.h"

namespace velsim::api {

namespace {

struct Name {
  uint32_t module, id;
  const char* name;
};

// Order does not matter, because find scans the whole table and returns the first entry whose
// module and id both match.
constexpr Name kMethods[] = {
    {mod::SKYPE, method::START, "Start"},
    {mod::SKYPE, method::GET_ACCOUNT, "GetAccount"},
    {mod::SKYPE, method::GET_CONVERSATION_LIST, "GetConversationList"},
    {mod::SKYPE, method::GET_CONVERSATION_BY_IDENTITY, "GetConversationByIdentity"},
    {mod::ACCOUNT, method::LOGIN_WITH_PASSWORD, "LoginWithPassword"},
    {mod::ACCOUNT, method::LOGOUT, "Logout"},
    {mod::CONVERSATION, method::JOIN_LIVE_SESSION, "JoinLiveSession"},
    {mod::CONVERSATION, method::LEAVE_LIVE_SESSION, "LeaveLiveSession"},
    {mod::CONVERSATION, method::SEND_DTMF, "SendDTMF"},
    {mod::CONVERSATION, method::POST_TEXT, "PostText"},
    {mod::CONVERSATION, method::GET_PARTICIPANTS, "GetParticipants"},
    {mod::CONVERSATION, method::DELETE, "Delete"},
    {mod::PARTICIPANT, method::RING, "Ring"},
    {mod::PARTICIPANT, method::GET_VIDEO, "GetVideo"},
};

// Several names (IDENTITY, CONVO_ID, TYPE) occur under more than one module, and only the module
// tells them apart.
constexpr Name kProps[] = {
    {mod::ACCOUNT, prop::ACC_SKYPENAME, "SKYPENAME"},
    {mod::ACCOUNT, prop::ACC_FULLNAME, "FULLNAME"},
    {mod::ACCOUNT, prop::ACC_STATUS, "STATUS"},
    {mod::ACCOUNT, prop::ACC_LOGOUTREASON, "LOGOUTREASON"},
    {mod::ACCOUNT, prop::ACC_BALANCE_CURRENCY, "SKYPEOUT_BALANCE_CURRENCY"},
    {mod::ACCOUNT, prop::ACC_BALANCE, "SKYPEOUT_BALANCE"},
    {mod::ACCOUNT, prop::ACC_PRECISION, "SKYPEOUT_PRECISION"},
    {mod::CONVERSATION, prop::CONV_IDENTITY, "IDENTITY"},
    {mod::CONVERSATION, prop::CONV_TYPE, "TYPE"},
    {mod::CONVERSATION, prop::CONV_CREATOR, "CREATOR"},
    {mod::CONVERSATION, prop::CONV_CREATION_TIMESTAMP, "CREATION_TIMESTAMP"},
    {mod::CONVERSATION, prop::CONV_LIVE_HOST, "LIVE_HOST"},
    {mod::CONVERSATION, prop::CONV_DISPLAYNAME, "DISPLAYNAME"},
    {mod::CONVERSATION, prop::CONV_LOCAL_LIVESTATUS, "LOCAL_LIVESTATUS"},
    {mod::CONVERSATION, prop::CONV_LIVE_START_TIMESTAMP, "LIVE_START_TIMESTAMP"},
    {mod::CONVERSATION, prop::CONV_LIVE_IS_MUTED, "LIVE_IS_MUTED"},
    {mod::PARTICIPANT, prop::PART_CONVO_ID, "CONVO_ID"},
    {mod::PARTICIPANT, prop::PART_IDENTITY, "IDENTITY"},
    {mod::PARTICIPANT, prop::PART_VOICE_STATUS, "VOICE_STATUS"},
    {mod::PARTICIPANT, prop::PART_VIDEO_STATUS, "VIDEO_STATUS"},
    {mod::PARTICIPANT, prop::PART_LIVE_START_TIMESTAMP, "LIVE_START_TIMESTAMP"},
    {mod::PARTICIPANT, prop::PART_DEBUGINFO, "DEBUGINFO"},
    {mod::PARTICIPANT, prop::PART_LIVE_IDENTITY, "LIVE_IDENTITY"},
    {mod::PARTICIPANT, prop::PART_LAST_LEAVEREASON, "LAST_LEAVEREASON"},
    {mod::MESSAGE, prop::MSG_CONVO_ID, "CONVO_ID"},
    {mod::MESSAGE, prop::MSG_AUTHOR, "AUTHOR"},
    {mod::MESSAGE, prop::MSG_AUTHOR_DISPLAYNAME, "AUTHOR_DISPLAYNAME"},
    {mod::MESSAGE, prop::MSG_TIMESTAMP, "TIMESTAMP"},
    {mod::MESSAGE, prop::MSG_TYPE, "TYPE"},
    {mod::MESSAGE, prop::MSG_BODY_XML, "BODY_XML"},
    {mod::MESSAGE, prop::MSG_IDENTITIES, "IDENTITIES"},
    {mod::MESSAGE, prop::MSG_LEAVEREASON, "LEAVEREASON"},
};

// LEAVE_REASON: the retired reasons 2 to 6, then the live ones from 100 on,
// each one more than the one before.
constexpr const char* kRetiredReasons[] = {"RETIRED_USER_INCAPABLE", "RETIRED_ADDER_MUST_BE_FRIEND",
                                           "RETIRED_ADDER_MUST_BE_AUTHORIZED", "RETIRED_DECLINE_ADD",
                                           "RETIRED_UNSUBSCRIBE"};
// Retired entry k has the value 2 + k, so RETIRED_UNSUBSCRIBE at index 4 is 6; value 1 has no name
// and is therefore rejected both as text and as a number.
constexpr uint32_t kFirstRetired = 2;
constexpr const char* kLiveReasons[] = {
    "LIVE_NO_ANSWER", "LIVE_MANUAL", "LIVE_BUSY", "LIVE_CONNECTION_DROPPED", "LIVE_NO_SKYPEOUT_SUBSCRIPTION",
    "LIVE_INSUFFICIENT_FUNDS", "LIVE_INTERNET_CONNECTION_LOST", "LIVE_SKYPEOUT_ACCOUNT_BLOCKED",
    "LIVE_PSTN_COULD_NOT_CONNECT_TO_SKYPE_PROXY", "LIVE_PSTN_INVALID_NUMBER", "LIVE_PSTN_NUMBER_FORBIDDEN",
    "LIVE_PSTN_CALL_TIMED_OUT", "LIVE_PSTN_BUSY", "LIVE_PSTN_CALL_TERMINATED", "LIVE_PSTN_NETWORK_ERROR",
    "LIVE_NUMBER_UNAVAILABLE", "LIVE_PSTN_CALL_REJECTED", "LIVE_PSTN_MISC_ERROR", "LIVE_INTERNAL_ERROR",
    "LIVE_UNABLE_TO_CONNECT", "LIVE_RECORDING_FAILED", "LIVE_PLAYBACK_ERROR", "LIVE_LEGACY_ERROR",
    "LIVE_BLOCKED_BY_PRIVACY_SETTINGS", "LIVE_ERROR", "LIVE_TRANSFER_FAILED", "LIVE_TRANSFER_INSUFFICIENT_FUNDS",
    "LIVE_BLOCKED_BY_US", "LIVE_EMERGENCY_CALL_DENIED",
};
// The count comes from the array itself, so an added name widens the accepted range; the
// static_assert pins it at 29, meaning values 100 to 128.
constexpr size_t kLiveCount = sizeof kLiveReasons / sizeof kLiveReasons[0];
static_assert(kLiveCount == 29, "LIVE_NO_ANSWER 100 to LIVE_EMERGENCY_CALL_DENIED 128");
// This is a constexpr string equality for the static_assert below, because strcmp cannot run at
// compile time. It is true only when both strings end at the same character.
constexpr bool same(const char* a, const char* b) { return *a == *b && (*a == 0 || same(a + 1, b + 1)); }
static_assert(same(kLiveReasons[leave::LIVE_BUSY - leave::LIVE_NO_ANSWER], "LIVE_BUSY") &&
                  same(kLiveReasons[leave::LIVE_MANUAL - leave::LIVE_NO_ANSWER], "LIVE_MANUAL") &&
                  same(kLiveReasons[leave::LIVE_CONNECTION_DROPPED - leave::LIVE_NO_ANSWER], "LIVE_CONNECTION_DROPPED") &&
                  same(kLiveReasons[leave::LIVE_NUMBER_UNAVAILABLE - leave::LIVE_NO_ANSWER], "LIVE_NUMBER_UNAVAILABLE") &&
                  same(kLiveReasons[leave::LIVE_PSTN_CALL_REJECTED - leave::LIVE_NO_ANSWER], "LIVE_PSTN_CALL_REJECTED"),
              "the named constants agree with the table");

// Only the text is uppercased, so every table name must already be uppercase: "live_busy" matches
// LIVE_BUSY. "LIVE_BUS" fails because name[n] is not yet the terminator, and empty text matches no
// name.
bool same_name(const std::string& text, const char* name) {
  size_t n = 0;
  for (; n < text.size() && name[n]; ++n)
    if (toupper(static_cast<unsigned char>(text[n])) != name[n]) return false;
  return n == text.size() && !name[n];
}

// Returns "?" rather than null, so callers can print the result directly.
const char* find(const Name* table, size_t n, uint32_t module, uint32_t id) {
  for (size_t k = 0; k < n; ++k)
    if (table[k].module == module && table[k].id == id) return table[k].name;
  return "?";
}

}  // namespace

const char* method_name(uint32_t module, uint32_t method) {
  return find(kMethods, sizeof kMethods / sizeof kMethods[0], module, method);
}

const char* prop_name(uint32_t module, uint32_t prop) {
  return find(kProps, sizeof kProps / sizeof kProps[0], module, prop);
}

const char* module_name(uint32_t module) {
  switch (module) {
    case mod::SKYPE: return "Skype";
    case mod::ACCOUNT: return "Account";
    case mod::MESSAGE: return "Message";
    case mod::VIDEO: return "Video";
    case mod::CONVERSATION: return "Conversation";
    case mod::PARTICIPANT: return "Participant";
  }
  return "?";
}

}  // namespace velsim::api

namespace velsim::api {

// Checks proceed in this order: the two spellings of NONE, the retired names, the live names, and
// finally a decimal number.
bool leave_reason_value(const std::string& text, uint32_t& out) {
  if (same_name(text, "LEAVE_REASON_NONE") || same_name(text, "NONE")) {
    out = leave::NONE;
    return true;
  }
  for (size_t k = 0; k < sizeof kRetiredReasons / sizeof kRetiredReasons[0]; ++k)
    if (same_name(text, kRetiredReasons[k])) {
      out = kFirstRetired + static_cast<uint32_t>(k);
      return true;
    }
  for (size_t k = 0; k < kLiveCount; ++k)
    if (same_name(text, kLiveReasons[k])) {
      out = leave::LIVE_NO_ANSWER + static_cast<uint32_t>(k);
      return true;
    }
  // Named values reach at most 128, so anything longer than three characters cannot be valid; this
  // also keeps strtoul far from overflow.
  if (text.empty() || text.size() > 3) return false;
  char* end = nullptr;
  unsigned long n = strtoul(text.c_str(), &end, 10);
  // A non-zero *end means a non-digit follows the number. Requiring a leading digit rejects the
  // sign or leading whitespace that strtoul would otherwise skip.
  if (*end || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  // A number counts only if it has a name. "101" gives LIVE_MANUAL, and "0" gives
  // LEAVE_REASON_NONE, but "50" and "1" give "?" and are refused.
  if (strcmp(leave_reason_name(static_cast<uint32_t>(n)), "?") == 0) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

const char* leave_reason_name(uint32_t value) {
  if (value == leave::NONE) return "LEAVE_REASON_NONE";
  // The subtraction is done only after the >= check, so it cannot wrap. Value 1 fails the first
  // test, and 7 gives index 5, which is past the 5 retired names.
  if (value >= kFirstRetired && value - kFirstRetired < sizeof kRetiredReasons / sizeof kRetiredReasons[0])
    return kRetiredReasons[value - kFirstRetired];
  // For example, 103 gives index 3, LIVE_CONNECTION_DROPPED, while 129 gives index 29, which is
  // not below kLiveCount, so the result is "?".
  if (value >= leave::LIVE_NO_ANSWER && value - leave::LIVE_NO_ANSWER < kLiveCount)
    return kLiveReasons[value - leave::LIVE_NO_ANSWER];
  return "?";
}

}  // namespace velsim::api
