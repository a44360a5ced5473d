// The login status of an account as its proxy reports it: the runtime's
// LOGGING_IN and LOGGED_IN changes come at once, on two processor threads
// of the session, and the first login marks the record online exactly once
// (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/system/skypeleg/LegFixture.h"
#include "tests/unit/TestFiles.h"

using namespace skypeleg;

namespace {

TEST_F(LegTest, AnAccountLoggedInAtOnceIsMarkedOnlineInItsFile) {
  const char* names[] = {"alice", "bob", "carol"};
  std::string file;
  for (const char* name : names) file += std::string("[") + name + "]\npwd=pw\ntotaltime=0\nbalance=0\nstatus=offline\n";
  write_file(config.path() + "/skypes.conf", file);
  for (const char* name : names) {
    SimAccount& account = add_account(name, "login_delay_ms = 0\nbalance = 25\n");
    EXPECT_TRUE(account.record.status);
    EXPECT_NE(account.record.loginedtime, 0);
  }
  // The file is rewritten in place under its lock, so it is read until it
  // shows every account (a read between truncation and write sees nothing).
  auto online = [&](const std::string& text) {
    for (const char* name : names)
      if (text.find(std::string("[") + name + "]\npwd=pw\ntotaltime=0\nbalance=0\nstatus=online\n") ==
          std::string::npos)
        return false;
    return true;
  };
  std::string saved;
  for (int i = 0; i < 500 && !online(saved = read_file(config.path() + "/skypes.conf")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(online(saved)) << saved;
}

}  // namespace
