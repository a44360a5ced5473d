#ifndef VELMORA_MEDIA_MEDIASUPERVISOR_H
#define VELMORA_MEDIA_MEDIASUPERVISOR_H

// The media supervision the receive thread runs for every polled channel:
// calls whose SIP audio stops, or whose Skype side rings too long, are
// ended on both legs. It keeps no state of its own: the counters live in
// the records, and a channel's calls are ended through the gateway its
// receiver was made for.

#include "Velmora/rtp/rtp.h"

// Passes without a packet, per channel in the table, after which a
// connected or ringing call has lost its SIP audio (with at least
// MISSING_AUDIO_SECONDS since the first such pass).
constexpr int MISSING_AUDIO_PASSES_PER_CHANNEL = 50;
constexpr int MISSING_AUDIO_SECONDS = 3;
// Poll time-outs in a row after which a silent call of another state ends.
constexpr int SILENT_TIMEOUTS = 3;
// SIP packets after which a SIP caller whose Skype side is placed or rings
// is given up: the 20001st ends the call.
constexpr int SIP_RING_PACKETS = 20000;

class MediaSupervisor : public RtpRecvSupervisor {
public:
  // Lost SIP audio in a call that is connected or whose Skype leg rings.
  void BeforePoll(const ChannelTableLock& lock, S_User& channel) override;
  // The Skype side of a SIP caller's call ringing for too long.
  void AfterPacket(const ChannelTableLock& lock, S_User& channel) override;
  // Silence on a channel that is not being set up or connected.
  void AfterTimeout(const ChannelTableLock& lock, S_User& channel) override;
};

#endif
