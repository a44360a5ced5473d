// The API methods, runtime side: one reply per call, with the call's
// request id; the error form for unknown methods and wrong object ids.

#include "Simulator/ApiFields.h"
#include "Simulator/ApiIds.h"
#include "Simulator/ApiNames.h"
#include "Simulator/Model.h"

namespace velsim {

using namespace api;

namespace {

// Handles the API calls of four modules, one handler per module. Each handler builds a text naming
// the call (module and method names with their numbers), checks the method and, where needed, the
// object id, and sends one reply or reply_error carrying the request id rid. Where a call has an
// effect (login, logout, answering, ending, ringing), the reply is sent first and the effect
// follows, so the reply goes out ahead of the changes and events that the effect raises. Unknown
// methods and unknown object ids get the error form.
std::string method_text(uint32_t module, uint32_t method) {
  return std::string(module_name(module)) + "." + method_name(module, method) + "(" + std::to_string(module) + "," +
         std::to_string(method) + ")";
}

}  // namespace

void Model::skype_call(uint32_t method, uint32_t rid, const api::CallParams& p) {
  const std::string what = method_text(mod::SKYPE, method);
  switch (method) {
    // START always answers true.
    case method::START: {
      bool started = true;
      reply(rid, &started, D_RSP_BOOL, what + " 1=T");
      return;
    }
    case method::GET_ACCOUNT: {
      std::string name = p.str1();
      // Names compare case-insensitively; only the account this runtime serves is found.
      if (lower(name) != lower(m_name)) {
        reply_error(rid, what + " no such account \"" + name + "\" (this runtime serves " + m_name + ")");
        return;
      }
      reply(rid, &m_account.oid, D_RSP_OBJECT, what + " 1=#" + std::to_string(m_account.oid));
      return;
    }
    case method::GET_CONVERSATION_LIST: {
      uint32_t type = p.enum1;
      ObjectIds oids;
      for (const auto& [oid, c] : m_convs) {
        if (!c.listed) continue;
        // RECENTLY_LIVE counts as not live. Any type other than LIVE returns every listed
        // conversation.
        bool live = c.livestatus != live::NONE && c.livestatus != live::RECENTLY_LIVE;
        if (type == list::LIVE && !live) continue;
        oids.push_back(oid);
      }
      std::string list;
      for (uint32_t o : oids) list += " #" + std::to_string(o);
      reply(rid, &oids, D_RSP_OBJECTS, what + " type=" + std::to_string(type) + " 1=[" + list + " ]");
      return;
    }
    case method::GET_CONVERSATION_BY_IDENTITY: {
      std::string identity = p.str1();
      // The identity must be 1 to 256 characters, and this is checked before the login state.
      if (identity.empty() || identity.size() > 256) {
        reply_error(rid, what + " bad identity");
        return;
      }
      if (m_account.status != status::LOGGED_IN) {
        reply_error(rid, what + " not logged in");
        return;
      }
      // The party settings decide the lookup: Fail gives the error form and None a null object 0.
      // Anything else gives a conversation, reused if a listed one was asked for under the same
      // identity, otherwise created.
      const Party& party = m_settings.party_for(identity);
      if (party.lookup == Lookup::Fail) {
        record("lookup", identity, "fail");
        reply_error(rid, what + " \"" + identity + "\" refused (lookup = fail)");
        return;
      }
      if (party.lookup == Lookup::None) {
        record("lookup", identity, "none");
        uint32_t none = 0;
        reply(rid, &none, D_RSP_OBJECT, what + " \"" + identity + "\" 1=#0 (lookup = none)");
        return;
      }
      ConversationObj& c = conversation_for(identity, party.identity_as);
      record("lookup", identity, "#" + std::to_string(c.oid));
      reply(rid, &c.oid, D_RSP_OBJECT, what + " \"" + identity + "\" 1=#" + std::to_string(c.oid));
      return;
    }
  }
  reply_error(rid, what + " unknown method");
}

void Model::account_call(uint32_t method, uint32_t rid, const api::CallParams& p) {
  const std::string what = method_text(mod::ACCOUNT, method);
  // Only login and logout exist on the account, and only on the account's own object id.
  if (method != method::LOGIN_WITH_PASSWORD && method != method::LOGOUT) {
    reply_error(rid, what + " unknown method");
    return;
  }
  if (p.oid != m_account.oid) {
    reply_error(rid, what + " wrong object #" + std::to_string(p.oid));
    return;
  }
  // The reply carries no value. Login's status changes follow later from the scheduler, while
  // logout's follow at once.
  reply(rid, what);
  if (method == method::LOGIN_WITH_PASSWORD) {
    login(p.str1());
  } else {
    record("logout", m_name);
    logout(logout::LOGOUT_CALLED);
  }
}

void Model::conversation_call(uint32_t method, uint32_t rid, const api::CallParams& p) {
  const std::string what = method_text(mod::CONVERSATION, method);
  switch (method) {
    // The method is checked before the object id, so an unknown method on a wrong object reports
    // the method.
    case method::JOIN_LIVE_SESSION: case method::LEAVE_LIVE_SESSION: case method::SEND_DTMF:
    case method::POST_TEXT: case method::GET_PARTICIPANTS: case method::DELETE:
      break;
    default:
      reply_error(rid, what + " unknown method");
      return;
  }
  auto it = m_convs.find(p.oid);
  if (it == m_convs.end()) {
    reply_error(rid, what + " wrong object #" + std::to_string(p.oid));
    return;
  }
  ConversationObj& c = it->second;
  const std::string on = what + " #" + std::to_string(c.oid);
  // c.call may still name a call that has ended; live_call turns that into null.
  Call* call = c.call ? live_call(c.call) : nullptr;
  switch (method) {
    case method::JOIN_LIVE_SESSION:
      record("join", c.identity);
      reply(rid, on);
      // Joining only answers a call ringing for the account; otherwise the reply still goes out
      // and a log line notes it.
      if (call && call->state == CallState::RingingForMe)
        answer_incoming(*call);
      else
        m_log.write("CALL", on + ": no call ringing here, nothing to join");
      return;
    case method::LEAVE_LIVE_SESSION:
      record("leave", c.identity);
      reply(rid, on);
      // Leaving ends the call as the account's own act (by_remote false), with LIVE_MANUAL.
      if (call)
        end_call(*call, leave::LIVE_MANUAL, false, "left by the gateway");
      return;
    case method::SEND_DTMF: {
      uint32_t digit = p.enum1, length = p.uint2;
      // Values run up to DTMF_POUND. STAR and POUND are recorded as '*' and '#', others as '0'
      // plus the value, e.g. 5 as '5'. The length is only echoed in the reply.
      if (digit > DTMF_POUND) {
        reply_error(rid, on + " bad digit " + std::to_string(digit));
        return;
      }
      record("dtmf", c.identity,
             std::string(1, digit == DTMF_STAR ? '*' : digit == DTMF_POUND ? '#' : static_cast<char>('0' + digit)));
      reply(rid, on + " dtmf=" + std::to_string(digit) + " length=" + std::to_string(length));
      if (call) {
        // Outside a call the digit goes no further than the log line.
        call->gateway_dtmf.push_back(digit);
        m_log.printf("CALL", "%u dtmf from gateway %u", call->id, digit);
      } else {
        m_log.write("CALL", on + ": DTMF outside a call");
      }
      return;
    }
    case method::POST_TEXT: {
      std::string text = p.str1();
      // The record and the reply show at most 80 characters; the stored message and the log keep
      // the full text.
      record("post", c.identity, text.substr(0, 80));
      uint32_t msg = post_message(c.oid, msgtype::POSTED_TEXT, m_name, text, 0);
      reply(rid, &msg, D_RSP_OBJECT, on + " text=\"" + text.substr(0, 80) + "\" 1=#" + std::to_string(msg));
      if (call) call->gateway_text.push_back(text);
      m_log.printf("CHAT", "gateway posted to %s: %s", c.identity.c_str(), text.c_str());
      message_event(msg, c.oid, "POSTED_TEXT by " + m_name);
      return;
    }
    case method::GET_PARTICIPANTS: {
      uint32_t filter = p.enum1;
      ObjectIds oids;
      for (size_t n = 0; n < c.parts.size(); ++n) {
        // Index 0 is the account's own participant, since conversation_for puts it first.
        // APPLICANTS always gives an empty list, MYSELF only index 0, OTHER_CONSUMERS all but
        // index 0, and any other filter all.
        bool mine = n == 0;
        if (filter == filter::APPLICANTS) continue;
        if (filter == filter::MYSELF && !mine) continue;
        if (filter == filter::OTHER_CONSUMERS && mine) continue;
        oids.push_back(c.parts[n]);
      }
      std::string list;
      for (uint32_t o : oids) list += " #" + std::to_string(o);
      reply(rid, &oids, D_RSP_OBJECTS, on + " filter=" + std::to_string(filter) + " 1=[" + list + " ]");
      return;
    }
    case method::DELETE:
      record("delete", c.identity);
      reply(rid, on);
      if (call) end_call(*call, leave::LIVE_MANUAL, false, "conversation deleted");
      // Testing listed keeps a second DELETE from sending the list change again.
      if (c.listed) {
        // The call's end took it off the live list; deleting takes it off
        // the list of all conversations.
        c.listed = false;
        list_change(c.oid, false, list::ALL);
      }
      return;
  }
}

void Model::participant_call(uint32_t method, uint32_t rid, const api::CallParams& p) {
  const std::string what = method_text(mod::PARTICIPANT, method);
  if (method != method::RING && method != method::GET_VIDEO) {
    reply_error(rid, what + " unknown method");
    return;
  }
  auto it = m_parts.find(p.oid);
  if (it == m_parts.end()) {
    reply_error(rid, what + " wrong object #" + std::to_string(p.oid));
    return;
  }
  ParticipantObj& part = it->second;
  const std::string on = what + " #" + std::to_string(part.oid) + " \"" + part.identity + "\"";
  if (method == method::GET_VIDEO) {
    // A runtime without video has no video object: the null reference.
    uint32_t none = 0;
    reply(rid, &none, D_RSP_OBJECT, on + " 1=#0");
    return;
  }
  ConversationObj& c = m_convs.at(part.conv);
  if (m_account.status != status::LOGGED_IN) {
    reply_error(rid, on + " not logged in");
    return;
  }
  // parts[0] is the account's own participant.
  if (!c.parts.empty() && c.parts[0] == part.oid) {
    reply_error(rid, on + " cannot ring the account itself");
    return;
  }
  if (m_settings.party_for(part.identity).ring_fails) {
    record("ring", part.identity, "fail");
    reply_error(rid, on + " refused (ring = fail)");
    return;
  }
  // The reply goes out even when the ring is then ignored; bool2 only adds video=T to its text.
  reply(rid, on + (p.bool2 ? " video=T" : ""));
  // end_call resets c.call to 0, so a conversation whose call has ended can be rung again.
  if (c.call) {
    record("ring", part.identity, "ignored");
    m_log.printf("CALL", "%u already on conversation #%u: Ring ignored", c.call, c.oid);
    return;
  }
  start_outgoing(c, part.oid);
  record("ring", part.identity, std::to_string(c.call));
}

}  // namespace velsim
