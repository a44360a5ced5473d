// Conversations and calls: an outgoing call rung by the gateway goes
// through VOICE_CONNECTING and RINGING to the remote party's behaviour; an
// incoming call rings for the account until the gateway joins it; either
// side may end it.

#include <cctype>

#include "Simulator/ApiFields.h"
#include "Simulator/ApiIds.h"
#include "Simulator/Model.h"

namespace velsim {

using namespace api;

namespace {

// DTMF values of keyed digits (0-9, '*', '#'); false at the first other character.
bool dtmf_values(const std::string& digits, std::vector<uint32_t>& values) {
  // Keeps conversations, participants, messages and calls, and drives each call's life.
  // start_outgoing or incoming_call creates a Call, and begin_call orders its events against the
  // voice channel as the party's channel setting asks. Later steps run from m_sched; each takes
  // m_mutex, finds the call again by id through live_call and drops out if the call's epoch has
  // changed. Answering and ending bump the epoch, voiding steps scheduled before. State changes
  // reach the client as property changes, list changes or message events. Control methods lock
  // m_mutex themselves and answer with OK or ERR text.
  for (char d : digits) {
    // Each character adds one value, e.g. "12#" gives 1, 2 and DTMF_POUND; on a bad character the
    // values before it stay in the vector.
    if (d >= '0' && d <= '9')
      values.push_back(static_cast<uint32_t>(d - '0'));
    else if (d == '*')
      values.push_back(DTMF_STAR);
    else if (d == '#')
      values.push_back(DTMF_POUND);
    else
      return false;
  }
  return true;
}

bool is_number(const std::string& s) {
  // A '+' is allowed only as the first character, so "+4420" passes and "44+20" fails. Used to
  // choose the PSTN rejection reason.
  if (s.empty()) return false;
  for (size_t n = 0; n < s.size(); ++n)
    if (!isdigit(static_cast<unsigned char>(s[n])) && !(n == 0 && s[n] == '+')) return false;
  return true;
}

}  // namespace

// Reuses a listed conversation first asked for under the same identity, compared
// case-insensitively. A deleted conversation is unlisted and never reused, so asking again creates
// a new object.
ConversationObj& Model::conversation_for(const std::string& identity, const std::string& reported) {
  for (auto& [oid, c] : m_convs)
    if (c.listed && lower(c.asked) == lower(identity)) return c;
  ConversationObj c;
  // Conversations, participants and messages all take their ids from the one counter m_next_oid.
  c.oid = m_next_oid++;
  c.asked = identity;
  // identity is what the client is told (the party's identity_as when given); asked keeps the
  // requested name for matching.
  c.identity = reported.empty() ? identity : reported;
  c.created = now();
  c.livestatus = live::NONE;
  uint32_t oid = c.oid;
  m_convs.emplace(oid, std::move(c));
  ConversationObj& stored = m_convs.at(oid);
  // The account's own participant goes first and the other party second; calls, Ring and
  // GET_PARTICIPANTS rely on that order.
  stored.parts.push_back(new_participant(oid, m_name));
  stored.parts.push_back(new_participant(oid, identity));
  m_log.printf("CONV", "#%u created for %s (IDENTITY %s), participants #%u (own) #%u", oid, identity.c_str(),
               stored.identity.c_str(), stored.parts[0], stored.parts[1]);
  return stored;
}

uint32_t Model::new_participant(uint32_t conv, const std::string& identity) {
  ParticipantObj p;
  p.oid = m_next_oid++;
  p.conv = conv;
  p.identity = identity;
  // New participants start AVAILABLE, with no change report.
  p.voice = voice::AVAILABLE;
  uint32_t oid = p.oid;
  m_parts.emplace(oid, std::move(p));
  return oid;
}

uint32_t Model::post_message(uint32_t conv, uint32_t type, const std::string& author, const std::string& body,
                             uint32_t leavereason) {
  MessageObj m;
  m.oid = m_next_oid++;
  m.conv = conv;
  m.type = type;
  m.author = author;
  m.body = body;
  m.timestamp = now();
  m.leavereason = leavereason;
  uint32_t oid = m.oid;
  // Only stored here; callers send message_event themselves.
  m_msgs.emplace(oid, std::move(m));
  return oid;
}

void Model::set_voice(uint32_t participant, uint32_t s) {
  auto it = m_parts.find(participant);
  // Unknown participants and unchanged values are skipped, so setting the same voice status twice
  // reports it once.
  if (it == m_parts.end() || it->second.voice == s) return;
  it->second.voice = s;
  change(mod::PARTICIPANT, participant, prop::PART_VOICE_STATUS);
}

void Model::set_livestatus(ConversationObj& c, uint32_t s) {
  if (c.livestatus == s) return;
  c.livestatus = s;
  change(mod::CONVERSATION, c.oid, prop::CONV_LOCAL_LIVESTATUS);
}

void Model::list_change(uint32_t conv, bool added, uint32_t type) {
  api::ListChangeEvent e;
  e.conversation = conv;
  e.type = type;
  e.added = added;
  // Only LIVE shows as LIVE in the log text; every other type shows as ALL.
  event(mod::SKYPE, event::ON_CONVERSATION_LIST_CHANGE, &e, api::D_EV_LIST_CHANGE,
        "OnConversationListChange conv=#" + std::to_string(conv) + " type=" + (type == list::LIVE ? "LIVE" : "ALL") +
            " added=" + (added ? "T" : "F"));
}

Call* Model::live_call(uint32_t id) {
  auto it = m_calls.find(id);
  // Ended calls stay in m_calls but count as absent here, so scheduled steps and control methods
  // treat them as gone.
  if (it == m_calls.end() || it->second.state == CallState::Ended) return nullptr;
  return &it->second;
}

namespace {

std::string debuginfo(uint32_t cmid, const std::string& codec_hint) {
  return "CallMember ObjID: " + std::to_string(cmid) + "\nMedia: " + codec_hint + "\n";
}

}  // namespace

void Model::send_debuginfo(const Call& call) {
  const ConversationObj& c = m_convs.at(call.conv);
  // Every participant of the conversation gets the same text naming the call's cmid, and its last
  // leave reason is cleared without a LAST_LEAVEREASON report.
  for (uint32_t part : c.parts) {
    m_parts.at(part).debuginfo = debuginfo(call.cmid, "voice");
    m_parts.at(part).leavereason = 0;
    change(mod::PARTICIPANT, part, prop::PART_DEBUGINFO);
  }
}

void Model::open_channel(Call& call, bool send_now, void (Model::*then)(Call&)) {
  // Marked open at once, so the With timer and after_answer don't open the channel a second time.
  call.channel_open = true;
  const uint32_t id = call.id;
  const bool again = call.party.debuginfo_again;
  // The channel delay applies only when there is a follow-up step; a DEBUGINFO repeat alone is
  // scheduled with no delay.
  const int delay = then ? call.party.channel_delay_ms : 0;
  m_log.printf("CALL", "%u voice channel asked for (%s)", id,
               call.party.channel == ChannelTime::Before      ? "before the call's events"
               : call.party.channel == ChannelTime::With      ? "with the call's events"
                                                              : "after the answer");
  m_voice.open(id, call.cmid, call.conv, call.voice, send_now, [this, id, then, again, delay](bool) {
    // The callback's argument is ignored. With neither a step nor a repeat, nothing is scheduled.
    if (!then && !again) return;
    // On the voice thread: the model's work goes to its own thread.
    m_sched.after(delay, [this, id, then, again] {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The call may have ended while the channel was being made.
      Call* c = live_call(id);
      if (!c) return;
      // The call's event step runs first, then the own participant's DEBUGINFO is reported again.
      if (then) (this->*then)(*c);
      if (again) {
        m_log.printf("CALL", "%u DEBUGINFO of the account's participant again, after CreateChannel", id);
        change(mod::PARTICIPANT, c->own, prop::PART_DEBUGINFO);
      }
    });
  });
}

void Model::start_outgoing(ConversationObj& c, uint32_t remote) {
  Call call;
  call.id = m_next_call++;
  call.incoming = false;
  call.conv = c.oid;
  call.own = c.parts[0];
  call.remote = remote;
  call.peer = m_parts.at(remote).identity;
  call.cmid = m_next_cmid++;
  call.party = m_settings.party_for(call.peer);
  call.voice = {call.party.tone_hz, call.party.audio_file, call.party.packet_ms, call.party.echo, call.party.analysis};
  call.state = CallState::Connecting;
  uint32_t id = call.id;
  // c.call marks the conversation busy until end_call resets it.
  Call& stored = m_calls.emplace(id, call).first->second;
  c.call = id;
  m_log.printf("CALL", "%u outgoing to %s conv=#%u cmid=%u behaviour=%s tone=%d", id, call.peer.c_str(), c.oid,
               call.cmid, answer_name(call.party.answer), call.voice.tone_hz);
  begin_call(stored, false, &Model::outgoing_events);
}

void Model::begin_call(Call& call, bool send_now, void (Model::*events)(Call&)) {
  const uint32_t id = call.id;
  switch (call.party.channel) {
    // Before: the channel comes first, and the events run once the voice side reports it made,
    // after channel_delay_ms more.
    case ChannelTime::Before:
      open_channel(call, send_now, events);
      return;
    // With: events now, channel after channel_delay_ms unless something opened it meanwhile. With
    // 200 ms, the events go at 0 and the channel at 200.
    case ChannelTime::With:
      (this->*events)(call);
      m_sched.after(call.party.channel_delay_ms, [this, id, send_now] {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call* c = live_call(id);
        if (c && !c->channel_open) open_channel(*c, send_now);
      });
      return;
    case ChannelTime::AfterAnswer:
      (this->*events)(call);  // the answer opens it
      return;
  }
}

void Model::outgoing_events(Call& call) {
  // The client sees DEBUGINFO, livestatus STARTING, the live-list addition and remote CONNECTING
  // in that order; the ring step follows ring_delay_ms later.
  send_debuginfo(call);
  set_livestatus(m_convs.at(call.conv), live::STARTING);
  list_change(call.conv, true);
  set_voice(call.remote, voice::CONNECTING);
  after(call.party.ring_delay_ms, call.id, &Model::outgoing_ringing);
}

void Model::outgoing_ringing(uint32_t id, uint32_t epoch) {
  Call* call = live_call(id);
  // Drops out if the call has ended, was answered (epoch bumped) or is no longer connecting.
  if (!call || call->epoch != epoch || call->state != CallState::Connecting) return;
  const Party& party = call->party;
  // Busy ends the call without ringing; leave_reason lets the party's own leave reason replace
  // LIVE_BUSY.
  if (party.answer == Answer::Busy) {
    end_call(*call, leave_reason(*call, leave::LIVE_BUSY), true, "remote party busy");
    return;
  }
  call->state = CallState::Ringing;
  set_voice(call->remote, voice::RINGING);
  m_log.printf("CALL", "%u ringing", id);
  // Each behaviour schedules its outcome from now, and Manual waits for remote_answer or
  // remote_end. For Early, the answer comes ring_delay_ms + early_media_ms + answer_delay_ms after
  // the events, e.g. 1000 + 2000 + 500 = 3500 ms.
  switch (party.answer) {
    case Answer::Answer:
      m_sched.after(party.answer_delay_ms, [this, id, epoch] {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call* c = live_call(id);
        if (c && c->epoch == epoch) answer_outgoing(*c);
      });
      break;
    case Answer::Early:
    case Answer::EarlyFail:
      after(party.early_media_ms, id, &Model::outgoing_early);
      break;
    case Answer::Reject:
      m_sched.after(party.answer_delay_ms, [this, id, epoch] {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call* c = live_call(id);
        // A rejected call to a number leaves with LIVE_PSTN_CALL_REJECTED, any other with
        // LIVE_MANUAL.
        if (c && c->epoch == epoch)
          end_call(*c, leave_reason(*c, is_number(c->peer) ? leave::LIVE_PSTN_CALL_REJECTED : leave::LIVE_MANUAL),
                   true, "remote party rejected");
      });
      break;
    case Answer::NoAnswer:
      m_sched.after(party.noanswer_ms, [this, id, epoch] {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call* c = live_call(id);
        if (c && c->epoch == epoch) end_call(*c, leave_reason(*c, leave::LIVE_NO_ANSWER), true, "no answer");
      });
      break;
    case Answer::Busy:
    case Answer::Manual:
      break;
  }
}

void Model::outgoing_early(uint32_t id, uint32_t epoch) {
  Call* call = live_call(id);
  // Only a ringing call moves to early media.
  if (!call || call->epoch != epoch || call->state != CallState::Ringing) return;
  call->state = CallState::Early;
  set_voice(call->remote, voice::EARLY_MEDIA);
  // Early media needs the channel, so it is opened here if its own time (With or AfterAnswer)
  // hasn't come yet.
  if (!call->channel_open) open_channel(*call, false);
  m_voice.start_sending(id);
  m_log.printf("CALL", "%u early media", id);
  // EarlyFail never answers: the call ends fail_after_ms later with LIVE_NUMBER_UNAVAILABLE.
  if (call->party.answer == Answer::EarlyFail) {
    m_sched.after(call->party.fail_after_ms, [this, id, epoch] {
      std::lock_guard<std::mutex> lock(m_mutex);
      Call* c = live_call(id);
      if (c && c->epoch == epoch)
        end_call(*c, leave_reason(*c, leave::LIVE_NUMBER_UNAVAILABLE), true, "failed after early media");
    });
    return;
  }
  m_sched.after(call->party.answer_delay_ms, [this, id, epoch] {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call* c = live_call(id);
    if (c && c->epoch == epoch) answer_outgoing(*c);
  });
}

void Model::answer_outgoing(Call& call) {
  // Incoming calls and calls already live are ignored, so the timed answer and remote_answer can't
  // answer twice. A call still connecting is accepted.
  if (call.incoming || call.state == CallState::Live) return;
  ++call.epoch;  // the pending ring steps are void now
  call.state = CallState::Live;
  ConversationObj& c = m_convs.at(call.conv);
  c.live_start = now();
  // The conversation and both participants share one start time.
  m_parts.at(call.remote).live_start = c.live_start;
  m_parts.at(call.own).live_start = c.live_start;
  m_log.printf("CALL", "%u answered by %s", call.id, call.peer.c_str());
  m_voice.start_recording(call.id);
  m_voice.start_sending(call.id);
  set_voice(call.remote, voice::SPEAKING);
  set_voice(call.own, voice::SPEAKING);
  set_livestatus(c, live::IM_LIVE);
  // On an outgoing call the account authors STARTED_LIVESESSION; on an incoming one the caller
  // does.
  uint32_t msg = post_message(c.oid, msgtype::STARTED_LIVESESSION, m_name, "", 0);
  message_event(msg, c.oid, "STARTED_LIVESESSION");
  after_answer(call);
}

void Model::answer_incoming(Call& call) {
  ++call.epoch;
  call.state = CallState::Live;
  ConversationObj& c = m_convs.at(call.conv);
  c.live_start = now();
  m_parts.at(call.remote).live_start = c.live_start;
  m_parts.at(call.own).live_start = c.live_start;
  m_log.printf("CALL", "%u answered by the gateway", call.id);
  // Sending isn't started here: every channel of an incoming call is opened with send_now set.
  m_voice.start_recording(call.id);
  set_voice(call.remote, voice::SPEAKING);
  set_voice(call.own, voice::SPEAKING);
  set_livestatus(c, live::IM_LIVE);
  uint32_t msg = post_message(c.oid, msgtype::STARTED_LIVESESSION, call.peer, "", 0);
  message_event(msg, c.oid, "STARTED_LIVESESSION");
  after_answer(call);
}

void Model::after_answer(Call& call) {
  // epoch is read after the answer's bump, so these steps survive the answer and drop out only
  // when the call ends.
  const uint32_t id = call.id, epoch = call.epoch;
  if (!call.channel_open) {
    // Made after the answer: recording and sending start with the channel.
    m_sched.after(call.party.channel_delay_ms, [this, id] {
      std::lock_guard<std::mutex> lock(m_mutex);
      Call* c = live_call(id);
      // Skipped if the call has ended or the channel was opened meanwhile.
      if (!c || c->channel_open) return;
      open_channel(*c, true);
      m_voice.start_recording(id);
    });
  }
  // A negative hangup_after_ms means the remote party never hangs up on its own.
  if (call.party.hangup_after_ms >= 0) after(call.party.hangup_after_ms, id, &Model::timed_hangup);
  if (!call.party.dtmf.empty()) {
    m_sched.after(call.party.dtmf_after_ms, [this, id, epoch] {
      std::lock_guard<std::mutex> lock(m_mutex);
      Call* c = live_call(id);
      if (!c || c->epoch != epoch) return;
      std::vector<uint32_t> values;
      // Keys go out 150 ms apart; a bad character in the setting cuts the list off there.
      dtmf_values(c->party.dtmf, values);
      m_log.printf("CALL", "%u keys %s (timed)", id, c->party.dtmf.c_str());
      key_dtmf(*c, values);
    });
  }
}

void Model::timed_hangup(uint32_t id, uint32_t epoch) {
  Call* call = live_call(id);
  if (!call || call->epoch != epoch) return;
  end_call(*call, leave_reason(*call, leave::LIVE_MANUAL), true, "remote hangup (timed)");
}

uint32_t Model::leave_reason(const Call& call, uint32_t usual) {
  // A party leave_reason of 0 or more replaces the usual reason, and a negative one keeps it: -1
  // with LIVE_BUSY gives LIVE_BUSY.
  return call.party.leave_reason >= 0 ? static_cast<uint32_t>(call.party.leave_reason) : usual;
}

void Model::end_call(Call& call, uint32_t leavereason, bool by_remote, const std::string& why) {
  // A second end does nothing, so timers and control calls that both try to end a call report the
  // end once.
  if (call.state == CallState::Ended) return;
  // Voids every step of the call scheduled so far.
  ++call.epoch;
  CallState was = call.state;
  call.state = CallState::Ended;
  call.end_reason = why;
  ConversationObj& c = m_convs.at(call.conv);
  m_log.printf("CALL", "%u ended (%s) in state %s, leave reason %u", call.id, why.c_str(), call_state_name(was),
               leavereason);
  // Only the remote participant gets the leave reason.
  m_parts.at(call.remote).leavereason = leavereason;
  change(mod::PARTICIPANT, call.remote, prop::PART_LAST_LEAVEREASON);
  set_voice(call.remote, voice::STOPPED);
  set_voice(call.own, voice::STOPPED);
  set_livestatus(c, live::RECENTLY_LIVE);
  // The call stays in m_calls as Ended, and the conversation is free for a new call.
  c.call = 0;
  list_change(c.oid, false);
  // The ENDED message carries the leave reason and names as author the side that ended the call.
  uint32_t msg =
      post_message(c.oid, msgtype::ENDED_LIVESESSION, by_remote ? call.peer : m_name, "", leavereason);
  message_event(msg, c.oid, "ENDED_LIVESESSION");
  // Only a channel that was opened is closed.
  if (call.channel_open) m_voice.close(call.id);
}

// Each live call is ended as the account's own act (by_remote false).
void Model::end_all_calls(uint32_t leavereason, const std::string& why) {
  for (auto& [id, call] : m_calls)
    if (call.state != CallState::Ended) end_call(call, leavereason, false, why);
}

// ---- control of the remote parties ----

uint32_t Model::resolve_call(uint32_t id) {
  // A nonzero id is returned if known, even for an ended call; live_call then makes that "no such
  // call".
  if (id) return m_calls.count(id) ? id : 0;
  // Id 0 picks the newest call not yet ended, scanning from the highest id down.
  for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
    if (it->second.state != CallState::Ended) return it->first;
  // With none live, the highest id is returned (ended, so again no live call), or 0 if there are
  // no calls at all.
  return m_calls.empty() ? 0 : m_calls.rbegin()->first;
}

std::string Model::incoming_call(const std::string& caller, int tone_hz) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Needs a client connection and a logged-in account, and refuses the account's own name in any
  // letter case.
  if (!m_out) return "ERR no client connection";
  if (m_account.status != status::LOGGED_IN) return "ERR not logged in";
  if (lower(caller) == lower(m_name)) return "ERR the account cannot call itself";
  ConversationObj& c = conversation_for(caller);
  // One call per conversation: a conversation that already has a call refuses.
  if (c.call) return "ERR conversation busy with call " + std::to_string(c.call);
  Call call;
  call.id = m_next_call++;
  call.incoming = true;
  call.conv = c.oid;
  call.own = c.parts[0];
  // The caller is the conversation's second participant.
  call.remote = c.parts[1];
  call.peer = caller;
  call.cmid = m_next_cmid++;
  call.party = m_settings.party_for(caller);
  // A tone_hz below 0 takes the settings' caller tone; echo comes from the settings, not from the
  // party.
  call.voice = {tone_hz >= 0 ? tone_hz : m_settings.caller_tone_hz, call.party.audio_file, call.party.packet_ms,
               m_settings.caller_echo, call.party.analysis};
  call.state = CallState::RingingForMe;
  uint32_t id = call.id;
  Call& stored = m_calls.emplace(id, call).first->second;
  c.call = id;
  m_log.printf("CALL", "%u incoming from %s conv=#%u cmid=%u tone=%d", id, caller.c_str(), c.oid, call.cmid,
               call.voice.tone_hz);
  // The caller's audio flows from the ringing on: the gateway paces its
  // prompt and ringback by the packets it receives. By default the channel
  // follows the ringing, so the gateway has its channel record by then.
  begin_call(stored, true, &Model::incoming_events);
  return "OK call=" + std::to_string(id) + " conv=" + std::to_string(c.oid) + " cmid=" + std::to_string(call.cmid);
}

