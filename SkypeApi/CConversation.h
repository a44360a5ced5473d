#ifndef SKYPEAPI_CCONVERSATION_H
#define SKYPEAPI_CCONVERSATION_H

#include <mutex>

#include "ClientRuntime/api/generated/SkypeApi.h"

// The gateway's proxy of a conversation: keeps its participants fetched, so
// that their events and property changes reach their proxies, and hands the
// conversation's ringing and live states on to the gateway.
class CConversation : public Conversation {
public:
  typedef ConversationRef Ref;
  CConversation(unsigned oid, SERootObject* root);
  ~CConversation() override;

  // LOCAL_LIVESTATUS RINGING_FOR_ME or IM_LIVE, whatever property changed:
  // the gateway's SkypeOnConversationChange with identity and participants.
  void OnChange(int prop) override;
  void OnParticipantListChange() override;

  // Asks the runtime for all participants again, fetches their proxies and
  // keeps them in m_participants; returns them (empty when the request failed).
  ParticipantRefs refresh_participants();

private:
  std::mutex m_participants_mutex;  // guards m_participants: several processor threads refresh it
  ParticipantRefs m_participants;   // the participants as last fetched
};

// The gateway's proxy of a call participant: its voice status, debug
// information (the call-member id) and DTMF go to the gateway.
class CParticipant : public Participant {
public:
  typedef ParticipantRef Ref;
  CParticipant(unsigned oid, SERootObject* root);
  ~CParticipant() override;

  void OnChange(int prop) override;
  void OnIncomingDTMF(const Participant::DTMF& dtmf) override;

  VideoRef video();

private:
  std::mutex m_video_mutex;
  VideoRef m_video;  // null until the participant's video becomes available
};

#endif
