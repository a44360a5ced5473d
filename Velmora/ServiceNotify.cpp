#include "Velmora/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

void service_ready() { sd_notify(0, "READY=1"); }

void service_keepalive() { sd_notify(0, "WATCHDOG=1"); }

std::chrono::microseconds service_keepalive_interval() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::chrono::microseconds(0);
  // Never less than a millisecond, so that the loop does not spin on an
  // absurdly small setting.
  const uint64_t half = usec / 2 > 1000 ? usec / 2 : 1000;
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(half));
}
