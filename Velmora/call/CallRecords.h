#ifndef VELMORA_CALL_CALLRECORDS_H
#define VELMORA_CALL_CALLRECORDS_H

// Small shared steps of call control's handlers (internal to Velmora/call/).

#include <ctime>
#include <string>

#include "Velmora/registry/ChannelTableLock.h"
#include "Velmora/registry/Registry.h"

// Queues the call record of a call that was refused before it got a
// channel record: `userid` = number of records + 1.
void queue_refusal(const ChannelTableLock& lock, time_t start, int calltype, int result, const std::string& peer,
                   const std::string& skypepeer = std::string());

// The idle per-call record to use for a new call, or a new one stored under
// the first free key from `first_userid` on. Never an existing busy record.
S_User& take_call_record(const ChannelTableLock& lock, int first_userid);

// Copies at most 31 characters of `text` into the record's `phone`, terminated.
void set_phone(S_User& user, const std::string& text);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool same_name(const std::string& a, const std::string& b);
// True when the first `len` characters agree ignoring case and both have them.
bool same_prefix(const std::string& a, const std::string& b, size_t len);

#endif
