/*
 * Collects per-call voice figures behind one mutex, since bind, unbind and sent come from the
 * voice client's thread and received from the callback listener's. bind() maps a channel to a
 * call, and m_by_channel routes each received packet to its call; the packet's counts, RTP
 * sequence checks and decoded audio go into the call's latest phase, which new_phase() closes.
 * text() and new_phase() render figures as "key=value" text, and a call entry holds at least one
 * phase from its creation on.
 */
#include "Simulator/VoiceStats.h"

#include <algorithm>

#include "Velmora/audio/g711.h"

namespace velsim {

VoiceStats::PerCall& VoiceStats::call_entry(uint32_t call) {
  // Creates the entry on first use, with one phase so that phases.back() is always valid.
  PerCall& c = m_calls[call];
  if (c.phases.empty()) c.phases.emplace_back(c.light);
  return c;
}

void VoiceStats::bind(int channel, uint32_t call, const std::string& codec, Analysis analysis) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PerCall& c = m_calls[call];
  c.channel = channel;
  c.codec = codec;
  c.bound = true;
  // Existing phases keep the analyser mode they were created with; only later phases follow this
  // bind's analysis.
  c.light = analysis == Analysis::Light;
  if (c.phases.empty()) c.phases.emplace_back(c.light);
  // Light analysis counts what arrives without decoding G.729.
  if (codec == "G729" && !c.light && !c.g729) c.g729 = std::make_unique<g729::Decoder>();
  m_by_channel[channel] = call;
}

void VoiceStats::unbind(uint32_t call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_calls.find(call);
  if (it == m_calls.end() || !it->second.bound) return;
  it->second.bound = false;
  auto ch = m_by_channel.find(it->second.channel);
  // The mapping is removed only if the channel still belongs to this call, so unbinding an old
  // call does not cut off a newer call reusing the channel number; the entry itself stays for
  // text().
  if (ch != m_by_channel.end() && ch->second == call) m_by_channel.erase(ch);
}

void VoiceStats::sent(uint32_t call, uint64_t packets) {
  std::lock_guard<std::mutex> lock(m_mutex);
  call_entry(call).tx_packets += packets;
}

void VoiceStats::received(int channel, const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto ch = m_by_channel.find(channel);
  if (ch == m_by_channel.end()) {
    // Packets for unbound channels are only counted.
    ++m_unmatched;
    return;
  }
  PerCall& c = call_entry(ch->second);
  Figures& f = c.phases.back();
  ++f.packets;
  f.bytes += n;
  // Packets shorter than an RTP header still count as received, but get no sequence or audio
  // analysis.
  if (n < rtp::kHeader) return;
  // Bytes 2 to 3 are the RTP sequence number and bytes 8 to 11 the SSRC, both big-endian.
  rtp::Sequence::Step step = c.sequence.add(static_cast<uint16_t>((p[2] << 8) | p[3]),
                                            static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11]);
  f.gaps += step.gap;
  f.duplicates += step.duplicate;
  f.reordered += step.reordered;
  size_t header = rtp::payload_offset(p, n);
  if (!header) return;
  const uint8_t* payload = p + header;
  size_t len = n - header;
  int16_t pcm[1024];
  size_t samples = 0;
  // Payloads of any other codec, or G729 under light analysis, are counted above but not analysed.
  if (c.codec == "PCMU" || c.codec == "PCMA") {
    bool ulaw = c.codec == "PCMU";
    // G.711 is one byte per sample, decoded in pieces of at most 1024 samples; a 160-byte payload
    // is a single piece.
    for (size_t k = 0; k < len; k += samples) {
      samples = std::min(len - k, sizeof pcm / sizeof pcm[0]);
      for (size_t s = 0; s < samples; ++s)
        pcm[s] = ulaw ? g711_ulaw_to_linear(payload[k + s]) : g711_alaw_to_linear(payload[k + s]);
      f.analyser.add(pcm, samples);
    }
  } else if (c.g729) {
    // Whole frames at a time, as many as fit the buffer.
    constexpr size_t kFrames = sizeof pcm / sizeof pcm[0] / g729::kFrameSamples;
    // With G.729's standard 80-sample frames, kFrames is 12, so payloads are decoded 120 bytes at
    // a time.
    for (size_t k = 0; k < len; k += kFrames * g729::kFrameBytes) {
      size_t piece = std::min(len - k, kFrames * g729::kFrameBytes);
      f.analyser.add(pcm, c.g729->decode(payload + k, piece, pcm));
    }
  }
}

std::string VoiceStats::figures_text(const std::vector<const Figures*>& parts, const std::string& prefix) {
  uint64_t packets = 0, bytes = 0, gaps = 0, dups = 0, reordered = 0;
  size_t blocks = 0, silent = 0;
  int last = 0;
  std::map<int, size_t> hist;
  std::string digits;
  for (const Figures* f : parts) {
    packets += f->packets;
    bytes += f->bytes;
    gaps += f->gaps;
    dups += f->duplicates;
    reordered += f->reordered;
    blocks += f->analyser.blocks();
    silent += f->analyser.silent_blocks();
    // The latest nonzero frequency among the parts wins, so a later silent phase does not hide an
    // earlier tone.
    if (f->analyser.last_freq()) last = f->analyser.last_freq();
    for (const auto& [freq, count] : f->analyser.histogram()) hist[freq] += count;
    digits += f->analyser.digits();
  }
  auto kv = [&prefix](const char* key, const std::string& value) { return " " + prefix + key + "=" + value; };
  std::string out = kv("received", std::to_string(packets)) + kv("bytes", std::to_string(bytes)) +
                    kv("freq", std::to_string(last)) + kv("top_freq", std::to_string(audio::top_of(hist))) +
                    kv("blocks", std::to_string(blocks)) + kv("silent", std::to_string(silent)) +
                    kv("dtmf", digits.empty() ? "-" : digits) + kv("gaps", std::to_string(gaps)) +
                    kv("dups", std::to_string(dups)) + kv("reordered", std::to_string(reordered));
  // Drops the leading space of the first pair.
  return out.substr(1);
}

std::string VoiceStats::text(uint32_t call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_calls.find(call);
  // A call never bound or sent on has no entry.
  if (it == m_calls.end()) return "voice=none";
  const PerCall& c = it->second;
  std::vector<const Figures*> all;
  for (const Figures& f : c.phases) all.push_back(&f);
  std::string out = "voice_channel=" + std::to_string(c.channel) + " codec=" + (c.codec.empty() ? "-" : c.codec) +
                    " sent=" + std::to_string(c.tx_packets) + " " + figures_text(all, "") +
                    " analysis=" + (c.light ? "light" : "full") + " phase=" + std::to_string(c.phases.size());
  // Per-phase figures, prefixed p1_, p2_ and so on, follow the totals only once a second phase
  // exists.
  if (c.phases.size() > 1)
    for (size_t k = 0; k < c.phases.size(); ++k)
      out += " " + figures_text({&c.phases[k]}, "p" + std::to_string(k + 1) + "_");
  return out;
}

bool VoiceStats::new_phase(uint32_t call, std::string& closed, size_t& number) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PerCall& c = call_entry(call);
  if (c.phases.size() >= kMaxPhases) return false;
  // A call still in its first phase gets that phase's figures in closed and number 2.
  closed = figures_text({&c.phases.back()}, "");
  c.phases.emplace_back(c.light);
  number = c.phases.size();
  return true;
}

uint64_t VoiceStats::unmatched() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_unmatched;
}

}  // namespace velsim
