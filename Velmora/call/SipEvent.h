#ifndef VELMORA_CALL_SIPEVENT_H
#define VELMORA_CALL_SIPEVENT_H

#include <string>

// One event of the SIP stack as call control reads it: the ids and the
// header values its handlers compare, taken from the event's request (or,
// without one, from its response) by the SIP layer. Plain values, so that the
// handlers run in tests without a stack.
struct SipEvent {
  int type = 0;  // the SIP layer's event type (eXosip_event_type_t)
  int tid = 0;   // transaction, dialog and call ids; 0 when none
  int did = 0;
  int cid = 0;
  bool has_request = false;  // the event carries a request
  std::string method;        // the request's method
  bool to_has_user = false;  // the To URI has a user part
  std::string to_user;       // user parts of the To and From URIs
  std::string from_user;
  std::string from_host;     // host of the From URI
  std::string from_display;  // display name of the From header, unquoted; empty when none
  int status = 0;            // status code of the response concerned; 0 when none
  std::string body;          // the request's first body; empty when none
};

#endif
