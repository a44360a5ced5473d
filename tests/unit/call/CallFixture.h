#ifndef VELMORA_TESTS_CALLFIXTURE_H
#define VELMORA_TESTS_CALLFIXTURE_H

// Call control over recording fakes, with the registry's tables emptied
// and filled per test, the gateway clock at a fixed moment and the record
// queues empty.

#include <gtest/gtest.h>

#include <string>

#include "Velmora/call/CallControl.h"
#include "tests/unit/RecordQueueReset.h"
#include "tests/unit/call/CallFakes.h"

class CallFixture : public ::testing::Test {
public:
  CallFixture() { reset_tables(); }
  ~CallFixture() override {
    users.clear();
    skypes.clear();
    dialroutes.clear();
    maproute.clear();
    workchannels = 0;
  }

  // Empty tables, the default settings of these tests, no channel in use,
  // empty record queues.
  void reset_tables() {
    v_cdr.clear();
    v_state.clear();
    users.clear();
    skypes.clear();
    dialroutes.clear();
    maproute.clear();
    gwconfig = S_Config();
    gwconfig.maxchannels = 32;
    gwconfig.defaultaudioport = 10000;
    gwconfig.countrycallingcodes = "+";
    gwconfig.localip = "127.0.0.1";
    workchannels = 0;
  }

  // A configured SIP account record, keyed and numbered by `userid`.
  S_User& sip_account(int userid, const std::string& sipuserid, bool regsip = true) {
    S_User& u = users[std::to_string(userid)];
    u.userid = userid;
    u.sipuserid = sipuserid;
    u.regsip = regsip;
    u.status = CHAN_IDLE;
    u.hostip = "127.0.0.1";
    u.hostport = 5070;
    return u;
  }
  S_Skype& skype_account(int id, const std::string& name, uint32_t balance = 0) {
    S_Skype& sk = skypes[id];
    sk.id = id;
    sk.name = name;
    sk.balance = balance;
    return sk;
  }
  S_Dialroute& route(int key, int type, const std::string& from, const std::string& to, bool directdial = false) {
    S_Dialroute& r = dialroutes[key];
    r.type = type;
    r.from = from;
    r.to = to;
    r.directdial = directdial;
    r.sorttype = 1;
    return r;
  }

  static SipEvent invite(const std::string& to, const std::string& from, int tid = 7, int cid = 3, int did = 4) {
    SipEvent e;
    e.type = 5;
    e.tid = tid;
    e.cid = cid;
    e.did = did;
    e.has_request = true;
    e.method = "INVITE";
    e.to_has_user = !to.empty();
    e.to_user = to;
    e.from_user = from;
    e.from_host = "192.0.2.9";
    e.from_display = "Caller";
    return e;
  }

  // The one channel record that carries a call, or null.
  static S_User* busy_record() {
    for (auto& [key, u] : users)
      if (u.iscasual && u.status != CHAN_IDLE) return &u;
    return nullptr;
  }

  RecordQueueReset queues;
  CallLog log;
  FakeSipLeg sip{log};
  FakeSkypeLeg skype{log};
  FakeMedia media{log};
  CallControl calls{sip, skype, media};
};

#endif
