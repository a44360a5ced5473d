#ifndef VELMORA_CALL_DIGITS_H
#define VELMORA_CALL_DIGITS_H

// The digits a SIP caller keys during a connected call wait in the record's
// ring (`dtmf`, `headdtmf`, `taildtmf`) until the media thread plays them to
// Skype as tones, one at a time with a pause between them.

#include <cstdint>

#include "Velmora/registry/ChannelTableLock.h"
#include "Velmora/registry/Registry.h"

// Slots of the ring; it holds one fewer digit, so that full and empty differ.
constexpr uint8_t kDigitRing = sizeof(S_User::dtmf);
// Packets between the end of one tone and the start of the next.
constexpr uint32_t kDigitPause = 15;

// Queues `digit` ('0'..'9', '*', '#', or the characters '0' + 10 and '0' +
// 11 of a telephone event) for Skype. False, with a trace, when the ring is
// full: the digit is dropped rather than the ring read as empty.
bool queue_skype_digit(const ChannelTableLock& lock, S_User& user, uint8_t digit);

#endif
