#ifndef VELMORA_AUDIO_AUDIOASSETS_H
#define VELMORA_AUDIO_AUDIOASSETS_H

// The built-in telephone audio (8000 Hz), sent as it is in 20 ms chunks:
// 160 bytes of PCMU or PCMA, or 20 bytes (two 10-byte frames) of G.729.
// The bytes come from Velmora/audio/data/, made by tools/make-audio-assets.sh;
// the arrays take their sizes from those files (AudioAssetData.h is
// generated), so every length below is read off the assets themselves.
//
//   inputnumberue, inputnumberae, inputnumberge   the number prompt in English
//       ("Please enter the number you want to call, followed by the pound
//       key"): PCMU, PCMA, G.729
//   inputnumber, inputnumbera, inputnumberg       the same prompt in Mandarin
//   tone4501s[0], tone4501s[1]                    one second of 450 Hz: PCMU, PCMA
//   tone450g1s                                    the same second in G.729
//   dtmf[k], dtmf[12 + k]                         DTMF key k ('0'..'9', '*', '#'): PCMU, PCMA
//   dtmfg[k]                                      the same key in G.729
//
// Code that plays them picks them through AudioClips.h.

#include <cstddef>

#include "Velmora/audio/AudioAssetData.h"

constexpr size_t PROMPT_EN_G711_LEN = sizeof inputnumberue;
constexpr size_t PROMPT_EN_G729_LEN = sizeof inputnumberge;
constexpr size_t PROMPT_ALT_G711_LEN = sizeof inputnumber;
constexpr size_t PROMPT_ALT_G729_LEN = sizeof inputnumberg;
constexpr size_t TONE_G711_LEN = sizeof tone4501s[0];
constexpr size_t TONE_G729_LEN = sizeof tone450g1s;
constexpr size_t DTMF_KEYS = 12;  // '0'..'9', '*', '#'
constexpr size_t DTMF_TONES = sizeof dtmf / sizeof dtmf[0];
constexpr size_t DTMF_TONE_LEN = sizeof dtmf[0];
constexpr size_t DTMF_G729_TONE_LEN = sizeof dtmfg[0];

static_assert(sizeof inputnumberae == PROMPT_EN_G711_LEN && sizeof inputnumbera == PROMPT_ALT_G711_LEN,
              "a prompt has the same length in both laws");
static_assert(DTMF_TONES == 2 * DTMF_KEYS && sizeof dtmfg / sizeof dtmfg[0] == DTMF_KEYS,
              "one DTMF tone per key and codec");

#endif
