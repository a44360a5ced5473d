/*
 * Drives the runtime's side of the voice interface from a single voice thread. open(), close() and
 * the other VoiceLink calls that change state only queue a job with post(); run() executes the
 * jobs in order, reconnects while the account is online, and calls tick() to send each sending
 * channel's packets on time. m_channels, m_connected and m_online are touched only by that thread,
 * while stop() also reaches m_conn under m_conn_mutex. echo() runs on the callback listener's
 * thread and hands the packet over as a job, skipping even that when the atomic m_echoing says no
 * channel echoes.
 */
#include "Simulator/VoiceClient.h"

#include "Velmora/audio/g711.h"
#include "VoiceHost/sid/protocol/Status.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace velsim {

namespace {
// Two G.729 frames make one 20 ms payload; G.711 payloads are instead audio::kFrame bytes, one per
// sample.
constexpr size_t kG729Payload = 2 * g729::kFrameBytes;  // 20 ms
constexpr size_t kMaxPayload = 1024;
// Late by more than this, a channel's pace starts afresh instead of catching up.
constexpr auto kMaxLag = std::chrono::milliseconds(200);
}  // namespace

VoiceClient::VoiceClient(const std::string& account, EventLog& log, VoiceStats& stats)
    : m_key("/" + account + "/multirtp_from_skypekit_key"), m_log(log), m_stats(stats) {
  // The thread starts at construction but connects only after set_online(true) or when an open()
  // job needs a connection.
  m_thread = std::thread([this] { run(); });
}

VoiceClient::~VoiceClient() { stop(); }

void VoiceClient::stop() {
  {
    std::lock_guard<std::mutex> lock(m_qmutex);
    // m_stop is set under m_qmutex so run()'s wait, which checks it under the same lock, cannot
    // miss the notification.
    m_stop = true;
    m_cv.notify_one();
  }
  {
    // Wakes the voice thread if it is blocked on the voice host.
    std::lock_guard<std::mutex> lock(m_conn_mutex);
    if (m_conn) m_conn->Disconnect();
  }
  if (m_thread.joinable()) m_thread.join();
}

void VoiceClient::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_qmutex);
  m_jobs.push_back(std::move(job));
  m_cv.notify_one();
}

void VoiceClient::open(uint32_t call, uint32_t cmid, uint32_t conv, const PartyVoice& voice, bool send_now,
                       std::function<void(bool)> opened) {
  // The opened callback runs on the voice thread, with false when there is no voice host, no
  // usable codec or a failed channel setup.
  post([=, this] {
    bool ok = do_open(call, cmid, conv, voice, send_now);
    if (opened) opened(ok);
  });
}

void VoiceClient::start_sending(uint32_t call) {
  post([this, call] {
    auto it = m_channels.find(call);
    if (it != m_channels.end() && !it->second.sending) {
      it->second.sending = true;
      // Pacing starts from now, so the first packet goes out on the next tick instead of a backlog
      // dating from when the channel opened.
      it->second.next_send = Clock::now();
      m_log.printf("VOICE", "call %u: %s on channel %d", call, it->second.voice.echo ? "echoing" : "sending audio",
                   it->second.id);
    }
  });
}

void VoiceClient::start_recording(uint32_t call) {
  post([this, call] {
    auto it = m_channels.find(call);
    if (it == m_channels.end() || !m_connected) return;
    int rv = m_conn->StartRecording(it->second.id);
    if (answered(rv, "StartRecording"))
      m_log.printf("VOICE", "call %u: StartRecording channel %d rv=%d", call, it->second.id, rv);
  });
}

void VoiceClient::set_tone(uint32_t call, int tone_hz) {
  post([this, call, tone_hz] {
    auto it = m_channels.find(call);
    if (it != m_channels.end()) it->second.tone.set(tone_hz);
  });
}

void VoiceClient::burst(uint32_t call, int packets, std::function<void(int)> done) {
  post([this, call, packets, done] {
    auto it = m_channels.find(call);
    int sent = 0;
    if (it != m_channels.end() && m_connected) {
      while (sent < packets && submit(it->second)) ++sent;
      m_log.printf("VOICE", "call %u: burst of %d packets on channel %d, %d submitted", call, packets,
                   it->second.id, sent);
    }
    // done is called even when the call has no channel or there is no connection, then with 0; a
    // burst stops at the first failed submit, which has already dropped the connection.
    done(sent);
  });
}