void Model::incoming_events(Call& call) {
  send_debuginfo(call);
  set_voice(call.remote, voice::RINGING);
  set_livestatus(m_convs.at(call.conv), live::RINGING_FOR_ME);
  list_change(call.conv, true);
  const uint32_t id = call.id, epoch = call.epoch;
  // The caller gives up after incoming_timeout_ms unless the call was answered (epoch bumped) or
  // ended first.
  m_sched.after(m_settings.incoming_timeout_ms, [this, id, epoch] {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call* c = live_call(id);
    if (c && c->epoch == epoch && c->state == CallState::RingingForMe)
      end_call(*c, leave_reason(*c, leave::LIVE_NO_ANSWER), true, "caller gave up");
  });
}

std::string Model::remote_answer(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Call* call = live_call(resolve_call(id));
  if (!call) return "ERR no such call";
  // Only outgoing calls are answered from the remote side, and they may be answered while still
  // connecting or ringing.
  if (call->incoming) return "ERR call " + std::to_string(call->id) + " is incoming: the gateway answers it";
  if (call->state == CallState::Live) return "ERR call already live";
  answer_outgoing(*call);
  return "OK call=" + std::to_string(call->id) + " live";
}

std::string Model::remote_end(uint32_t id, const std::string& how) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Call* call = live_call(resolve_call(id));
  if (!call) return "ERR no such call";
  uint32_t reason = leave::LIVE_MANUAL;
  // busy fits only an outgoing call not yet live. reject fits any call not yet live, with the PSTN
  // reason for outgoing calls to a number. Any other how, e.g. hangup, ends with LIVE_MANUAL. The
  // party's leave_reason still overrides each of these.
  if (how == "busy") {
    if (call->incoming || call->state == CallState::Live) return "ERR only a ringing outgoing call can be busy";
    reason = leave::LIVE_BUSY;
  } else if (how == "reject") {
    if (call->state == CallState::Live) return "ERR call already live";
    if (!call->incoming && is_number(call->peer)) reason = leave::LIVE_PSTN_CALL_REJECTED;
  }
  end_call(*call, leave_reason(*call, reason), true, "remote " + how);
  return "OK call=" + std::to_string(call->id) + " ended";
}

