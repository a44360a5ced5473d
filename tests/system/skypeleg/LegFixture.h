#ifndef TESTS_SYSTEM_SKYPELEG_LEGFIXTURE_H
#define TESTS_SYSTEM_SKYPELEG_LEGFIXTURE_H

// The Skype leg against the runtime simulator: for each account a simulator
// and the gateway's own session object (CSkype) connected to it over TLS and
// logged in, its events going to a recording gateway side; the call commands
// issued through a command invoker as call control issues them (with the
// channel-table lock held); the account files in a configuration directory
// of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SkypeApi/CSkype.h"
#include "SkypeApi/CommandInvoker.h"
#include "Tools/ReadXml.h"
#include "Velmora/registry/Registry.h"
#include "tests/system/SimProcess.h"
#include "tests/system/skypeleg/RecordingEvents.h"

namespace skypeleg {

// One account: its record in `skypes`, its simulator and its session.
struct SimAccount {
  SimAccount(int id, const std::string& name, const std::string& settings, GatewayEvents& events);
  ~SimAccount();
  SimAccount(const SimAccount&) = delete;
  SimAccount& operator=(const SimAccount&) = delete;

  // Connects the session (the simulator as TLS client) and logs the account in.
  ::testing::AssertionResult log_in();
  // The simulator's event log; waits for a text to appear in it.
  std::string log() const { return sim.log(); }
  bool log_has(const std::string& text, int timeout_ms = 10000) const { return sim.log_has(text, timeout_ms); }
  std::string control(const std::string& line) { return sim.control(line); }

  S_Skype& record;
  simtest::TempDir dir;
  simtest::SimProcess sim;
  std::shared_ptr<CSkype> session;
};

class LegTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A logged-in account with simulator settings `settings`.
  SimAccount& add_account(const std::string& name, const std::string& settings = "");
  // A channel record on `account` for a SIP call dialled to `phone`, as call
  // control hands it to "C" "n" (skypepeer = phone).
  S_User channel(int userid, SimAccount* account, const std::string& phone);
  // "C" `command` for the channel, with the channel-table lock held.
  void command(char c, S_User& user);
  // "C" "e" by conversation id on the account.
  void end_conversation(SimAccount& account, unsigned conversation);

  // The account's calllogs.xml ("" when missing).
  std::string calllogs_file(const SimAccount& account) const;

  simtest::TempDir config{"config"};
  std::unique_ptr<ReadXml> files;
  CommandInvoker commands;
  RecordingEvents events;
  std::vector<std::unique_ptr<SimAccount>> accounts;
};

// Lines of a simulator log that contain `text`.
size_t count_containing(const std::string& log, const std::string& text);

}  // namespace skypeleg

#endif
