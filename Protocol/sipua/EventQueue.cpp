/*
 * Events handed from the stack to the application, each owned through EventPtr, whose deleter also
 * frees the request, response and ACK it carries. The queue is a bounded deque with its own mutex
 * and condition variable: push refuses once capacity is reached, and wait blocks up to a timeout
 * for the first event. eXosip_event_wait converts the caller's seconds and milliseconds and hands
 * out a raw pointer. eXosip_event_free takes it back and shows it to the stack under the stack
 * lock before it is freed.
 */
#include "Protocol/sipua/EventQueue.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace sipua {

void EventDeleter::operator()(eXosip_event_t* e) const {
  if (!e) return;
  if (e->request) osip_message_free(e->request);
  if (e->response) osip_message_free(e->response);
  if (e->ack) osip_message_free(e->ack);
  std::default_delete<eXosip_event_t>()(e);
}

// Indexed by the numeric event type, so the order of these names must follow eXosip_event_type_t.
static const char* const kNames[] = {
    "EXOSIP_REGISTRATION_NEW",        "EXOSIP_REGISTRATION_SUCCESS",       "EXOSIP_REGISTRATION_FAILURE",
    "EXOSIP_REGISTRATION_REFRESHED",  "EXOSIP_REGISTRATION_TERMINATED",    "EXOSIP_CALL_INVITE",
    "EXOSIP_CALL_REINVITE",           "EXOSIP_CALL_NOANSWER",              "EXOSIP_CALL_PROCEEDING",
    "EXOSIP_CALL_RINGING",            "EXOSIP_CALL_ANSWERED",              "EXOSIP_CALL_REDIRECTED",
    "EXOSIP_CALL_REQUESTFAILURE",     "EXOSIP_CALL_SERVERFAILURE",         "EXOSIP_CALL_GLOBALFAILURE",
    "EXOSIP_CALL_ACK",                "EXOSIP_CALL_CANCELLED",             "EXOSIP_CALL_TIMEOUT",
    "EXOSIP_CALL_MESSAGE_NEW",        "EXOSIP_CALL_MESSAGE_PROCEEDING",    "EXOSIP_CALL_MESSAGE_ANSWERED",
    "EXOSIP_CALL_MESSAGE_REDIRECTED", "EXOSIP_CALL_MESSAGE_REQUESTFAILURE", "EXOSIP_CALL_MESSAGE_SERVERFAILURE",
    "EXOSIP_CALL_MESSAGE_GLOBALFAILURE", "EXOSIP_CALL_CLOSED",             "EXOSIP_CALL_RELEASED",
    "EXOSIP_MESSAGE_NEW",             "EXOSIP_MESSAGE_PROCEEDING",         "EXOSIP_MESSAGE_ANSWERED",
    "EXOSIP_MESSAGE_REDIRECTED",      "EXOSIP_MESSAGE_REQUESTFAILURE",     "EXOSIP_MESSAGE_SERVERFAILURE",
    "EXOSIP_MESSAGE_GLOBALFAILURE",
};

const char* event_type_name(int type) {
  if (type >= 0 && static_cast<size_t>(type) < sizeof kNames / sizeof kNames[0]) return kNames[type];
  return "EXOSIP_EVENT_UNKNOWN";
}

EventPtr new_event(eXosip_event_type_t type) {
  // make_unique value-initializes the event, so its message pointers start null and the deleter
  // frees only what is set later.
  EventPtr e(std::make_unique<eXosip_event_t>().release());  // released by EventDeleter
  e->type = type;
  // snprintf truncates a name longer than textinfo and always terminates it.
  snprintf(e->textinfo, sizeof e->textinfo, "%s", event_type_name(type));
  return e;
}

void EventQueue::set_capacity(size_t capacity) {
  std::lock_guard<std::mutex> l(mu_);
  capacity_ = capacity;
}

// When full, the refused event is destroyed on return, freeing its messages. The waiter is
// notified after the lock is released, so it wakes without contending for it.
bool EventQueue::push(EventPtr e) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (q_.size() >= capacity_) return false;
    q_.push_back(std::move(e));
  }
  cv_.notify_one();
  return true;
}

// A timeout of 0 or less does not wait: it returns the front event or null at once. After a timed
// wait, null means nothing arrived in time.
EventPtr EventQueue::wait(int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  if (timeout_ms > 0)
    cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return !q_.empty(); });
  if (q_.empty()) return nullptr;
  EventPtr e = std::move(q_.front());
  q_.pop_front();
  return e;
}

size_t EventQueue::size() {
  std::lock_guard<std::mutex> l(mu_);
  return q_.size();
}

bool EventQueue::full() {
  std::lock_guard<std::mutex> l(mu_);
  return q_.size() >= capacity_;
}

// The events are swapped out under the lock and freed after it is released, when old goes out of
// scope, so their deleters never run inside mu_.
void EventQueue::clear() {
  std::deque<EventPtr> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    old.swap(q_);
  }
}

}  // namespace sipua

#include "Protocol/sipua/ServerTransaction.h"
#include "Protocol/sipua/Stack.h"

using namespace sipua;

eXosip_event_t* eXosip_event_wait(int tv_s, int tv_ms) {
  Stack* s = stack();
  if (!s) return nullptr;
  // Negative parts count as zero and the total is capped at 3600000 ms: tv_s=2, tv_ms=500 waits up
  // to 2500 ms. The wait takes only the queue's lock, never the stack's.
  long ms = static_cast<long>(tv_s < 0 ? 0 : tv_s) * 1000L + (tv_ms < 0 ? 0 : tv_ms);
  if (ms > 3600000L) ms = 3600000L;
  return s->events.wait(static_cast<int>(ms)).release();
}

void eXosip_event_free(eXosip_event_t* event) {
  // Wrapped first so the event is freed on every return path. The stack lock, declared after it,
  // is released before the event itself is freed.
  EventPtr e(event);
  if (!e) return;
  Stack* s = stack();
  if (!s) return;
  Lock l(s->mu);
  answer_unanswered(*s, e.get());
}
