// The video channel of a session with an RTP video (or pvideo) content: a
// BaseChannel over the session's "video_rtp" (and optionally "video_rtcp")
// transport channel whose media channel is the engine's RTP video channel.
// It applies the video contents, turns the enabled and writable flags into
// the media channel's render and send settings and relays the monitors'
// reports. No call of this system offers such a content.
//
// Threads as for BaseChannel.
#ifndef SESSION_VIDEO_CHANNEL_H_
#define SESSION_VIDEO_CHANNEL_H_

#include <memory>
#include <vector>

#include "session/base_channel.h"
#include "session/media_monitor.h"

namespace cricket {

class SoundChannel;

class VideoChannel final : public BaseChannel {
 public:
  struct RenderMessageData : public talk_base::MessageData {
    RenderMessageData(uint32_t ssrc, VideoRenderer* renderer)
        : ssrc(ssrc), renderer(renderer) {}
    uint32_t ssrc;
    VideoRenderer* renderer;
  };

  VideoChannel(talk_base::Thread* worker_thread, MediaEngine* media_engine,
               VideoMediaChannel* media_channel, Session* session,
               const std::string& content_name, bool rtcp,
               SoundChannel* voice_channel);
  ~VideoChannel() override;

  VideoMediaChannel* media_channel() const override {
    return static_cast<VideoMediaChannel*>(BaseChannel::media_channel());
  }
  SoundChannel* voice_channel() const { return voice_channel_; }

  // Synchronous on the worker thread.
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc);
  bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer);

  void StartMediaMonitor(int ms);
  void StopMediaMonitor();

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal2<VideoChannel*, const std::vector<ConnectionInfo>&>
      SignalConnectionMonitor;
  sigslot::signal2<VideoChannel*, const MediaInfo&> SignalMediaMonitor;

 protected:
  void RemoveStream_w(uint32_t ssrc) override;
  void ChangeState() override;
  const MediaContentDescription* GetFirstContent(
      const SessionDescription* sdesc) override;
  bool SetLocalContent_w(const MediaContentDescription* content,
                         int action) override;
  bool SetRemoteContent_w(const MediaContentDescription* content,
                          int action) override;
  void OnConnectionMonitorUpdate(
      SocketMonitor* monitor,
      const std::vector<ConnectionInfo>& infos) override;
  void OnMediaMonitorUpdate(VideoMediaChannel* media_channel,
                            const MediaInfo& info);

 private:
  SoundChannel* voice_channel_;
  std::unique_ptr<VideoMediaMonitor> media_monitor_;
};

}  // namespace cricket

#endif  // SESSION_VIDEO_CHANNEL_H_
