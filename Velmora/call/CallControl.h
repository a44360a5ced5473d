#ifndef VELMORA_CALL_CALLCONTROL_H
#define VELMORA_CALL_CALLCONTROL_H

// Call control: the logic that pairs a SIP leg with a Skype leg on one
// channel record. It reaches the SIP leg, the Skype call commands and the
// channel's RTP endpoints only through SipLeg, SkypeLeg and CallMedia, and
// learns of both legs' events as plain values (SipEvent, SkypeConversation,
// ...), so every handler runs in tests with recording fakes.
//
// Where the handlers live:
//   SipOriginated.cpp    an INVITE becomes a call (ProcNewInvite)
//   AccountChoice.cpp    which Skype account carries it (a pure function)
//   SkypeOriginated.cpp  a Skype call to one of the accounts, the chat reply
//   SipProgress.cpp      SIP answers and requests during a call
//   SkypeProgress.cpp    conversation, participant and message events
//   EndCall.cpp          endcall, the one way every call ends
//
// A channel's `status` (the CHAN_* names of the registry) moves so:
//
//   from        event                                                       to
//   idle        INVITE, no direct dial: 180 and 200 sent, number collected  COLLECTING
//   idle        INVITE, direct dial: Skype call being placed                DIRECTDIAL
//   DIRECTDIAL  Skype call placed ("C" "n" succeeded)                       PLACED, then EARLY with 183
//   idle        Skype call, direct dial: INVITE sent                        PLACED
//   idle        Skype call, no direct dial: answered                        COLLECTING
//   COLLECTING  number complete: Skype call placed or INVITE sent           PLACED
//   PLACED      SIP 180 (call from Skype)                                   ALERTING
//   PLACED      Skype VOICE_CONNECTING (call from SIP)                      ALERTING
//   PLACED      Skype conversation STARTING with its voice channel known    ALERTING
//   above idle  Skype voice status RINGING or EARLY_MEDIA                   EARLY
//   any         SIP 200 to the gateway's INVITE (call from Skype)           CONNECTED
//   PLACED..EARLY  Skype call live (call from SIP), or the voice host's
//               first recording: 200 sent                                   CONNECTED
//   any but COLLECTING  BYE on a call from SIP                              BYE, then idle
//   any         endcall                                                     idle
//
// Every handler takes the channel-table lock for its search and changes; an
// operation that must be called with it held takes `const ChannelTableLock&`.

#include <map>
#include <string>
#include <vector>

#include "Velmora/call/AccountChoice.h"
#include "Velmora/call/CallMedia.h"
#include "Velmora/call/SipEvent.h"
#include "Velmora/call/SipLeg.h"
#include "Velmora/call/SkypeCallEvents.h"
#include "Velmora/call/SkypeLeg.h"
#include "Velmora/registry/ChannelTableLock.h"
#include "Velmora/registry/Registry.h"

class CallControl {
public:
  CallControl(SipLeg& sip, SkypeLeg& skype, CallMedia& media);

  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  SipLeg& sip() { return d_sip; }
  SkypeLeg& skype() { return d_skype; }
  CallMedia& media() { return d_media; }

  // --- The end of a call (EndCall.cpp).
  // Closes the record's call with `result`: stamps `end`, settles a
  // connected call's talk time on its Skype account, queues the call
  // record, frees the channel number, resets the record to idle, queues its
  // state and stops its RTP endpoints.
  void endcall(const ChannelTableLock& lock, S_User& user, int result);

  // --- A call that arrives on SIP (SipOriginated.cpp): EXOSIP_CALL_INVITE.
  void ProcNewInvite(const SipEvent& event);

  // --- The SIP leg during a call (SipProgress.cpp).
  void ProcRinging(const SipEvent& event);      // 180 to the gateway's INVITE
  void ProcAnswer(const SipEvent& event);       // 200 to the gateway's INVITE
  void ProcRequestFail(const SipEvent& event);  // 4xx to it
  void ProcFail(const SipEvent& event);         // 5xx and 6xx to it
  void ProcRedirect(const SipEvent& event);     // 3xx to it
  void ProcCancel(const SipEvent& event);       // the caller cancelled its INVITE
  void ProcMessage(const SipEvent& event);      // MESSAGE, INFO and other requests
  void ProcBye(const SipEvent& event);          // the dialog was closed or released
  void ProcMessageOK(const SipEvent& event);    // an answer to a MESSAGE of ours