void Model::key_dtmf(Call& call, const std::vector<uint32_t>& values) {
  uint32_t call_id = call.id, epoch = call.epoch, part = call.remote;
  for (size_t n = 0; n < values.size(); ++n) {
    uint32_t v = values[n];
    // Digit n goes out n * 150 ms after keying, so "123" goes at 0, 150 and 300 ms. Each digit
    // drops out if the call has since ended or been answered.
    m_sched.after(static_cast<int>(n) * 150, [this, call_id, epoch, part, v] {
      std::lock_guard<std::mutex> lock(m_mutex);
      Call* c = live_call(call_id);
      if (!c || c->epoch != epoch) return;
      api::DtmfEvent e;
      // The events come from the remote participant.
      e.participant = part;
      e.dtmf = v;
      event(mod::PARTICIPANT, event::ON_INCOMING_DTMF, &e, api::D_EV_DTMF,
            "OnIncomingDTMF part=#" + std::to_string(part) + " dtmf=" + std::to_string(v));
    });
  }
}

std::string Model::remote_dtmf(uint32_t id, const std::string& digits) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Call* call = live_call(resolve_call(id));
  if (!call) return "ERR no such call";
  std::vector<uint32_t> values;
  // Characters are checked first, so an empty string fails the count check rather than this one.
  if (!dtmf_values(digits, values)) return "ERR bad digit in " + digits;
  if (values.empty() || values.size() > 64) return "ERR give 1 to 64 digits";
  key_dtmf(*call, values);
  return "OK call=" + std::to_string(call->id) + " digits=" + digits;
}

std::string Model::remote_chat(const std::string& from, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_out) return "ERR no client connection";
  if (m_account.status != status::LOGGED_IN) return "ERR not logged in";
  // Creates the conversation if needed; no call is required.
  ConversationObj& c = conversation_for(from);
  uint32_t msg = post_message(c.oid, msgtype::POSTED_TEXT, from, text, 0);
  m_log.printf("CHAT", "%s posted: %s", from.c_str(), text.c_str());
  message_event(msg, c.oid, "POSTED_TEXT by " + from);
  return "OK msg=" + std::to_string(msg) + " conv=" + std::to_string(c.oid);
}

std::string Model::set_tone(uint32_t id, int tone_hz) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Call* call = live_call(resolve_call(id));
  if (!call) return "ERR no such call";
  // Both the call's stored voice settings and the running voice change.
  call->voice.tone_hz = tone_hz;
  m_voice.set_tone(call->id, tone_hz);
  return "OK call=" + std::to_string(call->id) + " tone=" + std::to_string(tone_hz);
}

}  // namespace velsim
