// Digits a SIP caller keys, as RFC 2833 telephone events: collected into the
// number to call while the gateway asks for it, or queued as tones for
// Skype once the call is connected. An event comes in several packets, the
// last ones with the end bit; a digit is taken at the first end packet
// (`enddtmf` stays set until a packet of the next event).

#include <cstring>

#include "Velmora/Velmora.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/call/Digits.h"
#include "Velmora/media/CallAudio.h"
#include "Velmora/registry/Trace.h"

namespace {

constexpr int kEventStar = 10;
constexpr int kEventPound = 11;
constexpr size_t kNumberDigits = sizeof(S_User::phone);

}  // namespace

int CallAudio::on_telephone_event(const ChannelTableLock& lock, S_User& u, const uint8_t* payload, int len) {
  if (len < 2) {
    GW_TRACE("rfc2833 id=%d: %d bytes of event, dropped\n\n", u.userid, len);
    return 0;
  }
  const int event = payload[0];
  const bool end = (payload[1] & 0x80) != 0;
  if (u.status == CHAN_CONNECTED) {
    queue_digit(lock, u, event, end);
    return 0;
  }
  if (u.status == CHAN_COLLECTING) return collect_digit(lock, u, event, end);
  // No number is being collected and no call is connected: the digit has
  // nowhere to go (and must not change the number already dialled).
  return 0;
}

void CallAudio::queue_digit(const ChannelTableLock& lock, S_User& u, int event, bool end) {
  if (!end) {
    u.enddtmf = false;
    return;
  }
  if (u.enddtmf) return;
  u.enddtmf = true;
  if (event > kEventPound) return;  // only '0'..'9', '*' and '#' have tones
  if (!queue_skype_digit(lock, u, static_cast<uint8_t>('0' + event))) return;
  GW_TRACE("rfc2833 %s dtmf =%x head=%x tail=%x %s\n\n", u.sipuserid.c_str(), event, u.headdtmf, u.taildtmf,
           u.skypepeer.c_str());
}

int CallAudio::collect_digit(const ChannelTableLock& lock, S_User& u, int event, bool end) {
  if (u.countnum < 0) u.countnum = 0;
  if (event == kEventPound || u.finishdtmf || static_cast<size_t>(u.countnum) >= kNumberDigits) {
    // The number is complete: '#', or a digit past the 32 that fit.
    if (u.finishdtmf) return 0;  // the call has been placed already
    u.finishdtmf = true;
    // `phone` ends after the last digit; 32 digits fill it with no room for
    // a terminator, and the number is then taken by its length.
    const size_t digits = static_cast<size_t>(u.countnum);
    if (digits < kNumberDigits) u.phone[digits] = '\0';
    return d_gateway->calls().PlaceCollectedNumber(lock, u) ? 0 : -1;
  }
  if (event > kEventStar) {
    // 'A'..'D', flash and the like are no part of a number.
    GW_TRACE("%s dtmf =%x is no digit, ignored\n\n", u.sipuserid.c_str(), event);
    return 0;
  }
  if (!end) {
    u.enddtmf = false;
    return 0;
  }
  if (u.enddtmf) return 0;
  u.phone[u.countnum] = static_cast<char>(event == kEventStar ? '*' : '0' + event);
  ++u.countnum;
  u.enddtmf = true;
  u.flagendwarning = true;
  u.pos = 0;
  GW_TRACE("%s dtmf =%x p=%x  pp=%.*s count=%x \n\n", u.sipuserid.c_str(), event, u.pos,
           static_cast<int>(u.countnum), u.phone, u.countnum);
  return 0;
}
