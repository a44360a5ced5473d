#ifndef TESTS_SYSTEM_SKYPELEG_RECORDINGEVENTS_H
#define TESTS_SYSTEM_SKYPELEG_RECORDINGEVENTS_H

// The gateway side of the Skype events, recorded: every GatewayEvents call
// becomes one line of text, in the order the session delivered them, e.g.
//   "list 12 RingingForMe bob [alice:7 bob:7]"
//   "voice +5551234 Ringing"      "debug alice 7"      "dtmf bob 11"
//   "message ENDED_LIVESESSION by bob in bob [alice:7 bob:7]"
// Tests wait for lines with a deadline.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SkypeApi/GatewayEvents.h"

namespace skypeleg {

std::string text_of(SkypeLiveStatus s);
std::string text_of(SkypeVoiceStatus s);
std::string text_of(const SkypeConversation& c, bool with_participants);

class RecordingEvents : public GatewayEvents {
public:
  void SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                      SkypeConversationActions& actions) override;
  void SkypeOnVoiceStatus(S_Skype* sk, const std::string& identity, SkypeVoiceStatus s) override;
  void SkypeOnDebugInfo(S_Skype* sk, const std::string& identity, const std::string& call_member_id) override;
  void SkypeOnIncomingDTMF(S_Skype* sk, const std::string& identity, int value) override;
  void skypeAccountLogin() override {}

  // Text to post back into a conversation a POSTED_TEXT came from (none when empty).
  void reply_to_chat(const std::string& text);

  std::vector<std::string> lines();
  // The lines that start with `prefix`, in order.
  std::vector<std::string> lines_starting(const std::string& prefix);
  // Waits until a line starts with `prefix`; returns it ("" on time-out).
  std::string wait_line(const std::string& prefix, int timeout_ms = 10000);
  // Waits until `done` holds (checked whenever a line is recorded).
  bool wait(const std::function<bool()>& done, int timeout_ms = 10000);
  void clear();

private:
  void record(const std::string& line);

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
  std::string m_reply;
};

}  // namespace skypeleg

#endif
