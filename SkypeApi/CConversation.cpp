/*
 * Proxies for conversations and their participants. A conversation proxy holds fetched references
 * to all of its participants, so their property changes and events reach the participant proxies.
 * It passes its ringing-for-me and live states on to the gateway. A participant proxy sends its
 * voice status, the call-member id from its debug information and incoming DTMF to the gateway,
 * and keeps its video reference under its own mutex. Both proxy types find their session by
 * casting the object model's root, and each step is skipped when that session or its gateway is
 * missing.
 */
#include "SkypeApi/CConversation.h"

#include "SkypeApi/CSkype.h"
#include "SkypeApi/EventValues.h"
#include "SkypeApi/GatewayEvents.h"
#include "Velmora/registry/CallMemberId.h"
#include "Velmora/registry/Trace.h"

namespace {

// The session a proxy belongs to (the factory of a CSkype makes every proxy).
CSkype* session_of(SEObject& object) { return dynamic_cast<CSkype*>(object.getRoot()); }

}  // namespace

// Participants are fetched as soon as the proxy exists, so events of a conversation's participants
// can reach their proxies from the start.
CConversation::CConversation(unsigned oid, SERootObject* root) : Conversation(oid, root) { refresh_participants(); }

CConversation::~CConversation() {}

ParticipantRefs CConversation::refresh_participants() {
  ParticipantRefs participants;
  // A failed request returns empty and leaves m_participants as it was.
  if (!GetParticipants(participants, Conversation::ALL)) return ParticipantRefs();
  Sid::fetch(participants);
  ParticipantRefs previous;
  {
    std::lock_guard<std::mutex> lock(m_participants_mutex);
    // The old list is copied out under the lock, so its references are dropped when `previous`
    // goes out of scope, after the lock is released.
    previous = m_participants;
    m_participants = participants;
  }
  // `previous` lets go of the proxies that left, outside the lock.
  return participants;
}

void CConversation::OnParticipantListChange() { refresh_participants(); }

void CConversation::OnChange(int) {
  Conversation::LOCAL_LIVESTATUS status{};
  if (!GetPropLocalLivestatus(status)) return;
  SkypeLiveStatus live = live_status_of(status);
  // The changed property is ignored. Only these two live states are forwarded; any other state, or
  // a failed read, sends nothing.
  if (live != SkypeLiveStatus::RingingForMe && live != SkypeLiveStatus::ImLive) return;
  CSkype* session = session_of(*this);
  if (!session || !session->gateway()) return;
  SkypeConversation values = read_conversation(*this, live, true);
  GW_TRACE("CONVERSATION %u %s livestatus %u\n\n", values.oid, values.identity.c_str(), static_cast<unsigned>(status));
  session->gateway()->SkypeOnConversationChange(session->account_record(), values);
}

CParticipant::CParticipant(unsigned oid, SERootObject* root) : Participant(oid, root) {}

CParticipant::~CParticipant() {}

void CParticipant::OnChange(int prop) {
  CSkype* session = session_of(*this);
  // The gateway may be null. The voice and debug cases test it before forwarding; the video case
  // does not use it.
  GatewayEvents* gateway = session ? session->gateway() : nullptr;
  switch (prop) {
  case P_VOICE_STATUS: {
    Participant::VOICE_STATUS status{};
    if (!GetPropVoiceStatus(status) || !gateway) return;
    std::string identity = identity_of(*this);
    GW_TRACE("PARTICIPANT %s voice status %u\n\n", identity.c_str(), static_cast<unsigned>(status));
    gateway->SkypeOnVoiceStatus(session->account_record(), identity, voice_status_of(status));
    return;
  }
  case P_DEBUGINFO: {
    SEString debuginfo;
    if (!GetPropDebuginfo(debuginfo) || !gateway) return;
    std::string call_member_id = call_member_id_text(debuginfo.data());
    // An empty id means the debug information held no call-member id, so nothing is reported.
    if (call_member_id.empty()) return;
    std::string identity = identity_of(*this);
    GW_TRACE("PARTICIPANT %s call member %s\n\n", identity.c_str(), call_member_id.c_str());
    gateway->SkypeOnDebugInfo(session->account_record(), identity, call_member_id);
    return;
  }
  case P_VIDEO_STATUS: {
    Participant::VIDEO_STATUS status{};
    // Only VIDEO_AVAILABLE stores a video. Any other status leaves m_video as it was last set.
    if (!GetPropVideoStatus(status) || status != Participant::VIDEO_AVAILABLE) return;
    VideoRef video;
    if (!GetVideo(video)) return;
    video.fetch();  // the proxy, so that the video's changes reach it
    std::lock_guard<std::mutex> lock(m_video_mutex);
    m_video = video;
    return;
  }
  default:
    return;
  }
}

void CParticipant::OnIncomingDTMF(const Participant::DTMF& dtmf) {
  CSkype* session = session_of(*this);
  if (!session || !session->gateway()) return;
  std::string identity = identity_of(*this);
  GW_TRACE("PARTICIPANT %s dtmf %u\n\n", identity.c_str(), static_cast<unsigned>(dtmf));
  // The DTMF value goes to the gateway as a plain int.
  session->gateway()->SkypeOnIncomingDTMF(session->account_record(), identity, static_cast<int>(dtmf));
}

VideoRef CParticipant::video() {
  std::lock_guard<std::mutex> lock(m_video_mutex);
  return m_video;
}
