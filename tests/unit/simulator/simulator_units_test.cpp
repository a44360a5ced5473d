// The simulator's own pieces: its settings and command line, and its audio
// analysis.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Simulator/ApiNames.h"
#include "Simulator/Audio.h"
#include "Simulator/Options.h"
#include "Simulator/Rtp.h"
#include "Simulator/Settings.h"

using namespace velsim;

// Top-level keys set the defaults, and each "[party name]" section starts from those defaults
// before its own keys apply. An unknown section such as "[other]" is reported but its lines are
// still read, so its bad lines and bad values add errors of their own.
TEST(SimSettings, KeysSectionsAndBadLines) {
  std::vector<std::string> errors;
  Settings s = parse_settings(
      "# comment\npassword = secret\nbalance=250\ncurrency = GBP\nanswer_delay_ms = 40\n"
      "[party Bob]\nanswer = busy\n[party carol]\nanswer = early\ntone_hz = 600\n"
      "[other]\nbogus line\nbalance = -3\ntone_hz = 9000\n",
      errors);
  ASSERT_TRUE(s.password.has_value());
  EXPECT_EQ(*s.password, "secret");
  EXPECT_EQ(s.balance, 250u);
  EXPECT_EQ(s.currency, "GBP");
  EXPECT_EQ(s.party.answer_delay_ms, 40);
  // Party names match without regard to case: the section "Bob" is found by both "BOB" and "bob".
  EXPECT_EQ(s.party_for("BOB").answer, Answer::Busy);
  EXPECT_EQ(s.party_for("bob").answer_delay_ms, 40);  // sections start from the defaults
  EXPECT_EQ(s.party_for("carol").tone_hz, 600);
  // A name with no section gets the defaults, whose answer is Answer::Answer.
  EXPECT_EQ(s.party_for("dave").answer, Answer::Answer);
  EXPECT_EQ(errors.size(), 4u);  // [other], bogus line, balance -3, tone 9000
  std::vector<std::string> none;
  // Empty text gives no errors and plain defaults: no password and a zero balance.
  Settings d = parse_settings("", none);
  EXPECT_FALSE(d.password.has_value());
  EXPECT_EQ(d.balance, 0u);
  EXPECT_TRUE(none.empty());
}

TEST(SimSettings, PartyKeysForTheGatewaysTests) {
  // One character longer than the length identity_as may take, so the case below is refused.
  const std::string too_long(257, 'x');
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"voice_channel", "before", true},   {"voice_channel", "after_answer", true}, {"voice_channel", "later", false},
      {"debuginfo_again", "yes", true},    {"debuginfo_again", "maybe", false},      {"packet_ms", "1", true},
      {"packet_ms", "0", false},           {"packet_ms", "1001", false},             {"hangup_after_ms", "off", true},
      {"hangup_after_ms", "-2", false},    {"dtmf", "12*#", true},                   {"dtmf", "12a", false},
      {"lookup", "fail", true},            {"lookup", "none", true},                 {"lookup", "maybe", false},
      {"ring", "fail", true},              {"ring", "never", false},                 {"identity_as", "+4412", true},
      {"identity_as", too_long.c_str(), false},
      {"leave_reason", "live_pstn_busy", true}, {"leave_reason", "116", true},       {"leave_reason", "LIVE_BOGUS", false},
      {"leave_reason", "99", false},       {"answer", "early_fail", true},           {"fail_after_ms", "250", true},
      {"analysis", "light", true},         {"analysis", "none", false},              {"echo", "on", true},
      {"channel_delay_ms", "0", true},     {"caller_echo", "yes", true},             {"no_such_key", "1", false},
  };
  // A fresh Settings for each case, so no earlier set() can change the outcome.
  for (const auto& c : cases) {
    Settings s;
    // set() returns false both for an unknown key and for a value out of range. For example,
    // packet_ms takes 1 but refuses 0 and 1001.
    EXPECT_EQ(s.set(c.key, c.value), c.ok) << c.key << " = " << c.value;
  }
  std::vector<std::string> errors;
  // leave_reason is given as an upper-case name here and as a lower-case name in the table above,
  // so both spellings are accepted.
  Settings s = parse_settings(
      "packet_ms = 5\n[party dan]\nvoice_channel = before\ndebuginfo_again = yes\nleave_reason = LIVE_PSTN_BUSY\n"
      "answer = early_fail\nfail_after_ms = 300\nhangup_after_ms = 800\ndtmf = 1#\nlookup = fail\n"
      "identity_as = +1dan\nring = fail\nanalysis = light\necho = yes\n",
      errors);
  EXPECT_TRUE(errors.empty());
  const Party& dan = s.party_for("DAN");
  EXPECT_EQ(dan.packet_ms, 5);  // from the defaults above the section
  EXPECT_EQ(dan.channel, ChannelTime::Before);
  EXPECT_TRUE(dan.debuginfo_again);
  // LIVE_PSTN_BUSY becomes its number, 112, the same value api::leave_reason_value gives below.
  EXPECT_EQ(dan.leave_reason, 112);
  EXPECT_EQ(dan.answer, Answer::EarlyFail);
  EXPECT_EQ(dan.fail_after_ms, 300);
  EXPECT_EQ(dan.hangup_after_ms, 800);
  EXPECT_EQ(dan.dtmf, "1#");
  EXPECT_EQ(dan.lookup, Lookup::Fail);
  EXPECT_EQ(dan.identity_as, "+1dan");
  EXPECT_TRUE(dan.ring_fails);
  EXPECT_EQ(dan.analysis, Analysis::Light);
  EXPECT_TRUE(dan.echo);
  EXPECT_EQ(s.party_for("eve").hangup_after_ms, -1);
  // One party changed at run time starts from the defaults; the others keep theirs.
  ASSERT_TRUE(s.set_for("Eve", "ring", "fail"));
  EXPECT_TRUE(s.party_for("eve").ring_fails);
  EXPECT_EQ(s.party_for("eve").packet_ms, 5);
  EXPECT_FALSE(s.party.ring_fails);
  // A refused value leaves the party's earlier setting in place, as the next check shows.
  EXPECT_FALSE(s.set_for("eve", "ring", "sometimes"));
  EXPECT_TRUE(s.party_for("eve").ring_fails);
}

