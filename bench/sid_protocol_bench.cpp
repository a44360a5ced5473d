// Encoding and decoding of the two hot messages over the memory transport,
// beside a plain memcpy of the same bytes measured in the same run:
//  - a SubmitRTPPacket call carrying a 172-byte RTP packet,
//  - a property reply with three properties (a string, a uint, a boolean).
// Each benchmark also reports the heap allocations per message (counted by
// wrapping malloc/realloc/calloc and operator new), which should be zero.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "VoiceHost/sid/protocol/BinClient.h"
#include "VoiceHost/sid/protocol/BinServer.h"
#include "VoiceHost/sid/protocol/MemoryTransport.h"
#include "tests/unit/SidTestTables.h"

#include "bench/CountAllocations.h"

namespace {

using namespace Sid::Protocol;
using Sid::MemoryTransport;
namespace T = SidTest;

// Passed with length 4 as the already-encoded header of the call, both to wr_preencoded and to
// wr_call.
const char kSubmitHeader[] = {'Z', 'R', 0x00, 0x28};  // module 0, method 40

// Two memory transports joined by link(), so bytes the client writes are read at server_end and
// bytes the server writes are read at client_end. The BinServer gets a null first argument.
struct Link {
  MemoryTransport client_end, server_end;
  BinClient client{&client_end, T::kFields};
  BinServer server{nullptr, &server_end, T::kFields};
  Link() { MemoryTransport::link(client_end, server_end); }
};

// The same fixed byte pattern on every call, so every benchmark encodes identical content; byte i
// is i * 13 + 5, e.g. byte 1 is 18.
std::string rtp_packet()
{
  std::string p(172, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 13 + 5);
  return p;
}

// allocs_per_msg is the growth of the allocation count divided by the iteration count: no new
// allocations over 1000 iterations gives 0, 1000 gives 1. msgs_per_s is marked kIsRate, so the
// library divides it by the elapsed time.
void report(benchmark::State& state, unsigned long allocs_before)
{
  state.SetItemsProcessed(state.iterations());
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_msg"] =
      static_cast<double>(allocations() - allocs_before) / static_cast<double>(state.iterations());
}

// The bytes of one SubmitRTPPacket call (request id 300, channel 1).
std::string submit_bytes()
{
  // A fresh link, so what server_end holds afterwards is exactly one encoded call; all of it is
  // drained into the result, which is both the memcpy baseline and the decode input.
  Link l;
  std::string rtp = rtp_packet();
  T::IntBinary rec{1, SEBinary(rtp.data(), 172)};
  unsigned rid = 300;
  l.client.wr_preencoded(nullptr, kSubmitHeader, 4, BinCommon::ID_GIVEN, rid, &rec, T::RTP, true);
  std::string out(l.server_end.available(), '\0');
  l.server_end.bl_read_bytes(nullptr, static_cast<unsigned>(out.size()), out.data());
  return out;
}

void BM_Memcpy_SubmitRTPPacket(benchmark::State& state)
{
  std::string src = submit_bytes();
  std::vector<char> dst(src.size());
  unsigned long before = allocations();
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // ClobberMemory makes the copy's writes count as observed, so the memcpy cannot be dropped
    // from the loop.
    benchmark::ClobberMemory();
  }
  report(state, before);
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_SubmitRTPPacket_Encode(benchmark::State& state)
{
  MemoryTransport t;
  BinClient c(&t, T::kFields);
  std::string rtp = rtp_packet();
  T::IntBinary rec{1, SEBinary(rtp.data(), 172)};
  t.output();
  unsigned rid = 300;
  c.wr_preencoded(nullptr, kSubmitHeader, 4, BinCommon::ID_GIVEN, rid, &rec, T::RTP, true);  // warm up
  // The warm-up's bytes are dropped, and each iteration drops its own below, so every encode
  // starts from an empty output.
  t.clear_output();
  // Counting starts after the warm-up, so storage allocated by the first encode is not charged to
  // the loop.
  unsigned long before = allocations();
  for (auto _ : state) {
    c.wr_preencoded(nullptr, kSubmitHeader, 4, BinCommon::ID_GIVEN, rid, &rec, T::RTP, true);
    benchmark::DoNotOptimize(t.output().data());
    t.clear_output();
  }
  report(state, before);
}

// Decoding includes handing the bytes to the transport (one memcpy of them).
void BM_SubmitRTPPacket_Decode(benchmark::State& state)
{
  std::string wire = submit_bytes();
  MemoryTransport t;
  BinServer s(nullptr, &t, T::kFields);
  T::IntBinary rec{};
  // Feeds the whole message, then reads the command, the call header and the parameters into rec.
  // Any status other than OK aborts, so a failing decode is never timed as a fast one.
  auto one = [&]() {
    t.feed(wire.data(), wire.size());
    Command cmd;
    unsigned modid, method, rid;
    if (s.rd_command(nullptr, cmd) != OK || s.rd_call(nullptr, modid, method, rid) != OK ||
        s.rd_parms(nullptr, &rec, T::RTP) != OK)
      abort();
  };
  one();  // warm up: the record's binary gets its storage
  unsigned long before = allocations();
  for (auto _ : state) {
    one();
    benchmark::DoNotOptimize(rec.data.data());
  }
  report(state, before);
}

void BM_SubmitRTPPacket_RoundTrip(benchmark::State& state)
{
  Link l;
  std::string rtp = rtp_packet();
  T::IntBinary out{1, SEBinary(rtp.data(), 172)};
  T::IntBinary in{};
  // wr_call sets rid itself; the server reads it back as srid. A write and its reads stay in one
  // call, so the link is empty again after each pass.
  auto one = [&]() {
    unsigned rid;
    Command cmd;
    unsigned modid, method, srid;
    if (l.client.wr_call(nullptr, kSubmitHeader, 4, rid, &out, T::RTP) != OK ||
        l.server.rd_command(nullptr, cmd) != OK || l.server.rd_call(nullptr, modid, method, srid) != OK ||
        l.server.rd_parms(nullptr, &in, T::RTP) != OK)
      abort();
  };
  // One untimed pass, so allocations made only on the first round trip are not counted.
  one();
  unsigned long before = allocations();
  for (auto _ : state) {
    one();
    benchmark::DoNotOptimize(in.data.data());
  }
  report(state, before);
}

// write() must come before each read(): read consumes the reply that write leaves on client_end.
struct PropertyReply {
  Link l;
  T::Properties out{"alice.smith", 2, true};
  SEString name;
  unsigned status = 0;
  bool online = false;

