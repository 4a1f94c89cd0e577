// The owner of a call's media engine and the factory of its channels.
//
// The media session client's owner creates one manager with the media
// engine and the session manager's worker thread and initialises it; calls
// ask it for the sound, video and control channels of their sessions and
// give them back. Every channel is built and deleted on the worker thread:
// requests from other threads are synchronous messages (the caller waits),
// and on the worker thread itself they run at once. m_lock guards the three
// channel lists and is held while a channel is built or deleted (a
// channel's constructor's own synchronous sends run on the worker thread,
// so they do not wait for it). While uninitialised every request fails
// (creation returns null); only the local renderer is remembered, and the
// logging settings go straight to the engine.
//
// Terminate (and so the destructor) deletes the remaining channels on the
// calling thread: video, then sound, then control channels, each list from
// its end.
#ifndef SESSION_CHANNEL_MANAGER_H_
#define SESSION_CHANNEL_MANAGER_H_

#include <memory>
#include <string>
#include <vector>

#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class ControlChannel;
class MediaEngine;
class Session;
class SoundChannel;
class VideoChannel;
class VideoRenderer;

class ChannelManager : public talk_base::MessageHandler,
                       public sigslot::has_slots {
 public:
  enum {
    MSG_CREATESOUNDCHANNEL = 1,
    MSG_DESTROYSOUNDCHANNEL = 2,
    MSG_SETRESULT = 4,
    MSG_SETLOCALMONITOR = 5,
    MSG_SETVOICELOGGING = 6,
    MSG_CREATEVIDEOCHANNEL = 11,
    MSG_DESTROYVIDEOCHANNEL = 12,
    MSG_SETLOCALRENDERER = 14,
    MSG_SETVIDEOLOGGING = 16,
    MSG_DELETERECORD = 19,
    MSG_CLEARSECOND = 20,
    MSG_CREATECONTROLCHANNEL = 21,
    MSG_DESTROYCONTROLCHANNEL = 22,
    MSG_DELETETHREAD = 23,
    MSG_SYNCWITHWORKER = 24,
  };

  // Takes the engine.
  ChannelManager(MediaEngine* media_engine, talk_base::Thread* worker_thread);
  // With the engine that creates no channel (MediaEngine::Create).
  explicit ChannelManager(talk_base::Thread* worker_thread);
  ~ChannelManager() override;

  // Needs a started worker thread and an engine that starts.
  bool Init();
  void Terminate();
  bool initialized() const { return initialized_; }

  SoundChannel* CreateSoundChannel(Session* session,
                                   const std::string& content_name, bool rtcp);
  void DestroySoundChannel(SoundChannel* channel);
  VideoChannel* CreateVideoChannel(Session* session,
                                   const std::string& content_name, bool rtcp,
                                   SoundChannel* voice_channel);
  void DestroyVideoChannel(VideoChannel* channel);
  ControlChannel* CreateControlChannel(Session* session,
                                       const std::string& name);
  void DestroyControlChannel(ControlChannel* channel);

  bool SetLocalMonitor(bool enable);
  bool SetLocalRenderer(VideoRenderer* renderer);
  void SetVoiceLogging(int level, const char* filter);
  void SetVideoLogging(int level, const char* filter);
  // Deletes the thread object on the worker thread, after the caller has
  // returned.
  void DeleteThreadOnWorker(talk_base::Thread* thread);
  // Waits until no channel is being built or deleted.
  void SyncWithWorker(Session* session, const std::string& name);

  MediaEngine* media_engine() const { return media_engine_.get(); }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  VideoRenderer* local_renderer() const { return local_renderer_; }
  bool monitoring() const { return local_monitor_; }
  // Channels alive, for tests.
  size_t sound_channel_count();
  size_t video_channel_count();
  size_t control_channel_count();

  void OnMessage(talk_base::Message* msg) override;

 private:
  struct CreationParams;
  struct LoggingOptions;

  // False (nothing sent) unless initialised with a worker thread.
  bool Send(uint32_t id, talk_base::MessageData* data);

  SoundChannel* CreateSoundChannel_w(Session* session,
                                     const std::string& content_name,
                                     bool rtcp);
  void DestroySoundChannel_w(SoundChannel* channel);
  VideoChannel* CreateVideoChannel_w(Session* session,
                                     const std::string& content_name,
                                     bool rtcp, SoundChannel* voice_channel);
  void DestroyVideoChannel_w(VideoChannel* channel);
  ControlChannel* CreateControlChannel_w(Session* session,
                                         const std::string& name);
  void DestroyControlChannel_w(ControlChannel* channel);

  talk_base::CriticalSection lock_;
  std::unique_ptr<MediaEngine> media_engine_;
  bool initialized_;
  talk_base::Thread* main_thread_;
  talk_base::Thread* worker_thread_;
  std::vector<SoundChannel*> sound_channels_;
  std::vector<VideoChannel*> video_channels_;
  std::vector<ControlChannel*> control_channels_;
  VideoRenderer* local_renderer_;
  bool local_monitor_;
};

}  // namespace cricket

#endif  // SESSION_CHANNEL_MANAGER_H_
