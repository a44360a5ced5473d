// The account: login and logout through STATUS and LOGOUTREASON changes,
// and the balance.

#include "Simulator/ApiIds.h"
#include "Simulator/Model.h"

namespace velsim {

using namespace api;

// Keeps the account's login state and balance. A login checks the password, bumps the account
// epoch and, after two scheduled delays, moves the status through LOGGING_IN to either LOGGED_IN,
// or LOGGED_OUT with INCORRECT_PASSWORD as LOGOUTREASON. A logout bumps the same epoch, so login
// steps still pending drop out. login and logout take no lock, while set_balance and force_logout
// take m_mutex themselves.
void Model::set_status(uint32_t s) {
  m_account.status = s;
  change(mod::ACCOUNT, m_account.oid, prop::ACC_STATUS);
}

void Model::login(const std::string& password) {
  // An unset password setting accepts any password.
  bool good = !m_settings.password || *m_settings.password == password;
  m_log.printf("ACCT", "login of %s with %s password", m_name.c_str(), good ? "the right" : "a wrong");
  record("login", m_name, good ? "" : "wrong password");
  // Every attempt, even a repeat while logged in, voids any login step still pending from an
  // earlier attempt.
  uint32_t epoch = ++m_account.epoch;
  if (m_account.status == status::LOGGED_IN && good) {
    // Already in: say so again, as the status the client asked about.
    set_status(status::LOGGED_IN);
    return;
  }
  // Two delays in a row: with login_delay_ms 500, LOGGING_IN is reported at 500 ms and the result
  // at 1000 ms. A wrong password while logged in also goes this way and ends logged out.
  m_sched.after(m_settings.login_delay_ms, [this, epoch, good] {
    std::lock_guard<std::mutex> lock(m_mutex);
    login_step(epoch, good, 0);
  });
}

void Model::login_step(uint32_t epoch, bool good, int step) {
  if (epoch != m_account.epoch) return;  // a later login or a logout took over
  if (step == 0) {
    set_status(status::LOGGING_IN);
    m_sched.after(m_settings.login_delay_ms, [this, epoch, good] {
      std::lock_guard<std::mutex> lock(m_mutex);
      login_step(epoch, good, 1);
    });
    return;
  }
  if (good) {
    m_account.logoutreason = 0;
    set_status(status::LOGGED_IN);
    m_log.printf("ACCT", "%s logged in", m_name.c_str());
    m_voice.set_online(true);
  } else {
    m_account.logoutreason = logout::INCORRECT_PASSWORD;
    change(mod::ACCOUNT, m_account.oid, prop::ACC_LOGOUTREASON);
    set_status(status::LOGGED_OUT);
    m_log.printf("ACCT", "%s login refused: incorrect password", m_name.c_str());
  }
}

void Model::logout(uint32_t reason) {
  // Pending logins are voided and calls are ended even when already logged out; only the status
  // changes are skipped then.
  ++m_account.epoch;
  end_all_calls(leave::LIVE_CONNECTION_DROPPED, "account logged out");
  if (m_account.status == status::LOGGED_OUT) return;
  set_status(status::LOGGING_OUT);
  m_account.logoutreason = reason;
  change(mod::ACCOUNT, m_account.oid, prop::ACC_LOGOUTREASON);
  set_status(status::LOGGED_OUT);
  m_voice.set_online(false);
  m_log.printf("ACCT", "%s logged out, reason %u", m_name.c_str(), reason);
}

std::string Model::set_balance(unsigned balance, const std::string& currency) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An empty currency keeps the current one, and only a real change of currency is reported; the
  // balance is reported every time, even when unchanged.
  if (!currency.empty() && currency != m_account.currency) {
    m_account.currency = currency;
    change(mod::ACCOUNT, m_account.oid, prop::ACC_BALANCE_CURRENCY);
  }
  m_account.balance = balance;
  change(mod::ACCOUNT, m_account.oid, prop::ACC_BALANCE);
  m_log.printf("ACCT", "balance %u %s", balance, m_account.currency.c_str());
  return "OK balance=" + std::to_string(balance) + " currency=" + m_account.currency;
}

std::string Model::force_logout(uint32_t reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Unlike logout, this refuses when already logged out, so no calls are ended then.
  if (m_account.status == status::LOGGED_OUT) return "ERR not logged in";
  logout(reason);
  return "OK logged out reason=" + std::to_string(reason);
}

}  // namespace velsim
