#ifndef SKYPEAPI_GATEWAYEVENTS_H
#define SKYPEAPI_GATEWAYEVENTS_H

// What an account's session object hands on to the gateway core. The
// session holds this interface, not the gateway, so the Skype API layer
// never depends on the gateway library; and everything crosses as plain
// values, read from the runtime's objects by the Skype layer, so call
// control never touches a Skype object.
//
// Every callback runs on one of the session's processor threads, several at
// once, and never with the channel-table lock held.

#include <string>

#include "Velmora/call/SkypeCallEvents.h"

struct S_Skype;

class GatewayEvents {
public:
  virtual ~GatewayEvents() = default;
  // List change of account `sk` (CSkype::OnConversationListChange). livestatus tells which
  // (Starting: a call the gateway placed starts; RingingForMe: an incoming call); identity and
  // participants (identity + call-member id each) are read only for those two.
  virtual void SkypeOnConversationListChange(S_Skype* sk, const SkypeConversation& c) = 0;
  // CConversation::OnChange while the conversation's LOCAL_LIVESTATUS is RINGING_FOR_ME or
  // IM_LIVE (other values: nothing forwarded); identity and participants read.
  virtual void SkypeOnConversationChange(S_Skype* sk, const SkypeConversation& c) = 0;
  // CSkype::OnMessage for messages of type POSTED_TEXT, STARTED_LIVESESSION and
  // ENDED_LIVESESSION (others are not forwarded): type name, AUTHOR, BODY_XML, the
  // conversation's identity and (for ENDED_LIVESESSION) its participants; `actions` posts a
  // text into the conversation or leaves and deletes it.
  virtual void SkypeOnmessage(S_Skype* sk, const SkypeMessage& m, const SkypeConversation& c,
                              SkypeConversationActions& actions) = 0;
  // CParticipant::OnChange(VOICE_STATUS) with the participant's IDENTITY.
  virtual void SkypeOnVoiceStatus(S_Skype* sk, const std::string& identity, SkypeVoiceStatus s) = 0;
  // CParticipant::OnChange(DEBUGINFO) when it carries a call-member id.
  virtual void SkypeOnDebugInfo(S_Skype* sk, const std::string& identity,
                                const std::string& call_member_id) = 0;
  // CParticipant::OnIncomingDTMF: value 0-9, 10 '*', 11 '#'.
  virtual void SkypeOnIncomingDTMF(S_Skype* sk, const std::string& identity, int value) = 0;
  // An account reported that it was logged out: log the accounts in again.
  virtual void skypeAccountLogin() = 0;
};

#endif
