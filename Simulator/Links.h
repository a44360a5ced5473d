#ifndef SIMULATOR_LINKS_H
#define SIMULATOR_LINKS_H

// The interfaces through which the account model reaches the client
// connection and the voice side without knowing either.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Simulator/Settings.h"

namespace velsim {

// The current client connection, as the model sees it: whole messages are
// queued and written in order by the connection's writer.
class Outbound {
public:
  virtual ~Outbound() = default;
  virtual void send(std::string bytes, std::string log_line) = 0;
  // Ends the connection (the control command "drop").
  virtual void drop() = 0;
};

// What a call's remote party sends on its voice channel, and how what it
// receives is judged.
struct PartyVoice {
  int tone_hz = 0;
  std::string audio_file;  // payload bytes in the codec, looped, instead of the tone
  int packet_ms = 20;      // one 20 ms packet every packet_ms
  bool echo = false;       // each packet received goes back instead
  Analysis analysis = Analysis::Full;
};

// The runtime side of the voice interface, per call. Every operation only
// queues work for the voice thread and returns at once; the completion
// functions run later on the voice thread and must not block.
class VoiceLink {
public:
  virtual ~VoiceLink() = default;
  // Ask for the codec, create the call's channel, set the send codec and
  // start playback; with `send_now` the party's audio starts at once.
  // `opened` (may be empty) learns whether the channel was made.
  virtual void open(uint32_t call, uint32_t call_member_id, uint32_t conversation, const PartyVoice& voice,
                    bool send_now, std::function<void(bool)> opened) = 0;
  virtual void start_sending(uint32_t call) = 0;
  virtual void start_recording(uint32_t call) = 0;
  virtual void set_tone(uint32_t call, int tone_hz) = 0;
  // Submits `packets` packets of the party's audio at once; `done` learns
  // how many went out.
  virtual void burst(uint32_t call, int packets, std::function<void(int)> done) = 0;
  // Stop playback and delete the channel.
  virtual void close(uint32_t call) = 0;
  // The account logged in or out: the voice connection is kept while it is in.
  virtual void set_online(bool online) = 0;
  // "key=value ..." of what the channel of a call received and sent.
  virtual std::string stats(uint32_t call) = 0;
  // Starts a new phase of the call's received-audio figures (VoiceStats).
  virtual bool new_phase(uint32_t call, std::string& closed, size_t& number) = 0;
};

// A voice side that does nothing: a model without voice (tests, fuzzing).
class NoVoice : public VoiceLink {
public:
  void open(uint32_t, uint32_t, uint32_t, const PartyVoice&, bool, std::function<void(bool)> opened) override {
    if (opened) opened(false);
  }
  void start_sending(uint32_t) override {}
  void start_recording(uint32_t) override {}
  void set_tone(uint32_t, int) override {}
  void burst(uint32_t, int, std::function<void(int)> done) override { done(0); }
  void close(uint32_t) override {}
  void set_online(bool) override {}
  std::string stats(uint32_t) override { return "voice=none"; }
  bool new_phase(uint32_t, std::string&, size_t&) override { return false; }
};

}  // namespace velsim

#endif
