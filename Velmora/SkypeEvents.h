#ifndef VELMORA_SKYPEEVENTS_H
#define VELMORA_SKYPEEVENTS_H

#include "SkypeApi/GatewayEvents.h"

// The gateway's receiver of every account session's events. Call control
// takes the call events from here; until then they are traced.
class GatewaySkypeEvents : public GatewayEvents {
public:
  void SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) override;
  void SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                      SkypeConversationActions& actions) override;
  void SkypeOnVoiceStatus(S_Skype* sk, const std::string& identity, SkypeVoiceStatus s) override;
  void SkypeOnDebugInfo(S_Skype* sk, const std::string& identity, const std::string& call_member_id) override;
  void SkypeOnIncomingDTMF(S_Skype* sk, const std::string& identity, int value) override;
  void skypeAccountLogin() override;
};

// The one receiver, for the life of the process.
GatewaySkypeEvents& gateway_skype_events();

#endif
