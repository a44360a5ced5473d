#ifndef SKYPEAPI_EVENTVALUES_H
#define SKYPEAPI_EVENTVALUES_H

// The plain values the gateway learns of a Skype call, read from the
// runtime's objects: the runtime's enumerations mapped onto call control's
// names, a participant's identity and call-member id, a conversation's
// identity and participants, a message's type, author and body.

#include <string>

#include "ClientRuntime/api/generated/SkypeApi.h"
#include "Velmora/call/SkypeCallEvents.h"

class CConversation;

SkypeLiveStatus live_status_of(Conversation::LOCAL_LIVESTATUS status);
SkypeVoiceStatus voice_status_of(Participant::VOICE_STATUS status);

// IDENTITY of the participant; "" when it cannot be read.
std::string identity_of(Participant& participant);
// IDENTITY and the call-member id of its DEBUGINFO.
SkypeParticipant read_participant(Participant& participant);

// The conversation's object id and IDENTITY, its LOCAL_LIVESTATUS as given,
// and, with `with_participants`, all its participants (asked for again).
SkypeConversation read_conversation(CConversation& conversation, SkypeLiveStatus livestatus, bool with_participants);

// TYPE (its enumerator name), AUTHOR and BODY_XML. False when the type
// cannot be read.
bool read_message(Message& message, SkypeMessage& out);

// What call control may do to the conversation of a message.
class ConversationActions : public SkypeConversationActions {
public:
  explicit ConversationActions(const ConversationRef& conversation) : d_conversation(conversation) {}
  void PostText(const std::string& text) override;
  void LeaveAndDelete() override;

private:
  ConversationRef d_conversation;
};

#endif
