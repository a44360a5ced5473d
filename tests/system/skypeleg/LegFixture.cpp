/*
 * Sets up the Skype-leg fixture. Each SimAccount fills an entry of the global `skypes` table,
 * starts a simulator on a fresh port in its own directory, and gives the record a CSkype session.
 * log_in connects that session and polls until the account is logged in. LegTest points the
 * gateway's globals (rdxml, invoker, gwconfig) at its own objects in SetUp and resets them in
 * TearDown, so each test starts clean.
 */
#include "tests/system/skypeleg/LegFixture.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "Velmora/registry/ChannelTableLock.h"
#include "tests/unit/TestFiles.h"
#include "tests/unit/clientruntime/TestPeer.h"

namespace skypeleg {

namespace {

// A port not used before in this process: no listener waits for an
// earlier one's connections to clear.
int next_port() {
  // Function-local static: the first call returns 9500, the next 9501, and so on for the life of
  // the process.
  static int port = 9500;
  return port++;
}

// SimAccount keeps the returned reference, so the entry must outlive the account.
S_Skype& new_record(int id, const std::string& name) {
  S_Skype& sk = skypes[id];
  sk.id = id;
  sk.name = name;
  sk.pwd = "pw";
  return sk;
}

}  // namespace

SimAccount::SimAccount(int id, const std::string& name, const std::string& settings, GatewayEvents& events)
    : record(new_record(id, name)), dir(name), sim(dir.path(), name, next_port(), settings) {
  session = std::make_shared<CSkype>(&events, &record, 8);
  record.skype.set(session);
}

// The record's link to the session is dropped before the session is stopped and released.
SimAccount::~SimAccount() {
  record.skype.reset();
  session->stop();
  session.reset();
}

::testing::AssertionResult SimAccount::log_in() {
  if (!sim.ready()) return ::testing::AssertionFailure() << "the simulator for " << record.name << " did not start";
  if (session->init(testpeer::self_signed_pem().c_str(), "127.0.0.1", sim.port(), nullptr, 3, 1) != 0 ||
      !session->start())
    return ::testing::AssertionFailure() << "no session to the simulator for " << record.name;
  session->login_with_account(record.name, record.pwd);
  // 1000 tries of 10 ms give the login about 10 seconds before the failure carries the simulator's
  // log.
  for (int i = 0; i < 1000; ++i) {
    // CAccount marks the record when the runtime reports LOGGED_IN.
    if (record.status && session->loggedIn()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << record.name << " did not log in\n" << sim.log();
}

void LegTest::SetUp() {
  files = std::make_unique<ReadXml>(config.path());
  rdxml = files.get();
  invoker = &commands;
  gwconfig.countrycallingcodes = "+";
  gwconfig.cancallskype = false;
  gwconfig.defaultskypeout = "none";
}

void LegTest::TearDown() {
  // Accounts go before `skypes`, because each destructor still writes to its record there.
  accounts.clear();
  skypes.clear();
  maproute.clear();
  gwconfig = S_Config();
  invoker = nullptr;
  rdxml = nullptr;
  std::lock_guard<SkypeMutex> lock(statemutex);
  v_state.clear();
}

SimAccount& LegTest::add_account(const std::string& name, const std::string& settings) {
  // The id is the account's index: the first account is 0 and the second is 1, and that id is also
  // its key in `skypes`.
  const int id = static_cast<int>(accounts.size());
  accounts.push_back(std::make_unique<SimAccount>(id, name, settings, events));
  SimAccount& account = *accounts.back();
  // EXPECT, not ASSERT: a failed login is recorded, but the account is still returned to the test.
  EXPECT_TRUE(account.log_in());
  return account;
}

S_User LegTest::channel(int userid, SimAccount* account, const std::string& phone) {
  S_User user;
  user.userid = userid;
  user.channel = userid;
  user.iscasual = true;
  user.calltype = CALL_SIP_TO_SKYPE;
  user.status = CHAN_DIRECTDIAL;
  user.audioplayer.channel = -1;
  if (account) {
    user.skype = &account->record;
    user.skypeuser = account->record.name;
  }
  // snprintf truncates a phone number too long for the buffer and always ends it with NUL.
  snprintf(user.phone, sizeof user.phone, "%s", phone.c_str());
  user.skypepeer = phone;
  return user;
}

void LegTest::command(char c, S_User& user) {
  ChannelTableLock lock;
  invoker->executeCommand('C', c, &user);
}

void LegTest::end_conversation(SimAccount& account, unsigned conversation) {
  ChannelTableLock lock;
  invoker->executeCommand('C', 'e', &account.record, static_cast<int>(conversation));
}

std::string LegTest::calllogs_file(const SimAccount& account) const {
  return read_file(config.path() + "/" + account.record.name + "/calllogs.xml");
}

size_t count_containing(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  size_t n = 0;
  // Lines are counted, not occurrences: a line holding the text twice adds one.
  for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace skypeleg
