/*
 * Builds the fixed header of outgoing RTP packets and judges the sequence numbers of incoming
 * ones. Stream::header writes a version-2 header, setting the marker bit on the first packet only,
 * then moves the sequence number and timestamp forward. Sequence keeps the highest number seen and
 * a 1024-bit window of recent arrivals, and reports for each packet its gap, a duplicate or a
 * reorder. A new SSRC, or a jump back of 1024 or more, starts the stream again.
 */
#include "Simulator/Rtp.h"

namespace velsim::rtp {

size_t payload_offset(const uint8_t* p, size_t n) {
  if (n < kHeader) return 0;
  // The low 4 bits count 4-byte CSRCs, and the 0x10 bit adds a 4-byte extension header plus its
  // length in words; for example 0x91 with an extension length of 2 gives 12+4, then +4+8, so an
  // offset of 28.
  size_t header = kHeader + 4 * static_cast<size_t>(p[0] & 0x0F);
  if ((p[0] & 0x10) && n >= header + 4) header += 4 + 4 * static_cast<size_t>((p[header + 2] << 8) | p[header + 3]);
  return header < n ? header : 0;
}

void Stream::header(char* out, uint32_t samples) {
  out[0] = static_cast<char>(0x80);
  out[1] = static_cast<char>((first ? 0x80 : 0) | (pt & 0x7F));
  out[2] = static_cast<char>(seq >> 8);
  out[3] = static_cast<char>(seq);
  for (int k = 0; k < 4; ++k) {
    out[4 + k] = static_cast<char>(ts >> (24 - 8 * k));
    out[8 + k] = static_cast<char>(ssrc >> (24 - 8 * k));
  }
  first = false;
  ++seq;
  ts += samples;
}

void Sequence::restart(uint16_t seq, uint32_t ssrc) {
  m_started = true;
  m_highest = seq;
  m_ssrc = ssrc;
  m_seen.reset();
  m_seen.set(seq % kWindow);
}

Sequence::Step Sequence::add(uint16_t seq, uint32_t ssrc) {
  Step step;
  if (!m_started || ssrc != m_ssrc) {
    restart(seq, ssrc);
    return step;
  }
  // 16-bit subtraction handles wraparound: with a highest of 65535 and an incoming 1, ahead is 2
  // and the gap is 1.
  uint16_t ahead = static_cast<uint16_t>(seq - m_highest);
  if (ahead != 0 && ahead < 0x8000) {
    // Clears the slots being skipped so that bits left from 1024 numbers earlier are not read as
    // duplicates.
    for (uint32_t k = 1; k <= ahead && k <= kWindow; ++k) m_seen.reset((m_highest + k) % kWindow);
    m_seen.set(seq % kWindow);
    step.gap = ahead - 1u;
    m_highest = seq;
    return step;
  }
  uint16_t back = static_cast<uint16_t>(m_highest - seq);
  if (back >= kWindow) {
    restart(seq, ssrc);
    return step;
  }
  if (m_seen.test(seq % kWindow)) {
    step.duplicate = true;
  } else {
    m_seen.set(seq % kWindow);
    step.reordered = true;
  }
  return step;
}

}  // namespace velsim::rtp
