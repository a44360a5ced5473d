/*
 * Keeps the gateway clock as the system time plus an offset, or as a frozen instant. Set and reset
 * both lift the freeze, so the latest of set, reset and freeze decides what gw_time returns.
 */
#include "Velmora/registry/Clock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<long long> g_offset{0};
std::atomic<bool> g_frozen{false};
std::atomic<long long> g_frozen_at{0};
}

time_t gw_time() {
  if (g_frozen.load()) return static_cast<time_t>(g_frozen_at.load());
  return static_cast<time_t>(static_cast<long long>(time(nullptr)) + g_offset.load());
}

struct tm gw_localtime() {
  time_t now = gw_time();
  struct tm out;
  localtime_r(&now, &out);
  return out;
}

void gw_clock_set(time_t now) {
  g_offset.store(static_cast<long long>(now) - static_cast<long long>(time(nullptr)));
  g_frozen.store(false);
}

void gw_clock_reset() {
  g_offset.store(0);
  g_frozen.store(false);
}

void gw_clock_freeze(time_t now) {
  g_frozen_at.store(static_cast<long long>(now));
  g_frozen.store(true);
}

bool gw_clock_from_environment() {
  const char* text = getenv("VELMORA_CLOCK");
  if (!text || !*text) return true;
  struct tm when;
  memset(&when, 0, sizeof when);
  const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &when);
  // Text left over after the seconds counts as unparsable.
  if (!end || *end) return false;
  // With -1, mktime decides whether daylight saving applies to that local time.
  when.tm_isdst = -1;
  time_t t = mktime(&when);
  if (t == static_cast<time_t>(-1)) return false;
  gw_clock_set(t);
  return true;
}