void VoiceClient::close(uint32_t call) {
  post([this, call] { do_close(call); });
}

void VoiceClient::set_online(bool online) {
  post([this, online] {
    m_online = online;
    if (online) m_next_connect = Clock::now();
  });
}

void VoiceClient::echo(int channel, const uint8_t* rtp, size_t n) {
  if (m_echoing.load() == 0) return;
  size_t header = rtp::payload_offset(rtp, n);
  // A zero offset means the packet has no usable payload; the size limit keeps the payload within
  // submit()'s fixed packet buffer.
  if (!header || n - header > kMaxPayload) return;
  // The payload is copied because the job runs later, after the caller's buffer may be gone.
  std::string payload(reinterpret_cast<const char*>(rtp) + header, n - header);
  post([this, channel, payload = std::move(payload)] {
    for (auto& [call, ch] : m_channels)
      if (ch.id == channel && ch.voice.echo) {
        if (ch.sending && m_connected) submit(ch, payload.data(), payload.size());
        return;
      }
  });
}

bool VoiceClient::connect(int timeout_ms) {
  // The client is published under m_conn_mutex before the blocking Connect, so stop() can
  // disconnect it while the connect is still waiting.
  auto conn = std::make_unique<Sid::SkypeMultiRTPInterfaceClient>();
  {
    std::lock_guard<std::mutex> lock(m_conn_mutex);
    m_conn = std::move(conn);
  }
  if (!m_conn->Connect(m_key.c_str(), timeout_ms)) {
    std::lock_guard<std::mutex> lock(m_conn_mutex);
    m_conn.reset();
    return false;
  }
  m_connected = true;
  m_log.printf("VOICE", "connected to the voice host at %s", m_key.c_str());
  return true;
}

void VoiceClient::disconnect(const char* why) {
  if (!m_connected) return;
  m_connected = false;
  m_log.printf("VOICE", "voice host connection lost (%s)", why);
  std::lock_guard<std::mutex> lock(m_conn_mutex);
  if (m_conn) m_conn->Disconnect();
  m_conn.reset();
  // Channels stay in m_channels, so close() still unbinds their statistics, but none sends again
  // until start_sending() is called for it.
  for (auto& [call, ch] : m_channels) ch.sending = false;
}

bool VoiceClient::answered(int rv, const char* name) {
  // Only rv == -1 signals a possible failure: with an ERR_CALL status the host answered with an
  // error and the connection is kept, while any other status drops it, so callers must check
  // m_connected before using m_conn again.
  if (rv != -1 || m_conn->last_status() == Sid::Protocol::OK) return true;
  if (m_conn->last_status() == Sid::Protocol::ERR_CALL) {
    m_log.printf("VOICE", "%s answered with the error response", name);
  } else {
    char why[64];
    snprintf(why, sizeof why, "%s failed", name);
    disconnect(why);
  }
  return false;
}

bool VoiceClient::choose_codec(std::string& name, int& pt) {
  unsigned count = 0;
  if (!answered(m_conn->GetCodecCount(count), "GetCodecCount")) return false;
  // At most the first 16 codecs are examined, in the host's order, and the first PCMU, PCMA or
  // G729 wins; a GetCodec not returning 1 is skipped.
  for (unsigned id = 0; id < count && id < 16 && m_connected; ++id) {
    Sid::SkypeMultiRTPInterface::Codec codec;
    int rv = m_conn->GetCodec(id, codec);
    if (!answered(rv, "GetCodec") || rv != 1) continue;
    std::string n(codec.Name.data(), codec.Name.length());
    if (n == "PCMU" || n == "PCMA" || n == "G729") {
      name = n;
      pt = codec.PayloadType;
      return true;
    }
  }
  return false;
}

