// The number prompt and the ringback cadence, shared by both legs' audio.

#include "Velmora/media/Playback.h"

#include "Velmora/registry/Registry.h"

namespace {
constexpr int kPacketsPerSecond = 50;
}  // namespace

PromptStep prompt_step(S_User& u, AudioClip prompt, size_t chunk_bytes) {
  if (u.pos < 0) u.pos = 0;
  const size_t pos = static_cast<size_t>(u.pos);
  if (pos >= prompt.size) {
    // Played to its end: replay after the pause, or give up.
    if (u.warningtimes > gwconfig.warningtimes) return {PromptStep::Exhausted, {}};
    if (u.time / kPacketsPerSecond == gwconfig.warninginterval) {
      u.time = 0;
      u.pos = 0;
      ++u.warningtimes;
      return {PromptStep::Replayed, {}};
    }
    return {PromptStep::Wait, {}};
  }
  if (!u.flagendwarning) {
    u.time = 0;
    const AudioClip chunk = clip_chunk(prompt, pos, chunk_bytes);
    u.pos += static_cast<int>(chunk.size);
    return {PromptStep::Play, chunk};
  }
  // A digit has been keyed: `time` counts the packets since the prompt's last piece.
  if (u.time > DIGIT_TIMEOUT) return {PromptStep::TimedOut, {}};
  return {PromptStep::Wait, {}};
}

bool ringback_due(S_User& u) {
  if (u.time % RINGBACK_PERIOD == 0) u.tonepos = u.time;
  return u.time >= u.tonepos && u.time - u.tonepos < RINGBACK_TONE;
}

AudioClip next_ringback_chunk(S_User& u, AudioClip tone, size_t want) {
  if (u.pos < 0 || static_cast<size_t>(u.pos) >= tone.size) u.pos = 0;
  const AudioClip chunk = clip_chunk(tone, static_cast<size_t>(u.pos), want);
  u.pos += static_cast<int>(chunk.size);
  return chunk;
}
