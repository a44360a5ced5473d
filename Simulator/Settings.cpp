/*
 * Turns account settings text into a Settings value and applies single key changes at runtime.
 * parse_settings reads lines, tracks the current "[party X]" section and passes each key = value
 * to Settings::set, which handles account keys itself and sends the rest to set_party. set_party
 * finds numeric keys in a table of member pointers with ranges, then handles the keys that take
 * words, digits and leave reasons. A party section starts as a copy of the defaults at the moment
 * it opens, and set_for does the same for changes made at runtime. Bad lines are only collected as
 * errors.
 */
#include "Simulator/Settings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "Simulator/ApiNames.h"

namespace velsim {

namespace {

struct AnswerName {
  Answer value;
  const char* name;
};
// One table serves both directions: answer_name searches it by value (unknown gives "?") and
// parse_answer searches it by exact, case-sensitive name.
constexpr AnswerName kAnswers[] = {
    {Answer::Answer, "answer"}, {Answer::Busy, "busy"},     {Answer::NoAnswer, "noanswer"},
    {Answer::Early, "early"},   {Answer::Reject, "reject"}, {Answer::Manual, "manual"},
    {Answer::EarlyFail, "early_fail"},
};

// The party keys that take a number: where it goes and its range.
struct IntKey {
  const char* name;
  // Pointer to the int field of Party that set_party writes through p.*member.
  int Party::*member;
  long lo, hi;
};
constexpr long kMaxMs = 3600000;
// A lo below 0 marks a key that also accepts "off" as -1; in this table only hangup_after_ms has
// one.
constexpr IntKey kIntKeys[] = {
    {"ring_delay_ms", &Party::ring_delay_ms, 0, kMaxMs},   {"answer_delay_ms", &Party::answer_delay_ms, 0, kMaxMs},
    {"early_media_ms", &Party::early_media_ms, 0, kMaxMs}, {"fail_after_ms", &Party::fail_after_ms, 0, kMaxMs},
    {"noanswer_ms", &Party::noanswer_ms, 0, kMaxMs},       {"tone_hz", &Party::tone_hz, 0, 3900},
    {"packet_ms", &Party::packet_ms, 1, 1000},             {"hangup_after_ms", &Party::hangup_after_ms, -1, kMaxMs},
    {"dtmf_after_ms", &Party::dtmf_after_ms, 0, kMaxMs},   {"channel_delay_ms", &Party::channel_delay_ms, 0, kMaxMs},
};

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool to_int(const std::string& v, long lo, long hi, long& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  // A nonzero *end rejects trailing text such as "10ms"; the range test then rejects values out of
  // [lo, hi].
  if (*end || n < lo || n > hi) return false;
  out = n;
  return true;
}

bool to_bool(const std::string& v, bool& out) {
  // Matches case-insensitively, so "YES" and "On" are accepted.
  std::string l = lower(v);
  if (l == "yes" || l == "on" || l == "true" || l == "1") {
    out = true;
    return true;
  }
  if (l == "no" || l == "off" || l == "false" || l == "0") {
    out = false;
    return true;
  }
  return false;
}

// One of a few words; false for any other.
template <typename E, size_t N>
bool to_word(const std::string& v, const std::pair<const char*, E> (&words)[N], E& out) {
  // Compares exactly, so unlike to_bool these words are case-sensitive.
  for (const auto& [word, value] : words)
    if (v == word) {
      out = value;
      return true;
    }
  return false;
}

constexpr std::pair<const char*, ChannelTime> kChannelTimes[] = {
    {"before", ChannelTime::Before}, {"with", ChannelTime::With}, {"after_answer", ChannelTime::AfterAnswer}};
constexpr std::pair<const char*, Analysis> kAnalyses[] = {{"full", Analysis::Full}, {"light", Analysis::Light}};
constexpr std::pair<const char*, Lookup> kLookups[] = {{"ok", Lookup::Ok}, {"fail", Lookup::Fail}, {"none", Lookup::None}};
// "fail" sets ring_fails to true and "ok" sets it to false.
constexpr std::pair<const char*, bool> kRing[] = {{"ok", false}, {"fail", true}};

bool valid_digits(const std::string& v) {
  // Allows up to 64 characters of digits, '*' and '#'; an empty value is accepted and clears the
  // digits.
  if (v.size() > 64) return false;
  for (char c : v)
    if (!isdigit(static_cast<unsigned char>(c)) && c != '*' && c != '#') return false;
  return true;
}

bool set_party(Party& p, const std::string& key, const std::string& value) {
  long n;
  for (const auto& k : kIntKeys)
    if (key == k.name) {
      // "off" for the optional times.
      if (k.lo < 0 && lower(value) == "off") {
        p.*k.member = -1;
        return true;
      }
      if (!to_int(value, k.lo, k.hi, n)) return false;
      // Every upper bound in kIntKeys fits in int, so the cast keeps the value.
      p.*k.member = static_cast<int>(n);
      return true;
    }
  if (key == "answer") return parse_answer(value, p.answer);
  if (key == "audio_file") {
    // The file name is stored as given, without any check here.
    p.audio_file = value;
    return true;
  }
  if (key == "echo") return to_bool(value, p.echo);
  if (key == "voice_channel") return to_word(value, kChannelTimes, p.channel);
  if (key == "debuginfo_again") return to_bool(value, p.debuginfo_again);
  if (key == "analysis") return to_word(value, kAnalyses, p.analysis);
  if (key == "lookup") return to_word(value, kLookups, p.lookup);
  if (key == "ring") return to_word(value, kRing, p.ring_fails);
  if (key == "dtmf") {
    if (!valid_digits(value)) return false;
    p.dtmf = value;
    return true;
  }
  if (key == "identity_as") {
    if (value.size() > 256) return false;
    p.identity_as = value;
    return true;
  }
  if (key == "leave_reason") {
    // "default", in any case, restores -1; other words must be names known to
    // api::leave_reason_value.
    if (lower(value) == "default") {
      p.leave_reason = -1;
      return true;
    }
    uint32_t reason = 0;
    if (!api::leave_reason_value(value, reason)) return false;
    p.leave_reason = static_cast<int>(reason);
    return true;
  }
  // An unknown key returns false and leaves p unchanged.
  return false;
}

}  // namespace

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* answer_name(Answer a) {
  for (const auto& n : kAnswers)
    if (n.value == a) return n.name;
  return "?";
}

bool parse_answer(const std::string& text, Answer& out) {
  for (const auto& n : kAnswers)
    if (text == n.name) {
      out = n.value;
      return true;
    }
  return false;
}

const Party& Settings::party_for(const std::string& identity) const {
  auto it = parties.find(lower(identity));
  // The identity is lower-cased to match the stored keys; an identity with no section gets the
  // defaults.
  return it == parties.end() ? party : it->second;
}

bool Settings::set(const std::string& key, const std::string& value, Party* section) {
  // Inside a section only party keys are accepted, so account keys such as password are reported
  // as bad settings there.
  if (section) return set_party(*section, key, value);
  long n;
  if (key == "password") {
    password = value;
    return true;
  }
  if (key == "currency") {
    if (value.size() > 8) return false;
    currency = value;
    return true;
  }
  if (key == "balance") {
    // Parsed as a long, then also limited to UINT_MAX so that the value fits in unsigned.
    if (!to_int(value, 0, LONG_MAX, n) || static_cast<unsigned long>(n) > UINT_MAX) return false;
    balance = static_cast<unsigned>(n);
    return true;
  }
  if (key == "precision") {
    if (!to_int(value, 0, 9, n)) return false;
    precision = static_cast<unsigned>(n);
    return true;
  }
  if (key == "login_delay_ms" || key == "incoming_timeout_ms") {
    if (!to_int(value, 0, kMaxMs, n)) return false;
    (key == "login_delay_ms" ? login_delay_ms : incoming_timeout_ms) = static_cast<int>(n);
    return true;
  }
  if (key == "caller_tone_hz") {
    if (!to_int(value, 0, 3900, n)) return false;
    caller_tone_hz = static_cast<int>(n);
    return true;
  }
  if (key == "caller_echo") return to_bool(value, caller_echo);
  // Any other key is treated as a party key of the defaults.
  return set_party(party, key, value);
}

bool Settings::set_for(const std::string& identity, const std::string& key, const std::string& value) {
  std::string name = lower(identity);
  auto it = parties.find(name);
  // Works on a copy, so a failed set neither changes an existing section nor creates a new one.
  Party p = it == parties.end() ? party : it->second;
  if (!set_party(p, key, value)) return false;
  parties[name] = p;
  return true;
}

Settings parse_settings(const std::string& text, std::vector<std::string>& errors) {
  Settings s;
  std::istringstream in(text);
  std::string line;
  Party* section = nullptr;
  std::string section_name;
  int number = 0;
  auto error = [&](const std::string& what) { errors.push_back("line " + std::to_string(number) + ": " + what); };
  // Party sections start from the defaults as they stand when the section
  // opens, so defaults belong before the first section.
  while (std::getline(in, line)) {
    ++number;
    std::string t = trim(line);
    // '#' starts a comment only at the start of a trimmed line; a '#' after a value stays part of
    // the value.
    if (t.empty() || t[0] == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') {
        error("bad section: " + t);
        continue;
      }
      std::string inner = trim(t.substr(1, t.size() - 2));
      // rfind(x, 0) tests for a prefix; "[ party  Bob ]" passes, and below its name becomes "bob".
      if (inner.rfind("party ", 0) != 0 || trim(inner.substr(6)).empty()) {
        error("unknown section: " + t);
        // After an unknown section, the lines that follow go to the defaults rather than to the
        // previous section.
        section = nullptr;
        continue;
      }
      section_name = lower(trim(inner.substr(6)));
      // emplace never overwrites, so a repeated section name reopens the existing party and keeps
      // its earlier keys.
      auto [it, fresh] = s.parties.emplace(section_name, s.party);
      section = &it->second;
      continue;
    }
    // The line splits at the first '=', so a value may itself contain '='.
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      error("expected key = value: " + t);
      continue;
    }
    std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    if (!s.set(key, value, section)) error("bad setting: " + t);
  }
  return s;
}

}  // namespace velsim