bool VoiceClient::do_open(uint32_t call, uint32_t cmid, uint32_t conv, const PartyVoice& voice, bool send_now) {
  if (!m_connected && !connect(500)) {
    m_log.printf("VOICE", "call %u: no voice host at %s, the call has no audio", call, m_key.c_str());
    return false;
  }
  Channel ch;
  ch.call = call;
  ch.voice = voice;
  ch.tone.set(voice.tone_hz);
  // A file's bytes are later sent as payload unchanged, whatever the codec; an unreadable path
  // gives an empty file, and the tone is used.
  if (!voice.audio_file.empty()) {
    std::ifstream in(voice.audio_file, std::ios::binary);
    ch.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (ch.file.empty())
      m_log.printf("VOICE", "call %u: audio file %s unreadable or empty, using the tone", call,
                   voice.audio_file.c_str());
  }
  if (!choose_codec(ch.codec, ch.stream.pt)) {
    m_log.printf("VOICE", "call %u: the voice host offers no PCMU, PCMA or G729 codec", call);
    return false;
  }
  int channel = -1;
  int rv = m_conn->CreateChannel(cmid, conv, channel);
  if (!answered(rv, "CreateChannel") || rv != 1) {
    m_log.printf("VOICE", "call %u: CreateChannel failed", call);
    return false;
  }
  ch.id = channel;
  m_stats.bind(ch.id, call, ch.codec, voice.analysis);
  m_log.printf("VOICE", "call %u: CreateChannel cmid=%u conv=%u -> channel %d, codec %s pt %d", call, cmid, conv,
               ch.id, ch.codec.c_str(), ch.stream.pt);
  // Packets are 20 ms, at 8 kbit/s for G.729 or 64 kbit/s for PCMU and PCMA.
  int bitrate = ch.codec == "G729" ? 8000 : 64000;
  int rv_codec = m_conn->SetSendCodec(ch.id, ch.codec.c_str(), 20, bitrate, ch.stream.pt);
  bool ok = answered(rv_codec, "SetSendCodec");
  int rv_play = ok ? m_conn->StartPlayback(ch.id) : 0;
  ok = ok && answered(rv_play, "StartPlayback");
  m_log.printf("VOICE", "call %u: SetSendCodec rv=%d StartPlayback rv=%d", call, rv_codec, rv_play);
  if (!ok) return false;
  // An encoder is needed only for the generated tone, since file bytes are sent unencoded.
  if (ch.codec == "G729" && ch.file.empty()) ch.g729 = std::make_unique<g729::Encoder>();
  std::random_device rd;
  ch.stream.ssrc = rd();
  ch.stream.seq = static_cast<uint16_t>(rd());
  ch.sending = send_now;
  ch.next_send = Clock::now();
  if (send_now)
    m_log.printf("VOICE", "call %u: %s on channel %d", call, voice.echo ? "echoing" : "sending audio", ch.id);
  // The counter is raised for the new channel and lowered for an echoing channel it replaces under
  // the same call, so it matches the echoing channels in m_channels.
  if (voice.echo) ++m_echoing;
  auto old = m_channels.find(call);
  if (old != m_channels.end() && old->second.voice.echo) --m_echoing;
  m_channels[call] = std::move(ch);
  return true;
}

void VoiceClient::do_close(uint32_t call) {
  auto it = m_channels.find(call);
  if (it == m_channels.end()) return;
  int id = it->second.id;
  if (it->second.voice.echo) --m_echoing;
  // The channel and its statistics binding go first, so the call is forgotten even when the voice
  // host cannot be told.
  m_channels.erase(it);
  m_stats.unbind(call);
  if (!m_connected) return;
  int rv[3] = {0, 0, 0};
  const char* names[3] = {"StopPlayback", "StopRecording", "DeleteChannel"};
  // The loop stops as soon as a failed answer drops the connection; the steps not tried stay 0 in
  // the log line.
  for (int k = 0; k < 3 && m_connected; ++k) {
    rv[k] = k == 0 ? m_conn->StopPlayback(id) : k == 1 ? m_conn->StopRecording(id) : m_conn->DeleteChannel(id);
    answered(rv[k], names[k]);
  }
  m_log.printf("VOICE", "call %u: StopPlayback rv=%d StopRecording rv=%d DeleteChannel rv=%d on channel %d", call,
               rv[0], rv[1], rv[2], id);
}

