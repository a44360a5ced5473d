#ifndef VELMORA_AUDIO_AUDIOCLIPS_H
#define VELMORA_AUDIO_AUDIOCLIPS_H

// Which built-in audio a call plays, and the pieces of it that go into
// packets. Every length here is the asset's own, so a piece never reaches
// past the end of its array whatever the assets' lengths are.

#include <cstddef>
#include <string>

// A stretch of built-in audio.
struct AudioClip {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// The SIP leg's codec, from the configured payload type `rtpplaytype`
// (8 PCMA, 18 G.729; anything else is PCMU, the default).
enum class AudioCodec { PCMU, PCMA, G729 };
AudioCodec audio_codec(int rtpplaytype);

// Samples in one 20 ms packet.
constexpr size_t PACKET_SAMPLES = 160;

// Bytes of `codec` that carry `samples` samples: one a sample for G.711,
// whole 10-byte frames of 80 samples (rounded up) for G.729.
size_t codec_bytes(AudioCodec codec, size_t samples);

// Samples carried by `bytes` bytes of `codec` (whole frames for G.729).
size_t codec_samples(AudioCodec codec, size_t bytes);

// Bytes of one 20 ms packet: 160, or 20 for G.729.
inline size_t packet_bytes(AudioCodec codec) { return codec_bytes(codec, PACKET_SAMPLES); }

// The number prompt for `language` ("English", or the other language for
// anything else) in `codec`.
AudioClip number_prompt(const std::string& language, AudioCodec codec);

// One second of ringback tone in `codec`.
AudioClip ringback_tone(AudioCodec codec);

// The DTMF tone of `key` (0..9, 10 '*', 11 '#') in `codec`; empty for any
// other key.
AudioClip dtmf_tone(AudioCodec codec, int key);

// The key of a digit character: '0'..'9', and '*' or '#'; the characters
// '0' + 10 and '0' + 11 of a queued telephone event stand for '*' and '#'.
// -1 for anything else.
int dtmf_key(unsigned char digit);

// At most `want` bytes of `clip` from `pos`; empty when `pos` is at or past
// its end.
AudioClip clip_chunk(AudioClip clip, size_t pos, size_t want);

#endif
