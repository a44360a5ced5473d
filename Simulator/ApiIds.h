/*
 * Collects the numeric module, method, property and event ids and the enumeration values that the
 * simulator serves, so the name tables and the model use the same numbers. The header holds only
 * constants. Ids are unique only within a module. Method 15, for example, is both
 * GET_CONVERSATION_BY_IDENTITY on module 0 and LEAVE_LIVE_SESSION on module 18, so every lookup
 * must pair an id with its module.
 */
#ifndef SIMULATOR_APIIDS_H
#define SIMULATOR_APIIDS_H

// The API numbers the simulator serves: module, method, property and event
// ids and the enumeration values it uses, in one place.

#include <cstdint>

namespace velsim::api {

namespace mod {
// Module ids are the first key of every name lookup; VIDEO gets a name in module_name but has no
// method or property listed here.
constexpr uint32_t SKYPE = 0, ACCOUNT = 5, MESSAGE = 9, VIDEO = 11, CONVERSATION = 18, PARTICIPANT = 19;
}

namespace method {
// Skype (module 0)
constexpr uint32_t START = 145, GET_ACCOUNT = 115, GET_CONVERSATION_LIST = 18, GET_CONVERSATION_BY_IDENTITY = 15;
// Account (5)
constexpr uint32_t LOGIN_WITH_PASSWORD = 6, LOGOUT = 8;
// Conversation (18)
constexpr uint32_t JOIN_LIVE_SESSION = 10, LEAVE_LIVE_SESSION = 15, SEND_DTMF = 16, POST_TEXT = 19,
                   GET_PARTICIPANTS = 38, DELETE = 47;
// Participant (19)
constexpr uint32_t RING = 3, GET_VIDEO = 4;
}  // namespace method

namespace event {
constexpr uint32_t ON_CONVERSATION_LIST_CHANGE = 4, ON_MESSAGE = 5;  // module 0
// The same value 1 is used on the next line; only the module (18 or 19) tells the two events
// apart.
constexpr uint32_t ON_PARTICIPANT_LIST_CHANGE = 1;                    // module 18
constexpr uint32_t ON_INCOMING_DTMF = 1;                              // module 19
}  // namespace event

namespace prop {
// Account
constexpr uint32_t ACC_SKYPENAME = 4, ACC_FULLNAME = 5, ACC_STATUS = 70, ACC_LOGOUTREASON = 73,
                   ACC_BALANCE_CURRENCY = 74, ACC_BALANCE = 75, ACC_PRECISION = 804;
// Conversation
constexpr uint32_t CONV_IDENTITY = 972, CONV_TYPE = 902, CONV_CREATOR = 903, CONV_CREATION_TIMESTAMP = 904,
                   CONV_LIVE_HOST = 918, CONV_DISPLAYNAME = 924, CONV_LOCAL_LIVESTATUS = 927,
                   CONV_LIVE_START_TIMESTAMP = 974, CONV_LIVE_IS_MUTED = 996;
// Participant
constexpr uint32_t PART_CONVO_ID = 930, PART_IDENTITY = 931, PART_RANK = 932, PART_TEXT_STATUS = 934,
                   PART_VOICE_STATUS = 935, PART_VIDEO_STATUS = 936, PART_LIVE_START_TIMESTAMP = 939,
                   PART_DEBUGINFO = 942, PART_LIVE_IDENTITY = 943, PART_LAST_LEAVEREASON = 955;
// Message
constexpr uint32_t MSG_CONVO_ID = 960, MSG_AUTHOR = 122, MSG_AUTHOR_DISPLAYNAME = 123, MSG_TIMESTAMP = 121,
                   MSG_TYPE = 961, MSG_BODY_XML = 127, MSG_IDENTITIES = 125, MSG_LEAVEREASON = 126;
}  // namespace prop

// Account::STATUS
namespace status {
// The values are not contiguous: 2 and 3 have no name here, so code should compare against these
// names rather than ranges.
constexpr uint32_t LOGGED_OUT = 1, CONNECTING_TO_SERVER = 4, LOGGING_IN = 5, INITIALIZING = 6, LOGGED_IN = 7,
                   LOGGING_OUT = 8;
}
// Account::LOGOUTREASON
namespace logout {
constexpr uint32_t LOGOUT_CALLED = 1, SERVER_CONNECT_FAILED = 5, INCORRECT_PASSWORD = 14;
}
// Conversation::LOCAL_LIVESTATUS
namespace live {
// Values 4 to 9 have no name here; RECENTLY_LIVE jumps to 10.
constexpr uint32_t NONE = 0, STARTING = 1, RINGING_FOR_ME = 2, IM_LIVE = 3, RECENTLY_LIVE = 10;
}
// Conversation::LIST_TYPE
namespace list {
// Value 4 has no name here.
constexpr uint32_t ALL = 0, INBOX = 1, BOOKMARKED = 2, LIVE = 3, REALLY_ALL = 5;
}
// Conversation::PARTICIPANTFILTER
namespace filter {
constexpr uint32_t ALL = 0, CONSUMERS = 1, APPLICANTS = 2, CONSUMERS_AND_APPLICANTS = 3, MYSELF = 4,
                   OTHER_CONSUMERS = 5;
}
// Conversation::TYPE
constexpr uint32_t CONV_TYPE_DIALOG = 1;
// Participant::VOICE_STATUS
namespace voice {
// These run contiguously from 0 to 9.
constexpr uint32_t UNKNOWN = 0, NA = 1, AVAILABLE = 2, CONNECTING = 3, RINGING = 4, EARLY_MEDIA = 5,
                   LISTENING = 6, SPEAKING = 7, ON_HOLD = 8, STOPPED = 9;
}
// Participant::VIDEO_STATUS
constexpr uint32_t VIDEO_NA = 1;
// Message::TYPE
namespace msgtype {
// Only the message types the model posts are named.
constexpr uint32_t STARTED_LIVESESSION = 30, ENDED_LIVESESSION = 39, POSTED_TEXT = 61;
}
// LEAVE_REASON (every name and value: leave_reason_value() in ApiNames)
namespace leave {
// Only the reasons the model names itself; the full range lives in ApiNames, where a static_assert
// checks that each of these equals 100 plus its position in the live table
// (LIVE_NUMBER_UNAVAILABLE 115 is position 15).
constexpr uint32_t NONE = 0, LIVE_NO_ANSWER = 100, LIVE_MANUAL = 101, LIVE_BUSY = 102,
                   LIVE_CONNECTION_DROPPED = 103, LIVE_NUMBER_UNAVAILABLE = 115, LIVE_PSTN_CALL_REJECTED = 116;
}
// Participant::DTMF: digits 0-9, then STAR 10 and POUND 11
constexpr uint32_t DTMF_STAR = 10, DTMF_POUND = 11;

}  // namespace velsim::api

#endif
