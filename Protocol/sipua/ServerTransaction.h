#ifndef VELMORA_SIPUA_SERVERTRANSACTION_H
#define VELMORA_SIPUA_SERVERTRANSACTION_H

// Server transactions (libosip2's IST and NIST): starting one for a received
// request, answering on it, CANCEL, and the answers the stack gives itself to
// requests the application leaves unanswered.

#include "Protocol/sipua/Stack.h"

namespace sipua {

// Starts an IST or NIST for a received request and hands it the request event.
// Null (the event freed, a 500 sent statelessly) when libosip2 refuses. A
// transaction outside any call is counted for the peer's address (source);
// one inside a call passes "" and counts for the call.
Transaction* start_server_transaction(Stack& s, osip_event_t* evt, TxnKind kind, const std::string& source);
// Builds an answer on a server transaction (with our To tag).
MsgPtr build_server_answer(Stack& s, Transaction& t, int code);
// Sends an answer on a server transaction; takes the message.
int send_server_response(Stack& s, Transaction& t, MsgPtr answer);
int respond(Stack& s, Transaction& t, int code);
// Refuses a request from source with a final answer: on a transaction of its
// own (which absorbs retransmissions) while the source's bounds allow one,
// else statelessly.
void reject(Stack& s, osip_event_t* evt, int code, const std::string& source);
// An answer sent outside any transaction (overload, malformed requests), with
// a Retry-After header when retry_after > 0.
void respond_stateless(Stack& s, const osip_message_t* req, int code, int retry_after = 0);
// CANCEL: 200 to it and 487 to its INVITE, or 481 when it matches none.
void on_cancel(Stack& s, osip_event_t* evt, const std::string& source);
// Queues the event of a received request; when the queue has no room the
// stack answers the request itself, since the application will never see it.
void post_request_event(Stack& s, eXosip_event_type_t type, Transaction& t);
// The answer the stack gives when the application freed a request event
// without answering it.
void answer_unanswered(Stack& s, const eXosip_event_t* e);
// The server transaction an application answer refers to, or null.
Transaction* answerable(Stack& s, int tid);

}  // namespace sipua

#endif
