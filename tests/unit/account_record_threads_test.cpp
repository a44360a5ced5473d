// The shared fields of the registry under the threads that really touch
// them at once (run under ThreadSanitizer, label tsan): a Skype account's
// login state, balance and talk time are written by the session's processor
// threads, the supervision loop and the end of a call while the record
// writers and call control read them; the channel allocator traces its
// bitmap while other threads take and free channels.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkypeApi/AccountSession.h"
#include "Tools/AccountFormat.h"
#include "Tools/ReadXml.h"
#include "Velmora/Supervision.h"
#include "Velmora/call/CallControl.h"
#include "Velmora/registry/ChannelTableLock.h"
#include "Velmora/registry/Trace.h"
#include "tests/unit/RecordQueueReset.h"
#include "tests/unit/TestFiles.h"
#include "tests/unit/call/CallFakes.h"

namespace {

constexpr int kRounds = 300;

class Session : public AccountSession {
public:
  bool is_connected() const override { return true; }
  bool loggedIn() override { return (++d_calls & 1) != 0; }
  unsigned GetBalance() override { return 900; }
  void login_with_account(const std::string&, const std::string&) override {}
  void stop() override {}

private:
  std::atomic<int> d_calls{0};
};

class Hooks : public SupervisionHooks {
public:
  std::shared_ptr<AccountSession> session(S_Skype&) override { return d_session; }
  bool restarting(S_Skype&) override { return false; }
  void restart(S_Skype&) override {}
  void kill_and_restart_runtime(S_Skype&) override {}
  void save(S_Skype& sk, int type) override { rdxml->SaveSkype(&sk, type); }

private:
  std::shared_ptr<Session> d_session = std::make_shared<Session>();
};

// Empties the writer's queues now and then, as the writer thread does.
void drain_queues() {
  {
    std::lock_guard<SkypeMutex> lock(cdrmutex);
    v_cdr.clear();
  }
  std::lock_guard<SkypeMutex> lock(statemutex);
  v_state.clear();
}

TEST(SharedRecords, AccountFieldsWrittenAndReadOnSeveralThreads) {
  RecordQueueReset queues;
  TempDir dir;
  write_file(dir.path("skypes.conf"), "[alice]\npwd=pw\ntotaltime=0\nbalance=0\nstatus=offline\n");
  ReadXml files(dir.dir());
  rdxml = &files;

  std::map<int, S_Skype> accounts;
  S_Skype& sk = accounts[0];
  sk.name = "alice";
  std::map<std::string, S_User> channels;
  Hooks hooks;
  SupervisionLoop loop(hooks, accounts, channels);

  CallLog log;
  FakeSipLeg sip(log);
  FakeSkypeLeg skype(log);
  skype.balance_value = 500;
  FakeMedia media(log);
  CallControl calls(sip, skype, media);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // A session's processor thread: login status, balance and currency (CAccount::OnChange).
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      sk.status = (i & 1) != 0;
      sk.loginedtime = gw_time();
      sk.balance = static_cast<uint32_t>(i);
      gwconfig.skypecredittype = (i & 1) ? "EUR" : "USD";
      rdxml->SaveSkype(&sk, 2);
    }
  });
  // The supervision loop: logins, logout counts, the balance poll.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      loop.account_pass();
      loop.balance_poll();
    }
  });
  // The end of connected calls to telephone numbers on the account (SIP event thread).
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      ChannelTableLock lock;
      S_User user;
      user.userid = 1;
      user.channel = 1;
      user.calltype = CALL_SIP_TO_SKYPE;
      user.status = CHAN_CONNECTED;
      user.startconversation = gw_time() - 1;
      user.skype = &sk;
      calls.endcall(lock, user, RESULT_CONNECTED);
      if (i % 50 == 0) drain_queues();
    }
  });
  // Readers: account choice and the web front end's files.
  threads.emplace_back([&] {
    uint64_t seen = 0;
    while (!stop) {
      uint32_t balance = sk.balance;
      int32_t talked = sk.totalouttime;
      time_t last = sk.precalltime;
      bool online = sk.status;
      std::string currency = gwconfig.skypecredittype;
      seen += balance + static_cast<uint64_t>(talked) + static_cast<uint64_t>(last) + currency.size();
      seen += format_skype_block(sk, online).size();
    }
    EXPECT_GT(seen, 0u);
  });
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();

  // Every connected second was counted: the calls' adds are not lost.
  EXPECT_GE(sk.totalouttime, kRounds);
  EXPECT_EQ(std::string(gwconfig.skypecredittype), "EUR");
  gwconfig.skypecredittype = "";
  drain_queues();
  rdxml = nullptr;
}

TEST(SharedRecords, ChannelAllocatorTracesUnderItsLock) {
  testing::internal::CaptureStdout();
  argdebug = 1;
  workchannels = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        int chan = GetChannel(MAX_CHANNELS);
        ASSERT_GE(chan, 1);
        clearChannel(chan);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  argdebug = 0;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GetChannel max=32 workchan="), std::string::npos);
  EXPECT_EQ(workchannels, 0u);
}

}  // namespace
