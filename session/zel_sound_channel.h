// Channel 2 of a cloud call: the desktop server's audio as RTP over the
// session's transport, bridged to the local RTP stack (oRTP) over loopback
// UDP so that jitter buffering and RTP parsing are the stack's.
//
// Viewer mode (0): every RTP packet the channel layer receives goes by UDP
// to 127.0.0.1 at the sound port, where the channel's receive-only RTP
// session listens; the application's audio thread calls Read and gets one
// payload per call (0 when none is due). Server mode (1): Send hands each
// payload to a send-only RTP session that sends to 127.0.0.1 at the relay
// port, where the relay thread forwards it to the transport. Every socket
// of the channel is bound on 127.0.0.1.
//
// Threads: OnRtpPacket on the call client's worker thread; Read (viewer) or
// Send (server) on one application thread at a time; SetSendState on the
// worker thread. The counters of m_info are written without a lock by the
// thread that does the work. The media engine keeps the channel alive while
// a Read or Send runs.
#ifndef SESSION_ZEL_SOUND_CHANNEL_H_
#define SESSION_ZEL_SOUND_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "session/media_channel.h"

struct _RtpSession;
struct _SessionSet;

namespace talk_base {
class AsyncSocket;
class PhysicalSocketServer;
}

namespace cricket {

class RtpSenderReceiver;
typedef RtpSenderReceiver RtpSoundSenderReceiver;

// Loss accounting over the sequence numbers of the packets read: the first
// packet sets the start; a forward gap below 1000 adds the packets it skips
// to the lost count; a larger gap (a late or repeated packet) is ignored.
struct RtpSequenceCounter {
  int first = 0;  // 0 until the first packet (whose number may be 0 again)
  int last = 0;
  uint32_t lost = 0;

  void Add(uint16_t seq);
};

class ZEL_SoundChannel : public SoundMediaChannel {
 public:
  // mode 0 viewer, 1 server.
  explicit ZEL_SoundChannel(int mode);
  ~ZEL_SoundChannel() override;

  // Counts the payload (counters 1 and 4) and sends it while sending in
  // server mode; frees data. The stack's result, or 0.
  int Send(void* data, int len) override;
  // One payload of at most len bytes (the rest of a longer payload is
  // dropped): its bytes copied, 0 when none is due (viewer mode).
  int Read(void* buf, int len) override;

  void OnRtpPacket(const void* data, int len) override;
  void OnRtcpPacket(const void* data, int len) override {}
  void SetRemoteSsrc(uint32_t ssrc) override {}
  bool SetRtcpCName(const std::string& name) override { return true; }
  // The channel refuses muting.
  bool Mute(bool on) override { return false; }
  bool SetMaxSendBandwidth(int bps) override { return true; }
  bool SetSendCodecOption() override { return true; }
  void SetRecvAdapter(ZEL_CallBackAdapt* adapter) override;

  bool SetRecvState(bool on) override { return true; }
  // Sending only for state 2.
  bool SetSendState(int state) override;
  bool AddStream(uint32_t ssrc) override { return true; }
  bool RemoveStream(uint32_t ssrc) override { return true; }
  bool GetActiveStreams(
      std::vector<std::pair<uint32_t, int> >* streams) override {
    return true;
  }
  int GetOutputLevel() override { return 0; }
  bool GetStats(MediaInfo* info) override { return true; }
  void SetAudioStateAdapter(ZEL_CallBackAdapt* adapter) override;
  // Copies up to 2048 bytes into buf.
  int ReadRtp(void* buf) override;
  int SendRtp(const void* data, int len, bool advance) override;

  // Not called by the call's paths.
  virtual void StartPlayout() {}
  virtual bool PlayoutStarted() { return true; }
  virtual bool RecordingStarted() { return true; }
  // Hands (data, len) to the receive adapter, when one is set.
  virtual void DeliverPayload(const void* data, int len);

  bool sending() const { return m_sending; }
  bool server_mode() const { return m_server_mode; }
  // The relay (server mode), or null.
  RtpSoundSenderReceiver* relay() const { return m_relay.get(); }

 private:
  int ReadBounded(void* buf, int len);

  std::atomic<bool> m_sending;
  bool m_server_mode;
  uint32_t m_timestamp;
  _SessionSet* m_session_set;  // viewer mode
  _RtpSession* m_session;
  RtpSequenceCounter m_sequence;
  int m_arrivals;
  uint32_t m_last_arrival;
  ZEL_CallBackAdapt* m_recv_adapter;
  ZEL_CallBackAdapt* m_audio_state_adapter;
  std::unique_ptr<RtpSoundSenderReceiver> m_relay;          // server mode
  std::unique_ptr<talk_base::PhysicalSocketServer> m_socket_server;  // viewer
  std::unique_ptr<talk_base::AsyncSocket> m_loopback;       // viewer mode
  int m_port;  // viewer: where the stack listens
};

// Milliseconds of the time of day (wraps).
uint32_t TimeOfDayMs();

}  // namespace cricket

#endif  // SESSION_ZEL_SOUND_CHANNEL_H_
