/*
 * Runs the account supervision loop. Each pass sleeps, then every few passes checks each account's
 * session, restarting it, logging it in again or killing its runtime through the hooks. After that
 * it polls the balance of fresh logins and reclaims stale Skype-to-SIP channels under the
 * channel-table lock. A counter and threshold make account checks rarer once all accounts are in.
 * A nightly window clears call logs once per night. Keep-alives go to the service manager during
 * and after sleeps when a watchdog is set.
 */
#include "Velmora/Supervision.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "SkypeApi/AccountSession.h"
#include "Velmora/ServiceNotify.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Trace.h"

namespace {

// 00:01:29 as HHMMSS: the nightly reset window runs from midnight to here.
constexpr long RESET_WINDOW_END = 129;
// A logged-out account is killed and restarted after this many failed checks.
constexpr int LOGOUT_KILL_AFTER = 6;
// Thresholds of the pass counter; the lower one applies while the last account pass found an
// account logged out.
constexpr int FIRST_THRESHOLD = 5;
constexpr int THRESHOLD_LOGGED_OUT = 2;
constexpr int THRESHOLD_ALL_IN = 20;
// Seconds after login before the balance is read, and seconds a Skype-to-SIP channel may wait
// without audio before it is reclaimed.
constexpr time_t BALANCE_DELAY = 2;
constexpr time_t STALE_AFTER = 2;

long time_text_now() {
  struct tm now = gw_localtime();
  // Example: 00:01:29 gives 129, the window end; 13:05:07 gives 130507.
  return static_cast<long>(now.tm_hour) * 10000 + now.tm_min * 100 + now.tm_sec;
}

}  // namespace

SupervisionLoop::SupervisionLoop(SupervisionHooks& hooks, std::map<int, S_Skype>& accounts,
                                 std::map<std::string, S_User>& channels)
    : d_hooks(hooks), d_accounts(accounts), d_channels(channels) {
  d_threshold = FIRST_THRESHOLD;
}

void SupervisionLoop::pass() {
  // After a reset the counter needs threshold plus two passes: with 2 an account pass comes every
  // fourth pass, with 20 every twenty-second.
  bool due = d_counter > d_threshold;
  ++d_counter;
  if (due) {
    account_pass();
    d_counter = 0;
  }
  balance_poll();
  sweep();
}

void SupervisionLoop::account_pass() {
  const long time_text = time_text_now();
  const bool in_window = time_text <= RESET_WINDOW_END;
  int logged_out = 0;

  for (auto& [id, sk] : d_accounts) {
    // Inside the window each account is cleared once. Setting d_reset_done after the loop keeps
    // later passes in the same window from clearing again, and it is cleared only outside the
    // window.
    if (!in_window) {
      d_reset_done = false;
    } else if (!d_reset_done) {
      sk.calllogs.clear();
      sk.totalouttime = 0;
      GW_TRACE("nightly reset of %s\n\n", sk.name.c_str());
    }

    // A restart on its way is left to finish; the account is looked at
    // again at the next account pass.
    if (d_hooks.restarting(sk)) continue;

    std::shared_ptr<AccountSession> session = d_hooks.session(sk);
    // A missing or disconnected session marks the account offline and hands it to the restart
    // hook.
    if (!session || !session->is_connected()) {
      sk.status = false;
      sk.voicehostrun = false;
      d_hooks.restart(sk);
      continue;
    }
    if (sk.status) continue;

    if (session->loggedIn()) {
      sk.status = true;
      sk.loginedtime = gw_time();
      GW_TRACE("LOGGED in %s \n\n", sk.name.c_str());
      d_hooks.save(sk, 3);
      continue;
    }
    GW_TRACE("LOGGED out %s \n\n", sk.name.c_str());
    ++logged_out;
    session->login_with_account(sk.name, sk.pwd);
    ++sk.logouttime;
    // logouttime is cleared only here, so logged-out checks add up; the seventh one kills and
    // restarts the runtime.
    if (sk.logouttime > LOGOUT_KILL_AFTER) {
      sk.logouttime = 0;
      d_hooks.kill_and_restart_runtime(sk);
    }
  }

  if (in_window) d_reset_done = true;
  d_threshold = logged_out != 0 ? THRESHOLD_LOGGED_OUT : THRESHOLD_ALL_IN;
}

void SupervisionLoop::balance_poll() {
  for (auto& [id, sk] : d_accounts) {
    if (!sk.status || sk.loginedtime == 0) continue;
    // Zeroing loginedtime makes this a one-shot read per login, at least three whole seconds after
    // it.
    if (gw_time() - sk.loginedtime <= BALANCE_DELAY) continue;
    sk.loginedtime = 0;
    std::shared_ptr<AccountSession> session = d_hooks.session(sk);
    sk.balance = session ? session->GetBalance() : 0;
    d_hooks.save(sk, 2);
  }
}

bool is_stale_channel(const S_User& user, time_t now) {
  return !user.directdial && user.status == CHAN_COLLECTING && user.calltype == CALL_SKYPE_TO_SIP &&
         user.conversationid != 0 && user.startskypecall != 0 && user.audioplayer.channel == 0 &&
         now - user.startskypecall > STALE_AFTER;
}

void reclaim_channel(const ChannelTableLock& lock, S_User& user) {
  clearChannel(user.channel);
  reset_call(lock, user);
}

void SupervisionLoop::sweep() {
  // The lock is held for the whole sweep and passed on, so each channel is reset under it.
  ChannelTableLock lock;
  const time_t now = gw_time();
  for (auto& [key, user] : d_channels) {
    if (!is_stale_channel(user, now)) continue;
    GW_TRACE("reclaiming channel %d of a Skype call without audio\n\n", user.channel);
    reclaim_channel(lock, user);
  }
}

namespace {

// Sleeps `pace`, with a keep-alive at least every `keepalive` when that is
// not 0.
void sleep_alive(std::chrono::milliseconds pace, std::chrono::microseconds keepalive) {
  std::chrono::microseconds left = pace;
  // Example: a 2000 ms pace with a 700 ms keep-alive sleeps 700 and 700 with a keep-alive after
  // each, then 600.
  while (keepalive.count() > 0 && left > keepalive) {
    std::this_thread::sleep_for(keepalive);
    left -= keepalive;
    service_keepalive();
  }
  std::this_thread::sleep_for(left);
}

}  // namespace

void SupervisionLoop::run(std::chrono::milliseconds pace, int passes) {
  const std::chrono::microseconds keepalive = service_keepalive_interval();
  for (int i = 0; i < passes; ++i) {
    sleep_alive(pace, keepalive);
    pass();
    if (keepalive.count() > 0) service_keepalive();
  }
}

void SupervisionLoop::run(std::chrono::milliseconds pace) {
  for (;;) run(pace, std::numeric_limits<int>::max());
}

std::chrono::milliseconds supervision_pace_from_environment() {
  const char* text = getenv("VELMORA_SUPERVISION_PASS_MS");
  if (text && *text) {
    char* end = nullptr;
    long ms = strtol(text, &end, 10);
    // Trailing text, zero, a negative value or anything above 60000 falls back to 2000 ms.
    if (end && *end == '\0' && ms > 0 && ms <= 60000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(2000);
}
