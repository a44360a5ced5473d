/*
 * Turns each gateway event callback into one text line, appended under a mutex, and wakes waiters
 * through a condition variable. Tests read the lines, filter them by prefix, or block on a
 * predicate until a deadline. The message handler also posts a stored reply when a text comes from
 * someone other than the account.
 */
#include "tests/system/skypeleg/RecordingEvents.h"

#include <chrono>

#include "Velmora/registry/Registry.h"

namespace skypeleg {

// Any status without its own case maps to "Other", so several different states read the same.
std::string text_of(SkypeLiveStatus s) {
  switch (s) {
  case SkypeLiveStatus::Starting:
    return "Starting";
  case SkypeLiveStatus::RingingForMe:
    return "RingingForMe";
  case SkypeLiveStatus::ImLive:
    return "ImLive";
  default:
    return "Other";
  }
}

std::string text_of(SkypeVoiceStatus s) {
  switch (s) {
  case SkypeVoiceStatus::Connecting:
    return "Connecting";
  case SkypeVoiceStatus::Ringing:
    return "Ringing";
  case SkypeVoiceStatus::EarlyMedia:
    return "EarlyMedia";
  case SkypeVoiceStatus::Stopped:
    return "Stopped";
  default:
    return "Other";
  }
}

// Gives "bob [alice:7 bob:7]" for identity "bob" with two participants; with the flag set and no
// participants, it gives "bob []".
std::string text_of(const SkypeConversation& c, bool with_participants) {
  std::string out = c.identity;
  if (!with_participants) return out;
  out += " [";
  for (size_t i = 0; i < c.participants.size(); ++i) {
    if (i) out += " ";
    out += c.participants[i].identity + ":" + c.participants[i].call_member_id;
  }
  return out + "]";
}

void RecordingEvents::SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) {
  // With no participants only the identity is printed, so an empty identity leaves two spaces, as
  // in "list 12 Other  on alice".
  record("list " + std::to_string(c.oid) + " " + text_of(c.livestatus) + " " + text_of(c, !c.participants.empty()) +
         " on " + (sk ? sk->name : "?"));
}

void RecordingEvents::SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) {
  record("conversation " + std::to_string(c.oid) + " " + text_of(c.livestatus) + " " + text_of(c, true) + " on " +
         (sk ? sk->name : "?"));
}

void RecordingEvents::SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                                     SkypeConversationActions& actions) {
  record("message " + m.type + " by " + m.author + " in " + text_of(c, !c.participants.empty()) +
         (m.body.empty() ? "" : " body " + m.body) + " on " + (sk ? sk->name : "?"));
  // The reply is copied under the lock and used after it is released: PostText runs without
  // holding m_mutex.
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    reply = m_reply;
  }
  // The author check keeps the account's own reply, which comes back as a POSTED_TEXT, from being
  // answered again.
  if (m.type == "POSTED_TEXT" && !reply.empty() && m.author != (sk ? sk->name : "")) actions.PostText(reply);
}

void RecordingEvents::SkypeOnVoiceStatus(S_Skype*, const std::string& identity, SkypeVoiceStatus s) {
  record("voice " + identity + " " + text_of(s));
}

void RecordingEvents::SkypeOnDebugInfo(S_Skype*, const std::string& identity, const std::string& call_member_id) {
  record("debug " + identity + " " + call_member_id);
}

void RecordingEvents::SkypeOnIncomingDTMF(S_Skype*, const std::string& identity, int value) {
  record("dtmf " + identity + " " + std::to_string(value));
}

void RecordingEvents::reply_to_chat(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reply = text;
}

void RecordingEvents::record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  // Notified after the lock is released, so woken waiters can take the mutex at once.
  m_cv.notify_all();
}

std::vector<std::string> RecordingEvents::lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::vector<std::string> RecordingEvents::lines_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

std::string RecordingEvents::wait_line(const std::string& prefix, int timeout_ms) {
  std::string found;
  wait(
      [&] {
        std::vector<std::string> hits = lines_starting(prefix);
        if (!hits.empty()) found = hits.front();
        return !hits.empty();
      },
      timeout_ms);
  return found;
}

bool RecordingEvents::wait(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The count is taken before done() runs, so a line recorded between that check and the wait
    // changes the size and ends the wait at once.
    size_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      seen = m_lines.size();
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_until(lock, end, [&] { return m_lines.size() != seen; })) {
      // done() takes m_mutex itself through lines(), so the lock must be dropped before the final
      // check.
      lock.unlock();
      return done();
    }
  }
}

void RecordingEvents::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The stored chat reply is kept.
  m_lines.clear();
}

}  // namespace skypeleg