  // --- A call that arrives on Skype, and chat (SkypeOriginated.cpp).
  // A list change of `account`'s conversation: an incoming call rings for
  // it, or a call the gateway placed starts.
  void SkypeOnConversationListChange(S_Skype& account, const SkypeConversation& conversation);
  // A conversation's live status changed to RINGING_FOR_ME or IM_LIVE; the
  // account is found from the participants.
  void SkypeOnConversationChange(const SkypeConversation& conversation);
  // POSTED_TEXT, STARTED_LIVESESSION and ENDED_LIVESESSION.
  void SkypeOnmessage(S_Skype& account, const SkypeMessage& message, const SkypeConversation& conversation,
                      SkypeConversationActions& actions);

  // --- The Skype leg's participants during a call (SkypeProgress.cpp).
  // `account` raised the event; only its own calls are looked at.
  void SkypeOnVoiceStatus(S_Skype& account, const std::string& identity, SkypeVoiceStatus status);
  void SkypeOnDebugInfo(S_Skype& account, const std::string& identity, const std::string& call_member_id);
  void SkypeOnIncomingDTMF(S_Skype& account, const std::string& identity, int value);

  // The number a SIP caller keyed is complete: its Skype call is placed.
  // When that fails, or places nothing, both legs end with result 3 and
  // false is returned.
  bool PlaceCollectedNumber(const ChannelTableLock& lock, S_User& user);

  // The text that the chat reply posts.
  static const char* const kChatReply;

private:
  // SkypeOriginated.cpp
  void IncomingSkypeCall(S_Skype& account, const std::string& caller, const std::string& call_member_id,
                         unsigned conversation);
  void RefuseSkypeCall(const ChannelTableLock& lock, S_Skype& account, unsigned conversation);
  // SkypeProgress.cpp
  void ConversationStarting(S_Skype& account, const SkypeConversation& conversation);
  void ConversationLive(S_Skype& account, const SkypeConversation& conversation, const std::string& call_member_id);
  void LiveSessionStarted(S_Skype& account, const SkypeConversation& conversation);
  void LiveSessionEnded(S_Skype& account, const SkypeConversation& conversation);
  // The extension a Skype caller keyed in is complete: call it on SIP.
  void CallExtension(const ChannelTableLock& lock, S_User& user);
  // SipOriginated.cpp
  void PlaceDirectDial(const ChannelTableLock& lock, S_User& user, S_Skype* selected);

  SipLeg& d_sip;
  SkypeLeg& d_skype;
  CallMedia& d_media;
  AccountTurns d_turns;  // touched by ProcNewInvite only, on the SIP event thread
  // Per account: caller identity -> when that caller's last call was taken.
  // Guarded by the channel-table lock.
  std::map<const S_Skype*, std::map<std::string, time_t>> d_lastskypecaller;
};

// The text a Skype event names a record's call by: the Skype party, with
// the country prefix for a number dialled from SIP.
std::string skype_target(const S_User& user);

// Takes the voice channel the voice host opened for call member `id` before
// a record claimed it, out of the account's hand-over table; -1 when there
// is none. Takes the table's own lock: never call it with the channel table
// locked.
int take_parked_voice_channel(S_Skype& account, const std::string& call_member_id);
// Gives a record such a voice channel (its audio starts from the beginning).
void give_voice_channel(S_User& user, int voice_channel);

// The result a call ends with in its present state: 3 (failed) before the
// called side is alerted, 1 (no answer) while it is alerted or rings, 0
// (connected) once both legs are up, 3 in any other state; and 3 for a
// record that carries no call when `idle_fails` is set.
int result_by_state(const S_User& user, bool idle_fails = true);

// Empties the per-call fields of a record and makes it idle (status 1): what
// is left of a call once it has been recorded, or of a stale one that is
// reclaimed. Does not free the channel number.
void reset_call(const ChannelTableLock& lock, S_User& user);

#endif
