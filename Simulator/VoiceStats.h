#ifndef SIMULATOR_VOICESTATS_H
#define SIMULATOR_VOICESTATS_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Simulator/Audio.h"
#include "Simulator/G729.h"
#include "Simulator/Rtp.h"
#include "Simulator/Settings.h"

namespace velsim {

// What each call's voice channel sent and received, shared by the voice
// client (which binds channels to calls) and the callback listener (which
// records what the gateway delivers). What a call received is kept by
// phase: a test marks the start of a new phase and reads the figures of
// each one (say ringback, then the callee's tone, then DTMF).
class VoiceStats {
public:
  static constexpr size_t kMaxPhases = 100;

  void bind(int channel, uint32_t call, const std::string& codec, Analysis analysis = Analysis::Full);
  void unbind(uint32_t call);
  void sent(uint32_t call, uint64_t packets = 1);
  // One SendRTPPacket from the gateway: an RTP packet for `channel`, whose
  // audio (PCMU, PCMA or G729) goes to the call's analyser.
  void received(int channel, const uint8_t* rtp, size_t n);
  // "key=value ..." of the call: totals, then each phase's figures.
  std::string text(uint32_t call);
  // Ends the call's current phase and starts the next: false when the call
  // has had kMaxPhases already. `closed` gets the figures of the phase that
  // ended, `number` the number of the new one (the first is 1).
  bool new_phase(uint32_t call, std::string& closed, size_t& number);
  uint64_t unmatched();

private:
  struct Figures {
    explicit Figures(bool light) : analyser(light) {}
    uint64_t packets = 0, bytes = 0, gaps = 0, duplicates = 0, reordered = 0;
    audio::Analyser analyser;
  };
  struct PerCall {
    int channel = -1;
    std::string codec;
    bool bound = false;
    bool light = false;
    uint64_t tx_packets = 0;
    rtp::Sequence sequence;
    std::vector<Figures> phases;
    std::unique_ptr<g729::Decoder> g729;
  };
  static std::string figures_text(const std::vector<const Figures*>& parts, const std::string& prefix);
  PerCall& call_entry(uint32_t call);

  std::mutex m_mutex;
  std::map<uint32_t, PerCall> m_calls;
  std::map<int, uint32_t> m_by_channel;
  uint64_t m_unmatched = 0;
};

}  // namespace velsim

#endif
