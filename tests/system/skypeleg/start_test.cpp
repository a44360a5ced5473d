// The start of the accounts as the gateway does it (StartSkypeAccounts): one
// session object per account, made before its start worker runs and kept by
// it, the workers of two accounts at the same time, each logging its account
// in and starting its voice host, which its runtime then connects to.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "SkypeApi/CSkype.h"
#include "Velmora/SkypeAccounts.h"
#include "Velmora/Velmora.h"
#include "Velmora/RuntimeProcess.h"
#include "Velmora/registry/Registry.h"
#include "tests/system/SimProcess.h"
#include "tests/unit/call/CallFakes.h"
#include "tests/unit/clientruntime/TestPeer.h"

namespace {

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(StartSkypeAccounts, EachAccountKeepsTheOneSessionObjectMadeForIt) {
  const std::string& pem = testpeer::self_signed_pem();
  apptoken_certificate_buf.assign(pem.begin(), pem.end());
  apptoken_certificate_buf.push_back('\0');
  gwconfig.rtpplaytype = 0;
  simtest::TempDir dir("start");
  const int ids[] = {60, 61};
  std::vector<std::unique_ptr<simtest::SimProcess>> sims;
  for (int id : ids) {
    S_Skype& sk = skypes[id];
    sk.id = id;
    sk.name = "acct" + std::to_string(id);
    sk.pwd = "pw";
    sims.push_back(std::make_unique<simtest::SimProcess>(dir.path(), sk.name, RuntimePort(id), ""));
    ASSERT_TRUE(sims.back()->ready());
  }
  CallLog log;
  FakeSipLeg sip(log);
  FakeSkypeLeg skype(log);
  Velmora gateway(sip, skype);

  StartSkypeAccounts(&gateway);
  std::shared_ptr<CSkype> made[2] = {skypes[60].skype.get(), skypes[61].skype.get()};
  ASSERT_TRUE(made[0] && made[1]);

  for (int n = 0; n < 2; ++n) {
    S_Skype& sk = skypes[ids[n]];
    SCOPED_TRACE(sk.name);
    EXPECT_TRUE(eventually([&] { return sk.status && made[n]->loggedIn(); })) << sims[n]->log();
    // The runtime connected to the account's voice host.
    EXPECT_TRUE(sims[n]->log_has("VOICE  connected to the voice host at /" + sk.name + "/")) << sims[n]->log();
    EXPECT_EQ(sk.skype.get().get(), made[n].get()) << "the worker started the session object made for it";
    EXPECT_EQ(sk.skype.installed(), 1u) << "one session object per account";
  }
  made[0].reset();
  made[1].reset();
  StopSkypeAccounts();
  EXPECT_FALSE(skypes[60].skype);
  EXPECT_FALSE(skypes[61].skype);
  skypes.clear();
  apptoken_certificate_buf.clear();
}

}  // namespace