void VoiceClient::fill_payload(Channel& ch, char* payload, size_t n) {
  if (!ch.file.empty()) {
    // The file plays in a loop: with a 3-byte file and n = 160, file_pos wraps around 53 times and
    // ends at 1.
    for (size_t k = 0; k < n; ++k) {
      payload[k] = ch.file[ch.file_pos];
      ch.file_pos = (ch.file_pos + 1) % ch.file.size();
    }
    return;
  }
  int16_t pcm[audio::kFrame];
  ch.tone.fill(pcm, audio::kFrame);
  // The encoder writes the payload from the tone samples; n is not consulted on this path.
  if (ch.g729) {
    ch.g729->encode(pcm, audio::kFrame, reinterpret_cast<uint8_t*>(payload));
    return;
  }
  bool ulaw = ch.codec == "PCMU";
  for (size_t k = 0; k < n && k < audio::kFrame; ++k)
    payload[k] = static_cast<char>(ulaw ? g711_linear_to_ulaw(pcm[k]) : g711_linear_to_alaw(pcm[k]));
}

bool VoiceClient::submit(Channel& ch, const char* payload, size_t n) {
  char pkt[rtp::kHeader + kMaxPayload];
  // Without a payload, n becomes one 20 ms payload for the channel's codec.
  if (!payload) n = ch.codec == "G729" ? kG729Payload : audio::kFrame;
  ch.stream.header(pkt, audio::kFrame);
  if (payload)
    std::copy(payload, payload + n, pkt + rtp::kHeader);
  else
    fill_payload(ch, pkt + rtp::kHeader, n);
  m_conn->SubmitRTPPacket(ch.id, SEBinary(pkt, static_cast<unsigned>(rtp::kHeader + n)));
  // Any status other than OK drops the connection, an error response included.
  if (m_conn->last_status() != Sid::Protocol::OK) {
    disconnect("SubmitRTPPacket failed");
    return false;
  }
  m_stats.sent(ch.call);
  return true;
}

VoiceClient::Clock::time_point VoiceClient::tick() {
  auto now = Clock::now();
  // With nothing due, the thread still wakes at most 100 ms later.
  auto next = now + std::chrono::milliseconds(100);
  for (auto& [call, ch] : m_channels) {
    // Echoing channels send only when a packet arrives, through echo().
    if (!ch.sending || ch.voice.echo || !m_connected) continue;
    const auto pace = std::chrono::milliseconds(ch.voice.packet_ms);
    if (now >= ch.next_send) {
      // A failed submit has already disconnected, so the remaining channels are left for this
      // round.
      if (!submit(ch)) return now + pace;
      ch.next_send += pace;
      // With packet_ms 20: if next_send was 300 ms ago, it advances to 280 ms ago, still more than
      // 200 ms late, so pacing restarts at now + 20 ms; a channel 50 ms late instead sends one
      // packet per tick until it catches up.
      if (now - ch.next_send > kMaxLag) ch.next_send = now + pace;
    }
    next = std::min(next, ch.next_send);
  }
  return next;
}

void VoiceClient::run() {
  auto next_tick = Clock::now();
  std::unique_lock<std::mutex> lock(m_qmutex);
  while (!m_stop) {
    // Wakes on a new job, on stop, or when the tick or reconnect time comes.
    m_cv.wait_until(lock, next_tick, [this] { return m_stop || !m_jobs.empty(); });
    if (m_stop) break;
    while (!m_jobs.empty()) {
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      // Jobs run without m_qmutex so other threads can keep posting while a job blocks on the
      // voice host.
      lock.unlock();
      job();
      lock.lock();
      // Checked after each job so stop() does not wait for the rest of the queue.
      if (m_stop) return;
    }
    lock.unlock();
    auto now = Clock::now();
    if (m_online && !m_connected && now >= m_next_connect) {
      // A failed attempt is retried a second later; the 200 ms timeout bounds how long queued jobs
      // wait behind it.
      connect(200);
      m_next_connect = Clock::now() + std::chrono::seconds(1);
    }
    next_tick = tick();
    // While offline no reconnect is tried, so only the channels' send times set the next wake.
    if (m_online && !m_connected) next_tick = std::min(next_tick, m_next_connect);
    lock.lock();
  }
}

}  // namespace velsim
