#ifndef VELMORA_VOICEHOST_RTPLOOPBACK_H
#define VELMORA_VOICEHOST_RTPLOOPBACK_H

#include <cstddef>
#include <cstdint>

#include "Velmora/media/MediaSend.h"
#include "Velmora/registry/ChannelTableLock.h"
#include "VoiceHost/multirtp/SkypeMultiRTPInterface.h"

struct S_Skype;
struct S_User;
class CallControl;

// The voice host of one Skype account: binds the runtime's voice channels to
// channel records and moves each call's audio between the runtime and the
// channel's SIP leg. Its operations run on the account's voice host thread.
//
// Every packet the runtime submits (SubmitRTPPacket.cpp) paces the call it
// belongs to, 50 packets a second:
//   - a SIP caller's call: the Skype audio goes to the SIP peer, from the
//     Skype side's early media on; with PCMA and G.729 one frame the SIP side
//     queued goes back to Skype (PCMU goes to Skype as it arrives from SIP);
//   - a Skype caller's call: connected, the same relay; while the gateway
//     collects the extension, the number prompt with its replays and
//     time-outs; while the SIP side is called or rings, ringback one second
//     in five, and the call given up when the SIP request fails or rings
//     too long.
class RTPLoopback : public Sid::SkypeMultiRTPInterface {
public:
  RTPLoopback(Sid::SkypeMultiRTPCallbackInterface* callback, S_Skype* account);

  int GetVersion(String& version) override;
  int GetLastError() override;
  int Init() override;
  int Uninit() override;
  int CreateChannel(unsigned call_member_id, unsigned conversation_id, int& channel) override;
  int DeleteChannel(int channel_id) override;
  int ChangeConversationId(int channel_id, unsigned conversation_id, unsigned call_member_id) override;
  int GetCodec(unsigned id, Codec& codec) override;
  int GetCodecCount(unsigned& count) override;
  int SetSendCodec(int channel_id, const String& Name, int PacketSize, int BitRate, int PayloadType) override;
  void InformSendPacketLoss(int channel_id, unsigned packetLossBeforeFEC, unsigned packetLossAfterFEC,
                            unsigned jitterBeforeFEC, unsigned jitterAfterFEC) override;
  int StartPlayback(int channel_id) override;
  int StopPlayback(int channel_id) override;
  int StartRecording(int channel_id) override;
  int StopRecording(int channel_id) override;
  void SubmitRTPPacket(int channel_id, const Binary& data) override;
  int SendDTMF(int channel_id, int eventnr, int rtp_type) override;
  int SetOutputAmplification(int channel_id, int scale) override;
  int CustomCommand(const String& command, String& result_str) override;

  uint32_t active_channels() const { return m_activechannels; }

  // Voice channels of one account.
  static constexpr int VOICE_CHANNELS = 32;
  // Skype packets a Skype caller's call waits for its SIP request while it
  // fails or has no answer: connected, the 2000th ends it; being set up, the
  // 2001st.
  static constexpr int SIP_REQUEST_PACKETS = 2000;
  // Skype packets a SIP callee may be alerted: the 20002nd cancels the call.
  static constexpr int ALERTING_PACKETS = 20000;

private:
  // True when the channel record belongs to this host's account.
  bool OwnsRecord(const S_Skype* record_account) const;

  // A packet from Skype for a record of this account (SubmitRTPPacket.cpp):
  // `packet` is at least an RTP header.
  void sip_caller_packet(S_User& user, const uint8_t* packet, size_t len);
  void skype_caller_packet(const ChannelTableLock& lock, S_User& user, const uint8_t* packet, size_t len);
  // Skype's payload to the SIP peer and, with PCMA or G.729, a frame the SIP
  // side queued back to Skype.
  void relay(S_User& user, const uint8_t* packet, size_t len);
  // The number prompt toward a Skype caller.
  void prompt(const ChannelTableLock& lock, S_User& user, const uint8_t* packet);
  // A Skype caller whose SIP side is called or rings.
  void setting_up(const ChannelTableLock& lock, S_User& user, const uint8_t* packet, size_t len);
  // Ends the Skype leg and closes the call with `result`; the SIP leg too
  // when `cancel_sip`.
  void end_call(const ChannelTableLock& lock, S_User& user, int result, bool cancel_sip);
  // The gateway's call control, or null.
  CallControl* calls() const;

  SkypePacketSender m_to_skype;  // used on the voice host thread only

  // The account's callback client; not owned. Packets toward Skype go
  // through the account record's `cb` (the same object), whose shared
  // reference keeps it alive while a packet is being sent.
  Sid::SkypeMultiRTPCallbackInterface* m_callback;
  int32_t m_channel_created = 0;
  S_Skype* ps_skype;  // not owned
  uint32_t m_activechannels = 0;
};

#endif
