/*
 * Three fakes stand in for the SIP leg, the Skype leg and the media, all writing into one shared
 * CallLog that the caller owns and that must outlive them. Each override appends one text entry
 * and, where call control reads the result back, changes the S_User record as the real side would:
 * a placed call, a conversation id, a media address, a receive port. Tests steer the outcome
 * through the public knobs (invite_result, media_result, on_place, balance_value) before driving
 * CallControl, then compare the log.
 */
#ifndef VELMORA_TESTS_CALLFAKES_H
#define VELMORA_TESTS_CALLFAKES_H

// Recording fakes of the legs and the media of call control. Each records
// what it was asked, in order, as text ("SIPCallCancel 3", "answer 487 12",
// "place 3 phone=123", ...), so a test compares the whole sequence.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Velmora/call/CallMedia.h"
#include "Velmora/call/SipEvent.h"
#include "Velmora/call/SipLeg.h"
#include "Velmora/call/SkypeLeg.h"
#include "Velmora/registry/Registry.h"

// Entries are kept in call order with duplicates; has() matches a whole entry exactly, so "answer
// 487 7" does not match "answer 487 70".
struct CallLog {
  std::vector<std::string> entries;
  void add(const std::string& text) { entries.push_back(text); }
  void clear() { entries.clear(); }
  bool has(const std::string& text) const {
    for (const std::string& e : entries)
      if (e == text) return true;
    return false;
  }
};

class FakeSipLeg : public SipLeg {
public:
  explicit FakeSipLeg(CallLog& log) : d_log(log) {}

  // What SipInvite returns (0: sent); it sets what the SIP handler sets.
  int invite_result = 0;
  // Each successful SipInvite takes this value and then increments it, so the first call gets cid
  // 100 and the second 101.
  int next_cid = 100;
  // The peer media RemoteMedia reports (-1: no SDP).
  int media_result = 0;
  std::string media_ip = "127.0.0.1";
  uint16_t media_port = 40000;

  // The attempt is logged before invite_result is checked, so failed invites still show in the
  // log; on success the record is filled as a placed outgoing call and handed to addstate.
  int SipInvite(S_User& u) override {
    d_log.add("SipInvite " + std::to_string(u.userid) + " phone=" + phone_text(u));
    if (invite_result != 0) return invite_result;
    u.peer = phone_text(u);
    u.cid = next_cid++;
    u.calltype = CALL_SKYPE_TO_SIP;
    u.tid = 0;
    u.did = 0;
    u.status = CHAN_PLACED;
    addstate(u);
    return 0;
  }
  int SIP183(S_User& u) override { return record("SIP183", u.userid); }
  int SIPCallAccept(S_User& u) override { return record("SIPCallAccept", u.userid); }
  int SIPCallCancel(S_User& u) override { return record("SIPCallCancel", u.userid); }
  // Busy and request-terminated are logged in the same form as SipAnswer, so a test sees "answer
  // 486 7" whichever method produced it.
  int SipBusy(int tid) override { return record("answer 486", tid); }
  int Sipreqterminated(int tid) override { return record("answer 487", tid); }
  int SipAnswer(int tid, int status) override { return record("answer " + std::to_string(status), tid); }
  int SipMessageAnswer(int tid, int status) override {
    return record("message answer " + std::to_string(status), tid);
  }
  int SipAck(int did) override { return record("ack", did); }
  int SipTerminate(int cid, int did) override {
    return record("terminate " + std::to_string(cid), did);
  }
  int SipInfoDtmf(int did, int value) override { return record("info " + std::to_string(value), did); }
  // On a nonzero media_result the capture record is left untouched; otherwise snprintf truncates
  // media_ip to the acDstIP buffer. The play record is ignored.
  int RemoteMedia(const SipEvent& e, AUDIO_CAPTURE_s* capture, AUDIO_PLAY_s*) override {
    d_log.add("RemoteMedia " + std::to_string(e.tid));
    if (media_result != 0) return media_result;
    snprintf(capture->acDstIP, sizeof capture->acDstIP, "%s", media_ip.c_str());
    capture->nsDstPort = media_port;
    return 0;
  }

private:
  // Every recorded call returns 0 and is logged as "<what> <id>".
  int record(const std::string& what, int id) {
    d_log.add(what + " " + std::to_string(id));
    return 0;
  }
  CallLog& d_log;
};

class FakeSkypeLeg : public SkypeLeg {
public:
  explicit FakeSkypeLeg(CallLog& log) : d_log(log) {}

  // What "C" "n" does to the record; by default it succeeds as the command
  // does (status 5, a conversation id). Replace to fail or do otherwise.
  std::function<void(S_User&)> on_place = [](S_User& u) {
    u.status = CHAN_PLACED;
    // For example, userid 2 gets conversation 502.
    u.conversationid = 500 + static_cast<unsigned>(u.userid);
  };
  unsigned balance_value = 0;

  // The failure flag is cleared before on_place runs, so a flag set by an earlier case cannot
  // carry over; on_place may set it again. An empty on_place leaves the record as it was.
  void place(S_User& u) override {
    d_log.add("place " + std::to_string(u.userid) + " phone=" + phone_text(u));
    u.flagskypereqfail = false;
    if (on_place) on_place(u);
  }
  void answer(S_User& u) override { d_log.add("answer " + std::to_string(u.userid)); }
  void end(S_User& u) override { d_log.add("end " + std::to_string(u.userid)); }
  void end_conversation(S_Skype& a, unsigned conversation) override {
    d_log.add("end_conversation " + a.name + " " + std::to_string(conversation));
  }
  // The same value is returned for any account.
  unsigned balance(S_Skype& a) override {
    d_log.add("balance " + a.name);
    return balance_value;
  }

private:
  CallLog& d_log;
};

// Media that only records (the real endpoints are tested with real sockets).
class FakeMedia : public CallMedia {
public:
  explicit FakeMedia(CallLog& log) : d_log(log) {}
  int Audio_capture_start(S_User& u) override {
    d_log.add("capture_start " + std::to_string(u.userid) + " " + u.audiocapture.acDstIP + ":" +
              std::to_string(u.audiocapture.nsDstPort));
    // The state flag marks the capture as running; the stop below resets it by value-initialising
    // the whole record.
    u.audiocapture.nStateFlag = 1;
    return 1;
  }
  int Audio_capture_stop(AUDIO_CAPTURE_s* c) override {
    // A null record returns 0 and logs nothing.
    if (!c) return 0;
    d_log.add("capture_stop");
    *c = AUDIO_CAPTURE_s();
    return 1;
  }
  int Audio_play_start(S_User& u) override {
    d_log.add("play_start " + std::to_string(u.userid));
    // Each record gets its own even port, e.g. 10000 + 2 * 2 = 10004 for userid 2 under the
    // fixture's settings.
    u.audioplayer.nsRcvPort = static_cast<uint16_t>(gwconfig.defaultaudioport + 2 * u.userid);
    u.audioplayer.nStateFlag = 1;
    return 1;
  }
  int Audio_play_stop(AUDIO_PLAY_s* p) override {
    if (!p) return 0;
    d_log.add("play_stop");
    *p = AUDIO_PLAY_s();
    // The reset record has channel -1, the value the tests expect of an idle player.
    p->channel = -1;
    return 1;
  }

private:
  CallLog& d_log;
};

#endif
