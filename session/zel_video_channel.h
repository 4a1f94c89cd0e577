// The media engine's RTP video channel (channel 1 for a session that
// carries an RTP video content; no call of this system offers one).
//
// The sender cuts every frame into RTP payloads that each end in a 20-byte
// trailer of five little-endian 32-bit fields: sequence, frame number,
// frame length, frame value and the payload's offset in the frame. Viewer
// mode (0): every RTP packet from the transport goes by UDP to 127.0.0.1 at
// the video port, where the receiver thread's RTP session takes the
// payloads and the reassembly below puts them into a ring of ten 1 MiB
// frame buffers; the application reads whole frames with ReadFrame. While
// receiving, the channel reports loss to the sender on the control channel
// (the 12-byte VideoLossReport through the engine's Send on channel 0) at
// the first payload after each 200 ms. Server mode (1): Send and SendRtp
// hand payloads to a send-only RTP session aimed at 127.0.0.1 at the relay
// port, whose relay thread forwards them to the transport.
//
// Bounds: a payload whose frame bytes would reach past the frame buffer, or
// whose frame is longer than the buffer, is dropped.
//
// Threads: the receiver thread runs the reassembly (OnRtpPayload); one
// application thread reads frames; the worker thread forwards RTP packets
// (OnRtpPacket) and changes the send state. The ring needs no lock: a
// slot's length is the hand-off, published with release ordering after the
// frame's bytes and read with acquire ordering by the reader, who frees the
// slot by writing 0 when it asks for the next frame (so the frame it holds
// is never written under it). A reassembly that waits for the reader to
// free a slot gives up once the channel is being destroyed.
#ifndef SESSION_ZEL_VIDEO_CHANNEL_H_
#define SESSION_ZEL_VIDEO_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "session/media_channel.h"

struct _RtpSession;

namespace talk_base {
class AsyncSocket;
class PhysicalSocketServer;
}

namespace cricket {

class ORtpReceiverThread;
class RtpSenderReceiver;
typedef RtpSenderReceiver RtpVideoSenderReceiver;
class ZEL_MediaEngine;

// One complete frame as the reader receives it. data points into the
// channel's frame buffer and stays valid until the reader's next ReadFrame.
struct VideoFrameDesc {
  uint32_t frame_number;
  int frame_length;
  uint32_t frame_value;
  uint32_t reserved;  // 0
  uint8_t* data;
};

class ZEL_VideoChannel : public VideoMediaChannel {
 public:
  static constexpr int kSlots = 10;
  static constexpr int kFrameBytes = 1 << 20;
  static constexpr int kTrailerBytes = 20;
  static constexpr uint32_t kLossReportType = 0x502;
  static constexpr int kLossReportBytes = 12;

  // mode 0 viewer, 1 server; engine receives the loss reports (may be null).
  ZEL_VideoChannel(int mode, ZEL_MediaEngine* engine);
  ~ZEL_VideoChannel() override;

  // Server mode while sending: the payload at the current send timestamp;
  // frees data in every case. The stack's result, or 0.
  int Send(void* data, int len) override;
  // ReadFrame into buf, which must hold a VideoFrameDesc (0 when len is
  // too small).
  int Read(void* buf, int len) override;

  void OnRtpPacket(const void* data, int len) override;
  void OnRtcpPacket(const void* data, int len) override {}
  void SetRemoteSsrc(uint32_t ssrc) override {}
  bool SetRtcpCName(const std::string& name) override { return true; }
  bool Mute(bool on) override { return false; }
  bool SetMaxSendBandwidth(int bps) override { return true; }
  bool SetSendCodecOption() override { return true; }
  // The channel keeps no adapter.
  void SetRecvAdapter(ZEL_CallBackAdapt* adapter) override {}
  // The frame reassembly (receiver thread).
  void OnRtpPayload(const void* data, int len) override;

  bool SetRender(bool on) override { return true; }
  // Sending follows the value; the answer is false.
  bool SetSend(bool on) override;
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) override { return true; }
  bool RemoveStream(uint32_t ssrc) override { return true; }
  bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) override {
    return true;
  }
  bool GetStats(MediaInfo* info) override { return true; }
  // The next complete frame: its length, or 0 after a second without one.
  int ReadFrame(VideoFrameDesc* frame) override;
  // Server mode while sending: steps the send timestamp by 8 when advance
  // is set, then sends; the data stays the caller's.
  int SendRtp(const void* data, int len, bool advance) override;

  bool sending() const { return m_sending; }
  RtpVideoSenderReceiver* relay() const { return m_relay.get(); }
  // True while the reassembly waits for the reader to free a slot.
  bool waiting_for_reader() const { return m_waiting; }

 private:
  struct FrameSlot {
    VideoFrameDesc desc;
    std::atomic<int> length{0};  // > 0: complete and not yet taken
  };

  void AccountLoss(uint32_t sequence);

  std::atomic<bool> m_sending;
  bool m_server_mode;
  uint32_t m_send_timestamp;
  _RtpSession* m_session;  // server mode
  std::unique_ptr<RtpVideoSenderReceiver> m_relay;          // server mode
  std::unique_ptr<ORtpReceiverThread> m_receiver;           // viewer mode
  std::unique_ptr<talk_base::PhysicalSocketServer> m_socket_server;
  std::unique_ptr<talk_base::AsyncSocket> m_loopback;       // viewer mode
  int m_port;
  ZEL_MediaEngine* m_engine;
  std::atomic<bool> m_closing;
  std::atomic<bool> m_waiting;

  // Reassembly state, receiver thread only.
  uint32_t m_last_sequence;
  uint32_t m_current_frame;
  int m_current_frame_length;
  int m_lost;
  int m_frames;
  uint32_t m_report_time;
  uint32_t m_report_sequence;
  int m_write_index;
  FrameSlot* m_current_slot;

  int m_read_index;       // reader only
  FrameSlot* m_held_slot;  // reader only: the frame it holds
  FrameSlot m_ring[kSlots];
};

}  // namespace cricket

#endif  // SESSION_ZEL_VIDEO_CHANNEL_H_