TEST(SimApiNames, LeaveReasonsByName) {
  struct Case {
    const char* name;
    uint32_t value;
  } cases[] = {{"LEAVE_REASON_NONE", 0},      {"RETIRED_USER_INCAPABLE", 2},  {"RETIRED_UNSUBSCRIBE", 6},
               {"LIVE_NO_ANSWER", 100},       {"LIVE_PSTN_BUSY", 112},       {"LIVE_NUMBER_UNAVAILABLE", 115},
               {"LIVE_PSTN_CALL_REJECTED", 116}, {"LIVE_EMERGENCY_CALL_DENIED", 128}};
  for (const auto& c : cases) {
    // Starts as a value no case expects, so a lookup that left it untouched would fail the check.
    uint32_t v = 999;
    EXPECT_TRUE(api::leave_reason_value(c.name, v)) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
    EXPECT_STREQ(api::leave_reason_name(c.value), c.name);
  }
  uint32_t v = 0;
  // leave_reason_value takes exact names only. Digits are refused even for a known value such as
  // "100" written "+100", although Settings::set accepts "116".
  for (const char* bad : {"", "LIVE_", "LIVE_NO_ANSWERX", "1", "7", "99", "129", "1000", "-1", "+100"})
    EXPECT_FALSE(api::leave_reason_value(bad, v)) << bad;
  // A value with no name gives "?".
  EXPECT_STREQ(api::leave_reason_name(129), "?");
}

