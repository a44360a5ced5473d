// Choosing the built-in audio and cutting it into packets.

#include "Velmora/audio/AudioClips.h"

#include "Velmora/audio/AudioAssets.h"

namespace {

constexpr size_t kG729FrameSamples = 80;
constexpr size_t kG729FrameBytes = 10;

// N comes from the array type, so a clip's size is always its asset's full length.
template <size_t N>
AudioClip clip(const unsigned char (&bytes)[N]) {
  return AudioClip{bytes, N};
}

}  // namespace

AudioCodec audio_codec(int rtpplaytype) {
  switch (rtpplaytype) {
  case 8:
    return AudioCodec::PCMA;
  case 18:
    return AudioCodec::G729;
  default:
    return AudioCodec::PCMU;
  }
}

size_t codec_bytes(AudioCodec codec, size_t samples) {
  if (codec != AudioCodec::G729) return samples;
  // Rounds up to whole frames: 160 samples give 2 frames (20 bytes); 100 samples also give 20
  // bytes.
  return (samples + kG729FrameSamples - 1) / kG729FrameSamples * kG729FrameBytes;
}

size_t codec_samples(AudioCodec codec, size_t bytes) {
  if (codec != AudioCodec::G729) return bytes;
  // A partial frame is dropped: 25 bytes count as 2 frames, 160 samples.
  return bytes / kG729FrameBytes * kG729FrameSamples;
}

AudioClip number_prompt(const std::string& language, AudioCodec codec) {
  const bool english = language == "English";
  switch (codec) {
  case AudioCodec::PCMA:
    return english ? clip(inputnumberae) : clip(inputnumbera);
  case AudioCodec::G729:
    return english ? clip(inputnumberge) : clip(inputnumberg);
  default:
    return english ? clip(inputnumberue) : clip(inputnumber);
  }
}

AudioClip ringback_tone(AudioCodec codec) {
  switch (codec) {
  case AudioCodec::PCMA:
    return clip(tone4501s[1]);
  case AudioCodec::G729:
    return clip(tone450g1s);
  default:
    return clip(tone4501s[0]);
  }
}

AudioClip dtmf_tone(AudioCodec codec, int key) {
  if (key < 0 || key >= static_cast<int>(DTMF_KEYS)) return AudioClip{};
  switch (codec) {
  case AudioCodec::PCMA:
    // The PCMA tones follow the 12 PCMU tones in the same array, so '#' (key 11) in PCMA is
    // dtmf[23].
    return clip(dtmf[DTMF_KEYS + static_cast<size_t>(key)]);
  case AudioCodec::G729:
    return clip(dtmfg[key]);
  default:
    return clip(dtmf[key]);
  }
}

int dtmf_key(unsigned char digit) {
  // The range runs to '0' + 11, so the two characters after '9' give keys 10 and 11, the same as
  // '*' and '#'.
  if (digit >= '0' && digit < '0' + DTMF_KEYS) return digit - '0';
  if (digit == '*') return 10;
  if (digit == '#') return 11;
  return -1;
}

AudioClip clip_chunk(AudioClip clip, size_t pos, size_t want) {
  if (clip.data == nullptr || pos >= clip.size) return AudioClip{};
  const size_t left = clip.size - pos;
  // The piece is cut to what is left: size 1000, pos 960, want 160 gives 40 bytes.
  return AudioClip{clip.data + pos, want < left ? want : left};
}
