// What the control socket shows of the model, and the settings it changes.

#include <chrono>
#include <future>
#include <memory>

#include "Simulator/ApiIds.h"
#include "Simulator/Model.h"

namespace velsim {

using namespace api;

namespace {

// Once there are more than this many entries, record drops the oldest; the sequence numbers keep
// counting, so a client's "since" still points correctly after old entries are gone.
constexpr size_t kHistoryKept = 1000;   // entries kept
// history_text stops after this many entries and adds more=1; the client asks again from the last
// number it received.
constexpr size_t kHistoryReply = 200;   // entries in one reply
// How long burst waits for the voice side to report how many packets it sent before it answers
// ERR.
constexpr auto kBurstWait = std::chrono::seconds(30);

// A word of a control reply: spaces, ':', '%' and anything unprintable as %XX.
std::string escaped(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Only printable ASCII from 33 to 126 is kept, and '=' is encoded too; for example "a b"
    // becomes "a%20b" and ':' becomes "%3A", so the ':', '=' and space separators of a reply stay
    // unambiguous.
    if (c > 32 && c < 127 && c != ':' && c != '%' && c != '=') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Any value other than the four known ones gives "OTHER".
const char* status_word(uint32_t s) {
  switch (s) {
    case status::LOGGED_OUT: return "LOGGED_OUT";
    case status::LOGGING_IN: return "LOGGING_IN";
    case status::LOGGED_IN: return "LOGGED_IN";
    case status::LOGGING_OUT: return "LOGGING_OUT";
  }
  return "OTHER";
}

}  // namespace

std::string Model::status_text() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // calls counts only calls not yet Ended, while total_calls counts every call still held in
  // m_calls, ended ones included.
  size_t active = 0;
  for (const auto& [id, c] : m_calls)
    if (c.state != CallState::Ended) ++active;
  return "OK account=" + m_name + " connected=" + (m_out ? "1" : "0") + " login=" + status_word(m_account.status) +
         " logoutreason=" + std::to_string(m_account.logoutreason) + " balance=" + std::to_string(m_account.balance) +
         " currency=" + m_account.currency + " calls=" + std::to_string(active) +
         " total_calls=" + std::to_string(m_calls.size());
}

std::string Model::calls_text() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string out = "OK";
  for (const auto& [id, c] : m_calls)
    out += " " + std::to_string(id) + ":" + (c.incoming ? "in:" : "out:") + c.peer + ":" + call_state_name(c.state);
  return out;
}

std::string Model::call_text(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The reply reports the id that resolve_call returned, not the one that was asked for.
  id = resolve_call(id);
  auto it = m_calls.find(id);
  if (it == m_calls.end()) return "ERR no such call";
  const Call& c = it->second;
  std::string dtmf;
  // Values other than star and pound become the digit '0'+d, so 7 gives '7'.
  for (uint32_t d : c.gateway_dtmf) dtmf += d == DTMF_STAR ? '*' : d == DTMF_POUND ? '#' : static_cast<char>('0' + d);
  std::string out = "OK call=" + std::to_string(id) + " dir=" + (c.incoming ? "in" : "out") + " peer=" + c.peer +
                    " state=" + call_state_name(c.state) + " conv=" + std::to_string(c.conv) +
                    " cmid=" + std::to_string(c.cmid) + " tone=" + std::to_string(c.voice.tone_hz) +
                    " gateway_dtmf=" + (dtmf.empty() ? "-" : dtmf) +
                    " gateway_texts=" + std::to_string(c.gateway_text.size());
  if (!c.end_reason.empty()) {
    std::string why = c.end_reason;
    // Spaces become '_' so the reason stays one word among the space-separated fields.
    for (char& ch : why)
      if (ch == ' ') ch = '_';
    out += " ended_by=" + why;
  }
  return out + " " + m_voice.stats(id);
}

std::string Model::set_setting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_settings.set(key, value)) return "ERR bad setting " + key;
  // The setting is stored and the reply is OK either way; for these three keys the log also says
  // that they take effect only at the next login.
  if (key == "balance" || key == "currency" || key == "precision")
    m_log.write("CTRL", "account settings change with the next login; use \"balance\" for a live change");
  return "OK " + key + "=" + value;
}

std::string Model::set_party_setting(const std::string& identity, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (identity.empty() || identity.size() > 256) return "ERR bad party";
  if (!m_settings.set_for(identity, key, value)) return "ERR bad setting " + key;
  // The identity is echoed in lower case, as Settings stores it.
  return "OK party=" + lower(identity) + " " + key + "=" + value;
}

// record takes no lock of its own, unlike the *_text methods; an entry has the form action:peer,
// with :detail added when detail is given.
void Model::record(const std::string& action, const std::string& peer, const std::string& detail) {
  std::string entry = action + ":" + escaped(peer);
  if (!detail.empty()) entry += ":" + escaped(detail);
  m_history.emplace_back(++m_history_seq, std::move(entry));
  if (m_history.size() > kHistoryKept) m_history.pop_front();
}

std::string Model::history_text(uint64_t since) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // last= is always the newest sequence number, even when the reply is cut short.
  std::string out = "OK last=" + std::to_string(m_history_seq);
  size_t n = 0;
  for (const auto& [seq, entry] : m_history) {
    // With since=0 every kept entry is sent. With entries 1..1000 and since=150, entries 151..350
    // are sent, then 351 makes n 201 and the reply ends with more=1.
    if (seq <= since) continue;
    if (++n > kHistoryReply) return out + " more=1";
    out += " " + std::to_string(seq) + "=" + entry;
  }
  return out;
}

std::string Model::burst(uint32_t id, int packets) {
  uint32_t call = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call* c = live_call(resolve_call(id));
    if (!c) return "ERR no such call";
    // The call is checked and its id copied under the lock; the lock is released before the wait
    // below.
    if (!c->channel_open) return "ERR call " + std::to_string(c->id) + " has no voice channel yet";
    call = c->id;
  }
  // Waits outside the model's lock: the voice thread may need the gateway,
  // and the gateway the model, before the packets are out.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> sent = done->get_future();
  m_voice.burst(call, packets, [done](int n) { done->set_value(n); });
  if (sent.wait_for(kBurstWait) != std::future_status::ready) return "ERR burst not done in time";
  int n = 0;
  // get throws future_error if the promise is destroyed without a value, which happens when the
  // voice side drops the callback unrun.
  try {
    n = sent.get();
  } catch (const std::future_error&) {
    return "ERR voice side stopped";
  }
  return "OK call=" + std::to_string(call) + " submitted=" + std::to_string(n);
}

std::string Model::new_phase(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  id = resolve_call(id);
  // resolve_call giving 0 means there is no call to use.
  if (!id) return "ERR no such call";
  std::string closed;
  size_t number = 0;
  // On success, new_phase fills closed with the figures of the phase just ended and number with
  // the new phase's number.
  if (!m_voice.new_phase(id, closed, number))
    return "ERR no voice figures for call " + std::to_string(id) + " (or too many phases)";
  return "OK call=" + std::to_string(id) + " phase=" + std::to_string(number) + " " + closed;
}

std::string Model::drop_connection() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_out is null while no client is connected.
  if (!m_out) return "ERR no client connection";
  m_out->drop();
  return "OK dropped";
}

}  // namespace velsim