TEST(SimRtp, SequenceGapsDuplicatesAndLatePackets) {
  struct Case {
    const char* name;
    std::vector<int> seqs;  // -1: the same sequence from a new SSRC
    uint32_t gaps, duplicates, reordered;
  } cases[] = {
      {"in order across the wrap", {65534, 65535, 0, 1}, 0, 0, 0},
      {"two lost", {10, 11, 14, 15}, 2, 0, 0},
      {"late and repeated", {10, 12, 11, 12, 11, 13}, 1, 2, 1},
      {"lost across the wrap", {65535, 2}, 2, 0, 0},
      {"far behind: a new start", {5000, 5001, 100, 101}, 0, 0, 0},
      {"older than the window", {0, 2000, 500}, 1999, 0, 0},
      {"a new SSRC starts afresh", {10, 11, -1, 11}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    rtp::Sequence seq;
    // The SSRC starts at 1, and each -1 entry moves it to the next one.
    uint32_t gaps = 0, dups = 0, late = 0, ssrc = 1;
    for (int s : c.seqs) {
      if (s < 0) {
        ++ssrc;
        continue;
      }
      // A gap is added as a count, because one step may skip several numbers. For "two lost", 11
      // to 14 adds 2.
      auto step = seq.add(static_cast<uint16_t>(s), ssrc);
      gaps += step.gap;
      dups += step.duplicate;
      late += step.reordered;
    }
    EXPECT_EQ(gaps, c.gaps) << c.name;
    EXPECT_EQ(dups, c.duplicates) << c.name;
    EXPECT_EQ(late, c.reordered) << c.name;
  }
  // Byte 0x91 is RTP version 2 with the extension bit set and a CSRC count of 1. The 12 fixed
  // bytes, plus 4 for the CSRC, plus the 4-byte extension header (0xBE 0xDE, length 1), plus 1
  // extension word of 4 bytes, give an offset of 24.
  uint8_t ext[] = {0x91, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0x55, 0x66};
  EXPECT_EQ(rtp::payload_offset(ext, sizeof ext), 24u);  // one CSRC, an extension of one word
  // With only 24 bytes nothing follows the header, and 0 stands for no payload.
  EXPECT_EQ(rtp::payload_offset(ext, 24), 0u);            // nothing after the header
  // 11 bytes is shorter than the fixed header.
  EXPECT_EQ(rtp::payload_offset(ext, 11), 0u);
}

TEST(SimOptions, CommandLineOfARuntime) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    int port;
    const char* name;
  } cases[] = {
      {{"sim", "-p", "8963", "-s", "/alice/"}, true, 8963, "alice"},
      {{"sim", "-s", "/live:bob.2/", "-p", "9000"}, true, 9000, "live:bob.2"},
      {{"sim", "-p", "70000", "-s", "/a/"}, false, 0, ""},
      {{"sim", "-p", "90", "-s", "alice"}, false, 0, ""},
      {{"sim", "-p", "90", "-s", "/../"}, false, 0, ""},
      {{"sim", "-p", "90", "-s", "/a/b/"}, false, 0, ""},
      {{"sim", "-p", "90"}, false, 0, ""},
      {{"sim", "-p"}, false, 0, ""},
  };
  for (const auto& c : cases) {
    Options o;
    std::string error;
    // A refused command line must always leave a message in error.
    bool ok = parse_options(static_cast<int>(c.argv.size()), c.argv.data(), o, error);
    EXPECT_EQ(ok, c.ok) << c.argv.back();
    if (ok) {
      EXPECT_EQ(o.port, c.port);
      EXPECT_EQ(o.account, c.name);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(SimAudio, DominantFrequencyAndDtmfDigits) {
  audio::Analyser an;
  audio::Tone t(450);
  std::vector<int16_t> buf(8000);
  // 8000 samples at 8000 Hz is one second of the tone.
  t.fill(buf.data(), buf.size());
  an.add(buf.data(), buf.size());
  EXPECT_EQ(an.top_freq(), 450);
  EXPECT_EQ(an.last_freq(), 450);
  EXPECT_EQ(an.digits(), "");

  audio::Analyser dtmf;
  // Each frame is 160 samples, or 20 ms at 8000 Hz. A lo of 0 gives silence. Two sines of
  // amplitude 5000 sum to at most 10000, which fits int16_t.
  auto key = [&](double lo, double hi, int frames) {
    for (int n = 0; n < frames * 160; ++n) {
      double s = lo ? 5000 * (std::sin(2 * M_PI * lo * n / 8000) + std::sin(2 * M_PI * hi * n / 8000)) : 0;
      int16_t v = static_cast<int16_t>(s);
      dtmf.add(&v, 1);
    }
  };
  key(941, 1477, 4);  // #
  key(0, 0, 3);
  key(697, 1209, 4);  // 1
  key(697, 1209, 4);  // held: still one key
  key(0, 0, 3);
  key(852, 1336, 1);  // 20 ms only: too short
  key(0, 0, 3);
  // The held "1" is counted once and the 20 ms press not at all, leaving "#1".
  EXPECT_EQ(dtmf.digits(), "#1");
  audio::Analyser quiet;
  // 1600 samples make 200 ms. Two silent blocks means blocks of 800 samples, or 100 ms each.
  std::vector<int16_t> silence(1600, 0);
  quiet.add(silence.data(), silence.size());
  EXPECT_EQ(quiet.top_freq(), 0);
  EXPECT_EQ(quiet.silent_blocks(), 2u);

  // Light: blocks judged silent or not, nothing more.
  audio::Analyser light(true);
  light.add(buf.data(), buf.size());
  light.add(silence.data(), silence.size());
  // The 9600 samples from both buffers (8000 + 1600) divided by 800 give 12 blocks.
  EXPECT_EQ(light.blocks(), 12u);
  EXPECT_EQ(light.silent_blocks(), 2u);
  // In light mode no frequency is kept: no top frequency and an empty histogram.
  EXPECT_EQ(light.top_freq(), 0);
  EXPECT_TRUE(light.histogram().empty());
}
