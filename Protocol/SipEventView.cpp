// Reading a stack event into the plain values call control works on.

#include "Protocol/SipEventView.h"

#include "Protocol/SipStack.h"

namespace {

// A null string from the stack becomes an empty string.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// A display name without the quotes and escapes of a quoted string.
std::string unquoted(const char* value) {
  std::string name = text(value);
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return name;
  std::string out;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    // Example: "A\"B" in quotes gives A"B; a backslash just before the closing quote is kept as
    // is.
    if (name[i] == '\\' && i + 2 < name.size()) ++i;
    out += name[i];
  }
  return out;
}

}  // namespace

SipEvent sip_event_view(const eXosip_event_t* event) {
  SipEvent view;
  // A null event gives a default view.
  if (event == nullptr) return view;
  view.type = static_cast<int>(event->type);
  view.tid = event->tid;
  view.did = event->did;
  view.cid = event->cid;
  view.has_request = event->request != nullptr;
  // A status is set only when there is a response.
  if (event->response != nullptr) view.status = event->response->status_code;

  osip_message_t* message = event->request ? event->request : event->response;
  if (message == nullptr) return view;
  if (event->request != nullptr) view.method = text(event->request->sip_method);

  osip_to_t* to = osip_message_get_to(message);
  // An empty To user leaves to_has_user false.
  if (to != nullptr && to->url != nullptr && to->url->username != nullptr && to->url->username[0] != '\0') {
    view.to_has_user = true;
    view.to_user = to->url->username;
  }
  osip_from_t* from = osip_message_get_from(message);
  if (from != nullptr) {
    view.from_display = unquoted(from->displayname);
    if (from->url != nullptr) {
      view.from_user = text(from->url->username);
      view.from_host = text(from->url->host);
    }
  }
  if (event->request != nullptr) {
    osip_body_t* body = nullptr;
    // The length is taken from the body, so a body without a terminating zero is copied whole.
    if (osip_message_get_body(event->request, 0, &body) >= 0 && body != nullptr && body->body != nullptr)
      view.body.assign(body->body, body->length);
  }
  return view;
}
