#ifndef VELMORA_MEDIA_PLAYBACK_H
#define VELMORA_MEDIA_PLAYBACK_H

// The gateway's own audio in a call, paced by the packets of the other
// side (50 packets are one second): the number prompt with its replays and
// time-outs, and the ringback cadence. The SIP side's audio code and the
// voice host both play them, each toward its own leg, from the record's
// `time`, `pos`, `tonepos` and `warningtimes`. Called with the channel table
// locked.

#include <cstddef>

#include "Velmora/audio/AudioClips.h"

struct S_User;

// Packets in one ringback period, and of tone at its start (one second in five).
constexpr int RINGBACK_PERIOD = 250;
constexpr int RINGBACK_TONE = 50;
// Packets a caller who has keyed a digit has to finish the number.
constexpr int DIGIT_TIMEOUT = 10000;

// What one packet of the number collection calls for.
struct PromptStep {
  enum Kind {
    Play,      // send `chunk`, the prompt's next piece
    Wait,      // nothing: the caller keys digits, or the pause before a replay
    Replayed,  // the pause is over: the prompt starts again with the next packet
    Exhausted, // the prompt has been replayed as often as configured, and ended
    TimedOut,  // a digit was keyed and the number was not finished in time
  } kind;
  AudioClip chunk;
};

// One packet of number collection for a record whose `time` has already
// been counted: the prompt plays in `chunk_bytes` pieces from `pos` until a
// digit is keyed (`flagendwarning`); once it has ended it is replayed every
// `warninginterval` seconds, `warningtimes` times.
PromptStep prompt_step(S_User& user, AudioClip prompt, size_t chunk_bytes);

// One packet of the ringback cadence for a record whose `time` has already
// been counted: a period begins whenever `time` is a multiple of 250, and the
// first 50 packets of a period play tone. True when this packet plays tone.
bool ringback_due(S_User& user);

// The tone's next piece of at most `want` bytes from `pos`, which goes back
// to the start of the tone once it has reached its end (the tone is whole
// cycles and loops without a click).
AudioClip next_ringback_chunk(S_User& user, AudioClip tone, size_t want);

#endif
