#ifndef VELMORA_SKYPEEVENTS_H
#define VELMORA_SKYPEEVENTS_H

#include "SkypeApi/GatewayEvents.h"

class CallControl;

// The gateway's receiver of every account session's events: the call
// events go to call control, a logout to the login thread.
class GatewaySkypeEvents : public GatewayEvents {
public:
  explicit GatewaySkypeEvents(CallControl& calls) : d_calls(calls) {}

  void SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                      SkypeConversationActions& actions) override;
  void SkypeOnVoiceStatus(S_Skype* sk, const std::string& identity, SkypeVoiceStatus s) override;
  void SkypeOnDebugInfo(S_Skype* sk, const std::string& identity, const std::string& call_member_id) override;
  void SkypeOnIncomingDTMF(S_Skype* sk, const std::string& identity, int value) override;
  void skypeAccountLogin() override;

private:
  CallControl& d_calls;
};

#endif
