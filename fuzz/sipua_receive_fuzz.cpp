// The SIP user agent's receive path, fed a short exchange with a peer.
//
// An input is a series of datagrams separated by the byte 0x1e; the byte right
// after each separator says how far the stack's clock moves (in quarter
// seconds) before the next datagram is received, so that retransmissions and
// timers run between them. The last byte of each datagram is the choice of a
// simple application that reacts to the events the datagram causes (answer
// calls, answer requests, acknowledge answers, end calls, send INFO, read
// SDP), so that what one datagram sets up is exercised by the next.
//
// Each input starts from a fresh stack with the same tokens every time. When
// the input holds responses, the stack has first placed a call or sent a
// registration of its own (a response that names REGISTER asks for the
// registration, any other for the call), so that they can match (building
// them is most of the cost of a short input, so inputs of requests alone go
// without). Each input ends by letting every timer run out: then nothing may
// be left but calls still under way. The stack is torn down after each input,
// so nothing carries over to the next and each input's memory is checked for
// leaks (libosip2's by its arena, osip_arena.h, the rest by LeakSanitizer).

#include "Protocol/sipua/Limits.h"
#include "Protocol/sipua/Probe.h"
#include "Protocol/sipua/SipUa.h"
#include "Protocol/sipua/Stack.h"
#include "Protocol/sipua/Transport.h"
#include "fuzz/osip_arena.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kSeparator = 0x1e;
constexpr size_t kMaxDatagrams = 8;
constexpr std::chrono::milliseconds kClockUnit{250};
// The stack's tags, branches and Call-IDs are the same for every input, so
// that inputs (and the seeds of the corpus) can answer its INVITE and REGISTER.
constexpr uint64_t kTokenSeed = 1;

const char kSdp[] = "v=0\r\no=gw 1 1 IN IP4 127.0.0.1\r\ns=gw\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 10002 RTP/AVP 8\r\n";

void play(eXosip_event_t* e, uint8_t choice) {
  // The peer's SDP is read where the gateway reads it: a new call, an answer.
  bool offer = e->type == EXOSIP_CALL_INVITE || e->type == EXOSIP_CALL_ANSWERED || e->type == EXOSIP_CALL_REINVITE;
  if (sdp_message_t* sdp = offer ? eXosip_get_remote_sdp_from_tid(e->tid) : nullptr) {
    eXosip_get_audio_media(sdp);
    sdp_message_free(sdp);
  }
  switch (e->type) {
    case EXOSIP_CALL_INVITE:
      if (choice & 1) eXosip_call_send_answer(e->tid, 180, nullptr);
      if (choice & 2) {
        osip_message_t* a = nullptr;
        if (eXosip_call_build_answer(e->tid, 200, &a) == 0) {
          osip_message_set_body(a, kSdp, sizeof kSdp - 1);
          osip_message_set_content_type(a, "application/sdp");
          eXosip_call_send_answer(e->tid, 200, a);
        }
      }
      if (choice & 4) eXosip_call_terminate(e->cid, e->did);
      break;
    case EXOSIP_CALL_ANSWERED:
      if (choice & 64) eXosip_call_send_ack(e->did, nullptr);
      if (choice & 128) eXosip_call_terminate(e->cid, e->did);
      break;
    case EXOSIP_CALL_ACK:
      if (choice & 8) {
        osip_message_t* info = nullptr;
        if (eXosip_call_build_info(e->did, &info) == 0) eXosip_call_send_request(e->did, info);
      }
      if (choice & 16) eXosip_call_terminate(e->cid, e->did);
      break;
    case EXOSIP_CALL_CLOSED:
    case EXOSIP_CALL_MESSAGE_NEW:
    case EXOSIP_MESSAGE_NEW:
      if (choice & 32) {
        osip_message_t* a = nullptr;
        if (eXosip_message_build_answer(e->tid, 200, &a) == 0) eXosip_message_send_answer(e->tid, 200, a);
      }
      break;
    default:
      break;
  }
}

void react(uint8_t choice) {
  while (eXosip_event_t* e = eXosip_event_wait(0, 0)) {
    eXosip_default_action(e);
    play(e, choice);
    eXosip_event_free(e);
  }
  eXosip_automatic_refresh();
}

// What the stack sends before the input: the requests its responses answer.
struct OwnRequests {
  bool call = false, registration = false;
};

void fresh_stack(OwnRequests own) {
  eXosip_init();
  sipua::use_predictable_tokens(kTokenSeed);
  sipua::transport_set_sink([](const std::string&, const std::string&, int) {});
  if (!own.call && !own.registration) return;
  eXosip_add_authentication_info("alice", "alice", "s3cret", "md5", nullptr);
  // Both are built in the same order every time, so that their tokens
  // (branches, tags, Call-IDs) do not depend on which is sent.
  osip_message_t* inv = nullptr;
  if (eXosip_call_build_initial_invite(&inv, "sip:peer@127.0.0.1:5999", "sip:alice@127.0.0.1", nullptr, nullptr) == 0) {
    if (own.call)
      eXosip_call_send_initial_invite(inv);
    else
      osip_message_free(inv);
  }
  if (!own.registration) return;
  osip_message_t* reg = nullptr;
  int rid = eXosip_register_build_initial_register("sip:alice@127.0.0.1", "sip:127.0.0.1:5999", nullptr, 60, &reg);
  if (rid > 0) eXosip_register_send_register(rid, reg);
}

