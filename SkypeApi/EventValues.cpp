/*
 * Reads the runtime's conversation, participant and message objects into plain values and maps the
 * runtime's enumerations onto call control's. read_conversation builds on read_participant, which
 * builds on identity_of. A property that cannot be read leaves its field empty instead of failing;
 * only a message's type makes read_message return false. ConversationActions keeps just a
 * reference and fetches the proxy at each action, so when no proxy can be fetched the action does
 * nothing beyond a trace.
 */
#include "SkypeApi/EventValues.h"

#include "SkypeApi/CConversation.h"
#include "Velmora/registry/CallMemberId.h"
#include "Velmora/registry/Trace.h"

SkypeLiveStatus live_status_of(Conversation::LOCAL_LIVESTATUS status) {
  switch (status) {
  case Conversation::STARTING:
    return SkypeLiveStatus::Starting;
  case Conversation::RINGING_FOR_ME:
    return SkypeLiveStatus::RingingForMe;
  case Conversation::IM_LIVE:
    return SkypeLiveStatus::ImLive;
  // Every other live status collapses to Other, so callers can tell only these three apart.
  default:
    return SkypeLiveStatus::Other;
  }
}

SkypeVoiceStatus voice_status_of(Participant::VOICE_STATUS status) {
  switch (status) {
  case Participant::VOICE_CONNECTING:
    return SkypeVoiceStatus::Connecting;
  case Participant::RINGING:
    return SkypeVoiceStatus::Ringing;
  case Participant::EARLY_MEDIA:
    return SkypeVoiceStatus::EarlyMedia;
  case Participant::VOICE_STOPPED:
    return SkypeVoiceStatus::Stopped;
  default:
    return SkypeVoiceStatus::Other;
  }
}

std::string identity_of(Participant& participant) {
  SEString identity;
  if (!participant.GetPropIdentity(identity)) return std::string();
  return identity.data();
}

SkypeParticipant read_participant(Participant& participant) {
  SkypeParticipant out;
  out.identity = identity_of(participant);
  SEString debuginfo;
  // The call-member id stays empty when DEBUGINFO cannot be read; otherwise it is whatever
  // call_member_id_text yields for the debug text.
  if (participant.GetPropDebuginfo(debuginfo)) out.call_member_id = call_member_id_text(debuginfo.data());
  return out;
}

SkypeConversation read_conversation(CConversation& conversation, SkypeLiveStatus livestatus, bool with_participants) {
  SkypeConversation out;
  out.oid = conversation.getOID();
  out.livestatus = livestatus;
  SEString identity;
  if (conversation.GetPropIdentity(identity)) out.identity = identity.data();
  if (!with_participants) return out;
  ParticipantRefs participants = conversation.refresh_participants();
  for (size_t i = 0; i < participants.size(); ++i) {
    Participant* proxy = participants[i].fetch();
    // A participant whose proxy cannot be fetched is skipped, so the list may be shorter than the
    // refs.
    if (proxy) out.participants.push_back(read_participant(*proxy));
  }
  return out;
}

bool read_message(Message& message, SkypeMessage& out) {
  Message::TYPE type{};
  if (!message.GetPropType(type)) return false;
  out.type = SEPMap(MESSAGE_TYPE_MAP).map(static_cast<int>(type)).data();
  SEString author;
  SEString body;
  if (message.GetPropAuthor(author)) out.author = author.data();
  if (message.GetPropBodyXml(body)) out.body = body.data();
  return true;
}

void ConversationActions::PostText(const std::string& text) {
  Conversation* proxy = d_conversation.fetch();
  MessageRef posted;
  if (!proxy || !proxy->PostText(SEString(text.c_str()), posted, false))
    GW_TRACE("cannot post into conversation %u\n\n", d_conversation.get_oid());
}

void ConversationActions::LeaveAndDelete() {
  Conversation* proxy = d_conversation.fetch();
  if (!proxy) return;
  proxy->LeaveLiveSession(false);
  proxy->Delete();
}
