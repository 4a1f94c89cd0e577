// A media channel of the engine bound to the transport channels of one
// Jingle session: the RTP transport channel and, on request, a separate
// RTCP one. It carries packets both ways (at most 2048 bytes), keeps the
// enabled, muted and writable flags and hands them to the media channel
// (ChangeState), applies the session's local and remote contents as the
// session moves through its states, negotiates RTCP multiplexing, copies
// the transport's best-connection text into the media channel's
// statistics record, and can run a connection monitor.
//
// Threads: everything that changes state runs on the worker thread. Public
// calls from other threads are synchronous messages to it (the caller waits;
// on the worker thread itself the step runs at once). The transport
// channels raise their signals on the worker thread, so the packet path and
// the writable slot run there. OnSessionState runs on the signalling
// thread and only uses the public calls. The outgoing path (SendPacket,
// SendRtcp) runs on whichever thread the media channel sends from; it only
// reads the channel pointers and the multiplexing state. The channel has no
// lock of its own.
//
// Lifetime: the channel manager creates and deletes channels on the worker
// thread. The subclasses attach the media channel's network interface at
// the end of their constructors and detach it first thing in their
// destructors. The destructor stops the connection monitor, drops its queued
// messages, withdraws itself as the media channel's network interface and
// hands the media channel back to the engine with the hold the channel
// manager took for it (the engine deletes it at its last use), then
// destroys its transport channels through the session.
#ifndef SESSION_BASE_CHANNEL_H_
#define SESSION_BASE_CHANNEL_H_

#include <memory>
#include <string>
#include <vector>

#include "session/media_channel.h"
#include "session/rtcp_mux_filter.h"
#include "session/session.h"
#include "session/socket_monitor.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class MediaContentDescription;
class MediaEngine;
class TransportChannel;

class BaseChannel : public talk_base::MessageHandler,
                    public sigslot::has_slots,
                    public MediaChannel::NetworkInterface {
 public:
  // Largest packet carried in either direction.
  static constexpr int kMaxPacketBytes = 2048;

  enum {
    MSG_ENABLE = 1,
    MSG_DISABLE = 2,
    MSG_MUTE = 3,
    MSG_UNMUTE = 4,
    MSG_SETREMOTECONTENT = 5,
    MSG_SETLOCALCONTENT = 6,
    MSG_SETRENDERER = 10,
    MSG_ADDSTREAM = 11,
    MSG_REMOVESTREAM = 12,
    MSG_SETMAXSENDBANDWIDTH = 15,
    MSG_SETRTCPCNAME = 18,
  };
  enum ContentAction { CA_OFFER = 0, CA_ANSWER = 1 };

  struct StreamMessageData : public talk_base::MessageData {
    StreamMessageData(uint32_t s1, uint32_t s2) : ssrc1(s1), ssrc2(s2) {}
    uint32_t ssrc1;
    uint32_t ssrc2;  // the voice ssrc of a video stream
  };
  struct SetContentData : public talk_base::MessageData {
    SetContentData(const MediaContentDescription* content, int action)
        : content(content), action(action), result(false) {}
    const MediaContentDescription* content;
    int action;
    bool result;
  };
  struct SetBandwidthData : public talk_base::MessageData {
    explicit SetBandwidthData(int value) : value(value), result(false) {}
    int value;
    bool result;
  };
  struct SetRtcpCNameData : public talk_base::MessageData {
    explicit SetRtcpCNameData(const std::string& name)
        : name(name), result(false) {}
    std::string name;
    bool result;
  };

  BaseChannel(talk_base::Thread* worker_thread, MediaEngine* media_engine,
              MediaChannel* media_channel, Session* session,
              const std::string& content_name,
              TransportChannel* transport_channel);
  ~BaseChannel() override;

  // Synchronous on the worker thread.
  bool Enable(bool enable);
  bool Mute(bool mute);
  bool SetRemoteContent(const MediaContentDescription* content, int action);
  bool SetLocalContent(const MediaContentDescription* content, int action);
  bool RemoveStream(uint32_t ssrc);
  bool SetMaxSendBandwidth(int value);
  bool SetRtcpCName(const std::string& name);

  // On the calling thread, whose current thread receives the reports.
  void StartConnectionMonitor(int ms);
  void StopConnectionMonitor();

  void OnMessage(talk_base::Message* msg) override;
  virtual MediaChannel* media_channel() const { return media_channel_; }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  Session* session() const { return session_; }
  const std::string& content_name() const { return content_name_; }
  TransportChannel* transport_channel() const { return transport_channel_; }
  TransportChannel* rtcp_transport_channel() const {
    return rtcp_transport_channel_;
  }
  bool enabled() const { return enabled_; }
  bool writable() const { return writable_; }
  bool muted() const { return muted_; }
  const RtcpMuxFilter& rtcp_mux_filter() const { return rtcp_mux_filter_; }

  // MediaChannel::NetworkInterface: at most 2048 bytes; the length, or -1.
  int SendPacket(const void* data, size_t len) override;
  int SendRtcp(const void* data, size_t len) override;
  // Socket type 0 RTP, 1 RTCP.
  int SetOption(int socket_type, int option, int value) override;

 protected:
  virtual void RemoveStream_w(uint32_t ssrc) = 0;
  // Turns the enabled and writable flags into receive and send settings.
  virtual void ChangeState() = 0;
  virtual const MediaContentDescription* GetFirstContent(
      const SessionDescription* sdesc) = 0;
  virtual bool SetLocalContent_w(const MediaContentDescription* content,
                                 int action) = 0;
  virtual bool SetRemoteContent_w(const MediaContentDescription* content,
                                  int action) = 0;
  virtual void OnConnectionMonitorUpdate(
      SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) = 0;

  // Transport slots (worker thread) and the session's state (signalling).
  virtual void OnChannelRead(TransportChannel* channel, const char* data,
                             size_t len);
  void OnWritableState(TransportChannel* channel);
  void OnBestConnectChanged(std::string text);
  void OnSessionState(Session* session, Session::State state);

  void EnableMedia_w();
  void DisableMedia_w();
  void MuteMedia_w();
  void UnmuteMedia_w();
  void ChannelWritable_w();
  void ChannelNotWritable_w();
  bool SetRtcpMux_w(bool enable, int action, int source);
  void SetRtcpChannel(TransportChannel* channel);

  // The media channel sends through this channel from the end of the most
  // derived constructor to the start of the most derived destructor: a
  // desktop server's media channel sends from a thread of its own, which
  // must never meet this object half built or half destroyed. Detaching
  // returns once no send through this channel is in progress.
  void AttachMediaChannel();
  void DetachMediaChannel();

  MediaEngine* media_engine() const { return media_engine_; }

 private:
  int SendToTransport(bool rtcp, const void* data, size_t len);

  talk_base::Thread* worker_thread_;
  MediaEngine* media_engine_;
  Session* session_;
  MediaChannel* media_channel_;
  std::string content_name_;
  TransportChannel* transport_channel_;
  TransportChannel* rtcp_transport_channel_;
  RtcpMuxFilter rtcp_mux_filter_;
  std::unique_ptr<SocketMonitor> socket_monitor_;
  bool enabled_;
  bool writable_;
  bool muted_;
  // The session state whose content was applied last: a channel made while
  // the session signals a state replays it at once and must not apply it a
  // second time when the same emission reaches its slot.
  int applied_state_;
};

}  // namespace cricket

#endif  // SESSION_BASE_CHANNEL_H_