// A call under way: its dialog confirmed and not ended. Only such a call may
// still hold anything once every timer has run out.
bool under_way(sipua::Stack& s, int cid) {
  sipua::Call* c = s.call(cid);
  sipua::Dialog* d = c && c->did ? s.dialog(c->did) : nullptr;
  return c && !c->finished && d && d->confirmed && !d->terminated;
}

// Lets every timer run out (no event is acted on any more: freeing them
// unanswered only lets the stack answer), then checks what is left.
void run_out_and_check() {
  using namespace std::chrono_literals;
  // Timer C's expiries (408, CANCEL), then the transaction timers they start
  // and those these start (a CANCEL given up, a BYE unanswered), then the
  // release of finished calls.
  constexpr std::chrono::milliseconds kTimers{sipua::kTimer64T1 + 1000};
  constexpr std::chrono::milliseconds kSteps[] = {sipua::kTimerC, kTimers, kTimers, kTimers, sipua::kCallLinger + 1s};
  for (auto step : kSteps) {
    sipua::advance_clock(step);
    while (eXosip_event_t* e = eXosip_event_wait(0, 0)) eXosip_event_free(e);
  }
  sipua::Stack* s = sipua::stack();
  sipua::Lock l(s->mu);
  for (auto& [tid, t] : s->txns) {
    if (t->cid && under_way(*s, t->cid)) continue;
    fprintf(stderr, "transaction %d (kind %d, call %d) outlived its timers\n", tid, static_cast<int>(t->kind), t->cid);
    abort();
  }
  for (auto& [cid, c] : s->calls) {
    if (under_way(*s, cid)) continue;
    fprintf(stderr, "call %d outlived its timers\n", cid);
    abort();
  }
}

// A datagram of an input: its bytes [begin, end), and the clock step before it.
struct Datagram {
  size_t begin, end;
  uint8_t clock;
};

size_t split(const uint8_t* data, size_t size, Datagram (&out)[kMaxDatagrams]) {
  // memchr and memmem, not byte loops: every compare of the harness's own
  // loops is traced by the fuzzer, and they cost a tenth of each run.
  size_t n = 0, at = 0;
  while (n < kMaxDatagrams) {
    uint8_t clock = 0;
    if (n > 0) {
      if (at >= size) break;
      clock = data[at++];
    }
    const void* sep = memchr(data + at, kSeparator, size - at);
    size_t stop = sep ? static_cast<size_t>(static_cast<const uint8_t*>(sep) - data) : size;
    out[n++] = {at, stop, clock};
    if (stop >= size) break;
    at = stop + 1;
  }
  return n;
}

bool contains(const uint8_t* data, const Datagram& d, const char* text) {
  return memmem(data + d.begin, d.end - d.begin, text, strlen(text)) != nullptr;
}

// A response in the input says which of the stack's requests it may answer.
OwnRequests answered_by(const uint8_t* data, const Datagram* datagrams, size_t n) {
  OwnRequests own;
  for (size_t i = 0; i < n; ++i) {
    const Datagram& d = datagrams[i];
    if (d.end - d.begin < 4 || memcmp(data + d.begin, "SIP/", 4) != 0) continue;
    own.registration = own.registration || contains(data, d, "REGISTER");
    own.call = own.call || !contains(data, d, "REGISTER");
  }
  return own;
}

}  // namespace

// For what is not libosip2's (the stack's own records, strings and events):
// each input frees all it allocated before the next one starts, and one input
// allocates some tens of KB: a quarantine of 4 MB still catches every use
// after free within an input, and keeps the freed memory the allocator
// recycles warm in the cache (64 MB took a seventh more time a run, and 100 MB
// more memory). Recording where each block was made took a quarter of the
// run, so reports name the faulting access only (run a finding again with
// ASAN_OPTIONS=malloc_context_size=30 for the allocation's).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4:malloc_context_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osip_arena::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Datagram datagrams[kMaxDatagrams];
  size_t n = split(data, size, datagrams);
  fresh_stack(answered_by(data, datagrams, n));
  for (size_t i = 0; i < n; ++i) {
    const Datagram& d = datagrams[i];
    sipua::advance_clock(kClockUnit * d.clock);
    size_t len = d.end - d.begin;
    sipua::transport_receive(reinterpret_cast<const char*>(data + d.begin), len, "127.0.0.1", 5999);
    react(len ? data[d.end - 1] : 0);
  }
  run_out_and_check();
  eXosip_quit();
  osip_arena::end_input();
  return 0;
}
