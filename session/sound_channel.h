// The sound channel of a session with an audio content: a BaseChannel over
// the session's "rtp" (and optionally "rtcp") transport channel whose media
// channel is the engine's RTP sound channel. It applies the audio contents,
// turns the enabled and writable flags into the media channel's receive and
// send states (sending only when both are set), and relays the monitors'
// reports as signals of its own.
//
// Threads as for BaseChannel; the monitors are started and stopped on the
// calling thread, whose current thread receives their reports.
#ifndef SESSION_SOUND_CHANNEL_H_
#define SESSION_SOUND_CHANNEL_H_

#include <memory>
#include <utility>
#include <vector>

#include "session/audio_monitor.h"
#include "session/base_channel.h"
#include "session/media_monitor.h"

namespace cricket {

class SoundChannel final : public BaseChannel {
 public:
  SoundChannel(talk_base::Thread* worker_thread, MediaEngine* media_engine,
               SoundMediaChannel* media_channel, Session* session,
               const std::string& content_name, bool rtcp);
  ~SoundChannel() override;

  SoundMediaChannel* media_channel() const override {
    return static_cast<SoundMediaChannel*>(BaseChannel::media_channel());
  }

  // Synchronous on the worker thread.
  bool AddStream(uint32_t ssrc);

  void StartMediaMonitor(int ms);
  void StopMediaMonitor();
  void StartAudioMonitor(int ms);
  void StopAudioMonitor();

  // For the audio monitor, on the worker thread.
  int GetInputLevel_w();
  int GetOutputLevel_w();
  void GetActiveStreams_w(std::vector<std::pair<uint32_t, int> >* streams);

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal2<SoundChannel*, const std::vector<ConnectionInfo>&>
      SignalConnectionMonitor;
  sigslot::signal2<SoundChannel*, const MediaInfo&> SignalMediaMonitor;
  sigslot::signal2<SoundChannel*, const AudioInfo&> SignalAudioMonitor;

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
  void OnMediaMonitorUpdate(SoundMediaChannel* media_channel,
                            const MediaInfo& info);
  void OnAudioMonitorUpdate(AudioMonitor* monitor, const AudioInfo& info);

 private:
  std::unique_ptr<SoundMediaMonitor> media_monitor_;
  std::unique_ptr<AudioMonitor> audio_monitor_;
};

}  // namespace cricket

#endif  // SESSION_SOUND_CHANNEL_H_
