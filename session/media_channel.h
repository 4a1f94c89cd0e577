// Channels whose packets come from and go to a session's RTP transport: the
// product's sound channel and its RTP video channel.
//
// The channel layer calls the MediaChannel operations on the call client's
// worker thread; Send and Read of the channel root come from application
// threads through the media engine; OnRtpPayload runs on the channel's own
// receiver thread. A server-mode channel's relay thread sends to the
// network interface through SendToNetwork, under a lock of its own, so that
// the channel layer can withdraw the interface (SetNetworkInterface(null))
// before it goes while the media channel itself lives on.
#ifndef SESSION_MEDIA_CHANNEL_H_
#define SESSION_MEDIA_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/zel_base_channel.h"
#include "talk/base/critical_section.h"
#include "talk/base/sigslot.h"

namespace cricket {

class ZEL_CallBackAdapt;
class VideoRenderer;
struct MediaInfo;
struct VideoFrameDesc;

class MediaChannel : public ZEL_BaseChannel, public sigslot::has_slots {
 public:
  // How the channel sends to the transport: socket type 0 is RTP, 1 RTCP.
  class NetworkInterface {
   public:
    virtual int SendPacket(const void* data, size_t len) = 0;
    virtual int SendRtcp(const void* data, size_t len) = 0;
    virtual int SetOption(int socket_type, int option, int value) = 0;
    virtual ~NetworkInterface() {}
  };

  MediaChannel() : m_network_interface(nullptr) {}

  // Returns once no send through the previous interface is in progress.
  virtual void SetNetworkInterface(NetworkInterface* iface) {
    talk_base::CritScope lock(&m_network_lock);
    m_network_interface = iface;
  }
  // One RTP packet to the transport, from any thread: the interface's
  // result, -1 without an interface.
  int SendToNetwork(const void* data, size_t len) {
    talk_base::CritScope lock(&m_network_lock);
    return m_network_interface != nullptr
               ? m_network_interface->SendPacket(data, len)
               : -1;
  }
  // Packets of more than 2048 bytes never get here.
  virtual void OnRtpPacket(const void* data, int len) = 0;
  virtual void OnRtcpPacket(const void* data, int len) = 0;
  virtual void SetRemoteSsrc(uint32_t ssrc) = 0;
  virtual bool SetRtcpCName(const std::string& name) = 0;
  // False: the channel refuses.
  virtual bool Mute(bool on) = 0;
  virtual bool SetRemoteOption(bool on) { return true; }
  virtual bool SetMaxSendBandwidth(int bps) = 0;
  // Not called by the channel layer.
  virtual bool SetSendCodecOption() = 0;
  virtual void SetRecvAdapter(ZEL_CallBackAdapt* adapter) = 0;
  // One received payload from the channel's own receiver thread; only the
  // RTP video channel does something with it.
  virtual void OnRtpPayload(const void* data, int len) {}

 private:
  talk_base::CriticalSection m_network_lock;
  NetworkInterface* m_network_interface;  // guarded by m_network_lock
};

class SoundMediaChannel : public MediaChannel {
 public:
  virtual bool SetRecvState(bool on) = 0;
  // 2 sending, 0 not sending.
  virtual bool SetSendState(int state) = 0;
  virtual bool AddStream(uint32_t ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  virtual bool GetActiveStreams(
      std::vector<std::pair<uint32_t, int> >* streams) = 0;
  virtual int GetOutputLevel() = 0;
  virtual bool GetStats(MediaInfo* info) = 0;
  virtual void SetAudioStateAdapter(ZEL_CallBackAdapt* adapter) = 0;
  // One received payload copied into buf: its bytes, or 0.
  virtual int ReadRtp(void* buf) = 0;
  virtual int SendRtp(const void* data, int len, bool advance) = 0;
};

class VideoMediaChannel : public MediaChannel {
 public:
  virtual bool SetRender(bool on) = 0;
  virtual bool SetSend(bool on) = 0;
  virtual bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  virtual bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) = 0;
  virtual bool GetStats(MediaInfo* info) = 0;
  virtual int ReadFrame(VideoFrameDesc* frame) = 0;
  virtual int SendRtp(const void* data, int len, bool advance) = 0;
};

}  // namespace cricket

#endif  // SESSION_MEDIA_CHANNEL_H_
