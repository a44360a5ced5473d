/*
 * Hands out channel numbers from the `workchannels` bitmap under `workmutex`, and reads the
 * channel count from the environment.
 */
#include <cstdlib>
#include <mutex>

#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

int GetChannel(int max) {
  std::lock_guard<SkypeMutex> lock(workmutex);
  // The bitmap is read under its lock, the trace included.
  GW_TRACE("GetChannel max=%d workchan=%x\n\n", max, workchannels);
  if (max > MAX_CHANNELS) max = MAX_CHANNELS;
  for (int i = 0; i < max; ++i) {
    // Channel i + 1 is bit i: with `workchannels` 0x5 and max 4, bit 1 is free and channel 2 is
    // returned.
    uint32_t bit = 1u << i;
    if (!(workchannels & bit)) {
      workchannels |= bit;
      return i + 1;
    }
  }
  return -1;
}

void clearChannel(int chan) {
  if (chan < 1 || chan > MAX_CHANNELS) return;
  std::lock_guard<SkypeMutex> lock(workmutex);
  workchannels &= ~(1u << (chan - 1));
}

int gw_channel_count() {
  const char* text = getenv("VELMORA_CHANNELS");
  if (!text || !*text) return MAX_CHANNELS;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  // Trailing characters ("8x"), negatives and values over 32 fall back to the maximum, as an unset
  // or empty variable does.
  if (*end != '\0' || n < 0 || n > MAX_CHANNELS) return MAX_CHANNELS;
  return static_cast<int>(n);
}
