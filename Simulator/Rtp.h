#ifndef SIMULATOR_RTP_H
#define SIMULATOR_RTP_H

// The parts of RTP the simulator reads and writes: a packet's payload, its
// header, and the order in which a stream's packets arrive.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velsim::rtp {

constexpr size_t kHeader = 12;

// Where the payload of an RTP packet starts (after its CSRCs and header
// extension); 0 when the packet is too short to have one.
size_t payload_offset(const uint8_t* p, size_t n);

// The sending side of one stream: writes each packet's fixed header.
struct Stream {
  uint16_t seq = 0;
  uint32_t ts = 0, ssrc = 0;
  int pt = 0;
  bool first = true;
  // A 12-byte header for the next packet, then advances seq and timestamp.
  void header(char* out, uint32_t samples);
};

// The receiving side: how each packet's sequence number follows the ones
// before. Old packets are judged within the last 1024 sequence numbers; a
// jump back further than that, or a new SSRC, starts the stream afresh.
class Sequence {
public:
  struct Step {
    uint32_t gap = 0;        // sequence numbers skipped before this packet
    bool duplicate = false;  // seen before
    bool reordered = false;  // older than the newest, not seen before
  };
  Step add(uint16_t seq, uint32_t ssrc);

private:
  static constexpr unsigned kWindow = 1024;
  void restart(uint16_t seq, uint32_t ssrc);
  bool m_started = false;
  uint16_t m_highest = 0;
  uint32_t m_ssrc = 0;
  std::bitset<kWindow> m_seen;
};

}  // namespace velsim::rtp

#endif
