#ifndef VELMORA_SERVICENOTIFY_H
#define VELMORA_SERVICENOTIFY_H

// Messages to the service manager (systemd) that started the gateway with a
// notification socket (NOTIFY_SOCKET): readiness once start-up is done, and
// the watchdog's keep-alive from the supervision loop. A gateway started any
// other way has no such socket, and every call here does nothing.

#include <chrono>

// "READY=1": start-up has finished.
void service_ready();

// "WATCHDOG=1": the supervision loop is alive.
void service_keepalive();

// How often the keep-alive has to come: half the watchdog time that the
// service manager set for this process (WATCHDOG_USEC, WATCHDOG_PID), or 0
// when it watches nothing.
std::chrono::microseconds service_keepalive_interval();

#endif
