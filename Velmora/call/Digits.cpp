/*
 * Appends a digit at the ring's tail unless the slot after the tail is the head.
 */
#include "Velmora/call/Digits.h"

#include "Velmora/registry/Trace.h"

bool queue_skype_digit(const ChannelTableLock&, S_User& u, uint8_t digit) {
  const uint8_t tail = u.taildtmf % kDigitRing;
  const uint8_t next = static_cast<uint8_t>((tail + 1) % kDigitRing);
  // E.g. head 0, tail at the last slot: next wraps to 0, so the ring is full.
  if (next == u.headdtmf % kDigitRing) {
    GW_TRACE("id=%d: %d digits waiting, %c dropped\n\n", u.userid, kDigitRing - 1, digit);
    return false;
  }
  u.dtmf[tail] = digit;
  u.taildtmf = next;
  u.enddtmf = true;
  return true;
}