  void write()
  {
    // The three properties between begin_get_response and end_get_response form a single reply; a
    // failure at any step aborts.
    if (l.server.begin_get_response(nullptr) != OK ||
        l.server.add_get_property(nullptr, 4, 10, 1234, &out.name, T::PROP_STRING) != OK ||
        l.server.add_get_property(nullptr, 34, 10, 1234, &out.status, T::PROP_UINT) != OK ||
        l.server.add_get_property(nullptr, 35, 10, 1234, &out.online, T::PROP_BOOL) != OK ||
        l.server.end_get_response(nullptr) != OK)
      abort();
  }
  void read()
  {
    Command cmd;
    if (l.client.rd_response_or_event(nullptr, cmd) != OK) abort();
    for (;;) {
      unsigned modid, oid, propid;
      unsigned char kind;
      // COMPLETED after the last property ends the loop; any other status than OK aborts.
      Status s = l.client.rd_property(nullptr, modid, oid, propid, kind);
      if (s == COMPLETED) return;
      if (s != OK) abort();
      // The kind picks the destination: 'S' goes to name, 'u' to status, and any other kind to
      // online.
      void* dest = kind == 'S' ? static_cast<void*>(&name) : kind == 'u' ? static_cast<void*>(&status)
                                                                         : static_cast<void*>(&online);
      if (l.client.rd_value(kind, nullptr, dest, 0) != OK) abort();
    }
  }
};

void BM_Memcpy_PropertyReply(benchmark::State& state)
{
  PropertyReply p;
  p.write();
  // Drains the whole reply from client_end, giving the byte count the memcpy baseline copies.
  std::string src(p.l.client_end.available(), '\0');
  p.l.client_end.bl_read_bytes(nullptr, static_cast<unsigned>(src.size()), src.data());
  std::vector<char> dst(src.size());
  unsigned long before = allocations();
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  report(state, before);
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_PropertyReply_RoundTrip(benchmark::State& state)
{
  PropertyReply p;
  p.write();
  p.read();
  unsigned long before = allocations();
  for (auto _ : state) {
    p.write();
    p.read();
    benchmark::DoNotOptimize(p.status);
  }
  report(state, before);
  // The decoded values must equal those in out, so a round trip that decodes wrongly aborts
  // instead of reporting a time.
  if (!(p.name == "alice.smith") || p.status != 2 || !p.online) abort();
}

}  // namespace

BENCHMARK(BM_Memcpy_SubmitRTPPacket);
BENCHMARK(BM_SubmitRTPPacket_Encode);
BENCHMARK(BM_SubmitRTPPacket_Decode);
BENCHMARK(BM_SubmitRTPPacket_RoundTrip);
BENCHMARK(BM_Memcpy_PropertyReply);
BENCHMARK(BM_PropertyReply_RoundTrip);
BENCHMARK_MAIN();
