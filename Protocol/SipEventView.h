#ifndef PROTOCOL_SIPEVENTVIEW_H
#define PROTOCOL_SIPEVENTVIEW_H

#include "Velmora/call/SipEvent.h"

struct eXosip_event;
typedef struct eXosip_event eXosip_event_t;

// The values call control reads of a stack event: ids, the request's method,
// the users of its To and From URIs, the From host and display name, the
// response's status code and the request's first body. The request is read
// where the event has one, else the response.
SipEvent sip_event_view(const eXosip_event_t* event);

#endif
