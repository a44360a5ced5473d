// The login status of an account as its proxy reports it: the runtime's
// LOGGING_IN and LOGGED_IN changes come at once, on two processor threads
// of the session, and the first login marks the record online exactly once
// (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <string>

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
  const std::string saved = read_file(config.path() + "/skypes.conf");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(saved.find(std::string("[") + name + "]\npwd=pw\ntotaltime=0\nbalance=0\nstatus=online\n"),
              std::string::npos)
        << saved;
  }
}

}  // namespace
