/*
 * Public requests pack their arguments into a record, send it synchronously to the worker thread
 * through Send, and read the outcome from that record; OnMessage casts the record back by message
 * id and calls the matching _w step. Each builder asks the engine for a media channel, takes a
 * hold on it, wraps it in a channel object and appends that object to its list, all under lock_.
 * Each destroyer deletes a channel only if it could remove it from its list. Init must succeed
 * before any request is carried, and Terminate empties the lists before it stops the engine.
 */
#include "session/channel_manager.h"

#include <algorithm>

#include "session/control_channel.h"
#include "session/control_media_channel.h"
#include "session/media_channel.h"
#include "session/media_engine.h"
#include "session/session.h"
#include "session/sound_channel.h"
#include "session/video_channel.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"

namespace cricket {

// Filled by the caller and read on the worker thread, which writes the new channel into the
// matching output pointer; that pointer stays null when the engine gives no media channel.
struct ChannelManager::CreationParams : public talk_base::MessageData {
  Session* session = nullptr;          // sound or video channel
  Session* control_session = nullptr;  // control channel
  std::string content_name;
  bool rtcp = false;
  SoundChannel* sound_channel = nullptr;
  VideoChannel* video_channel = nullptr;
  ControlChannel* control_channel = nullptr;
};

struct ChannelManager::LoggingOptions : public talk_base::MessageData {
  LoggingOptions(int level, const char* filter)
      : level(level), filter(filter ? filter : "") {}
  int level;
  std::string filter;
};

namespace {

struct LocalRenderer : public talk_base::MessageData {
  explicit LocalRenderer(VideoRenderer* renderer)
      : renderer(renderer), result(false) {}
  VideoRenderer* renderer;
  bool result;
};

struct LocalMonitor : public talk_base::MessageData {
  explicit LocalMonitor(bool enable) : enable(enable), result(false) {}
  bool enable;
  bool result;
};

// The records of messages 4 and 20, which nothing here sends.
struct ResultRecord : public talk_base::MessageData {
  int32_t first = 0;
  bool result = false;
};
struct SecondFieldRecord : public talk_base::MessageData {
  int32_t first = 0;
  int32_t second = 0;
};

template <class T>
bool RemoveFrom(std::vector<T*>* list, T* item) {
  // Only the first matching pointer is removed. The destroyers use the result so that a pointer
  // not in the list, such as one already destroyed, is never deleted.
  auto it = std::find(list->begin(), list->end(), item);
  if (it == list->end()) return false;
  list->erase(it);
  return true;
}

// Destroys the last channel of the list until none is left; the lock is not
// held while a channel goes.
template <class T, class Destroy>
void DestroyEach(talk_base::CriticalSection* lock, std::vector<T*>* list,
                 Destroy destroy) {
  // Each pass reads the last channel under the lock and then calls destroy, which takes the lock
  // again and removes that channel. With channels A, B and C listed in that order, it destroys C,
  // then B, then A.
  while (true) {
    T* channel;
    {
      talk_base::CritScope scope(lock);
      if (list->empty()) return;
      channel = list->back();
    }
    destroy(channel);
  }
}

}  // namespace

ChannelManager::ChannelManager(MediaEngine* media_engine,
                               talk_base::Thread* worker_thread)
    : media_engine_(media_engine),
      initialized_(false),
      main_thread_(talk_base::Thread::Current()),
      worker_thread_(worker_thread),
      local_renderer_(nullptr),
      local_monitor_(false) {}

ChannelManager::ChannelManager(talk_base::Thread* worker_thread)
    : ChannelManager(MediaEngine::Create(), worker_thread) {}

ChannelManager::~ChannelManager() {
  if (initialized_) Terminate();
  if (main_thread_ != nullptr) main_thread_->Clear(this);
  // Drops messages still queued for this handler, such as a posted MSG_DELETETHREAD that would
  // otherwise be dispatched to a destroyed manager.
  if (worker_thread_ != nullptr) worker_thread_->Clear(this);
}

bool ChannelManager::Init() {
  if (initialized_) return false;
  // Each check returns before initialized_ is set, so a failed Init can be retried.
  if (worker_thread_ == nullptr || !worker_thread_->started()) return false;
  if (!media_engine_->StartEngine()) return false;
  // initialized_ is set before the remembered renderer is replayed, because on an uninitialised
  // manager SetLocalRenderer would only store it again.
  initialized_ = true;
  if (local_renderer_ != nullptr) {
    VideoRenderer* renderer = local_renderer_;
    // The field is cleared first, so it ends up set only if the engine accepts the renderer. A
    // refusal leaves it null while Init still returns true.
    local_renderer_ = nullptr;
    SetLocalRenderer(renderer);
  }
  return true;
}

void ChannelManager::Terminate() {
  if (!initialized_) return;
  // The _w destroyers are called directly on the calling thread, not through messages, and the
  // engine stops only after every list is empty.
  DestroyEach(&lock_, &video_channels_,
              [this](VideoChannel* c) { DestroyVideoChannel_w(c); });
  DestroyEach(&lock_, &sound_channels_,
              [this](SoundChannel* c) { DestroySoundChannel_w(c); });
  DestroyEach(&lock_, &control_channels_,
              [this](ControlChannel* c) { DestroyControlChannel_w(c); });
  media_engine_->StopEngine();
  initialized_ = false;
}

bool ChannelManager::Send(uint32_t id, talk_base::MessageData* data) {
  // True only means the message was delivered. The worker's own outcome comes back through the
  // record's fields.
  if (!initialized_ || worker_thread_ == nullptr) return false;
  worker_thread_->Send(this, id, data);
  return true;
}

SoundChannel* ChannelManager::CreateSoundChannel(
    Session* session, const std::string& content_name, bool rtcp) {
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  // When uninitialised, nothing reaches the worker and the caller gets null.
  if (!Send(MSG_CREATESOUNDCHANNEL, &params)) return nullptr;
  return params.sound_channel;
}

void ChannelManager::DestroySoundChannel(SoundChannel* channel) {
  if (channel == nullptr) return;
  // A stack record is enough because Send returns only after the worker has handled it.
  talk_base::TypedMessageData<SoundChannel*> data(channel);
  Send(MSG_DESTROYSOUNDCHANNEL, &data);
}

VideoChannel* ChannelManager::CreateVideoChannel(
    Session* session, const std::string& content_name, bool rtcp,
    SoundChannel* voice_channel) {
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  params.sound_channel = voice_channel;
  if (!Send(MSG_CREATEVIDEOCHANNEL, &params)) return nullptr;
  return params.video_channel;
}

void ChannelManager::DestroyVideoChannel(VideoChannel* channel) {
  if (channel == nullptr) return;
  talk_base::TypedMessageData<VideoChannel*> data(channel);
  Send(MSG_DESTROYVIDEOCHANNEL, &data);
}

ControlChannel* ChannelManager::CreateControlChannel(Session* session,
                                                     const std::string& name) {
  CreationParams params;
  params.control_session = session;
  params.content_name = name;
  if (!Send(MSG_CREATECONTROLCHANNEL, &params)) return nullptr;
  return params.control_channel;
}

void ChannelManager::DestroyControlChannel(ControlChannel* channel) {
  if (channel == nullptr) return;
  talk_base::TypedMessageData<ControlChannel*> data(channel);
  Send(MSG_DESTROYCONTROLCHANNEL, &data);
}

bool ChannelManager::SetLocalMonitor(bool enable) {
  LocalMonitor data(enable);
  // The remembered flag changes only when the message was delivered and the engine accepted the
  // setting.
  if (!Send(MSG_SETLOCALMONITOR, &data) || !data.result) return false;
  local_monitor_ = enable;
  return true;
}

bool ChannelManager::SetLocalRenderer(VideoRenderer* renderer) {
  // Before Init, the renderer is only stored and reported as accepted; Init hands it to the engine
  // later.
  if (!initialized_) {
    local_renderer_ = renderer;
    return true;
  }
  LocalRenderer data(renderer);
  if (!Send(MSG_SETLOCALRENDERER, &data) || !data.result) return false;
  local_renderer_ = renderer;
  return true;
}

void ChannelManager::SetVoiceLogging(int level, const char* filter) {
  LoggingOptions options(level, filter);
  // When the message cannot be delivered, the settings go straight to the engine on the calling
  // thread.
  if (!Send(MSG_SETVOICELOGGING, &options))
    media_engine_->SetVoiceLogging(level, options.filter.c_str());
}

void ChannelManager::SetVideoLogging(int level, const char* filter) {
  LoggingOptions options(level, filter);
  if (!Send(MSG_SETVIDEOLOGGING, &options))
    media_engine_->SetVideoLogging(level, options.filter.c_str());
}

void ChannelManager::DeleteThreadOnWorker(talk_base::Thread* thread) {
  if (worker_thread_ == nullptr) return;
  // Posted rather than sent, so the call returns at once. The record is allocated on the heap
  // because OnMessage deletes both the thread and the record.
  worker_thread_->Post(this, MSG_DELETETHREAD,
                       new talk_base::TypedMessageData<talk_base::Thread*>(thread));
}

void ChannelManager::SyncWithWorker(Session* session, const std::string& name) {
  CreationParams params;
  params.control_session = session;
  params.content_name = name;
  // When uninitialised, nothing is sent and the call returns at once without waiting.
  Send(MSG_SYNCWITHWORKER, &params);
}

size_t ChannelManager::sound_channel_count() {
  talk_base::CritScope lock(&lock_);
  return sound_channels_.size();
}

size_t ChannelManager::video_channel_count() {
  talk_base::CritScope lock(&lock_);
  return video_channels_.size();
}

size_t ChannelManager::control_channel_count() {
  talk_base::CritScope lock(&lock_);
  return control_channels_.size();
}

void ChannelManager::OnMessage(talk_base::Message* msg) {
  talk_base::MessageData* data = msg->pdata;
  // Each id must arrive with the record type that its case casts pdata to.
  switch (msg->message_id) {
    case MSG_CREATESOUNDCHANNEL: {
      CreationParams* p = static_cast<CreationParams*>(data);
      p->sound_channel = CreateSoundChannel_w(p->session, p->content_name,
                                              p->rtcp);
      break;
    }
    case MSG_DESTROYSOUNDCHANNEL:
      DestroySoundChannel_w(
          static_cast<talk_base::TypedMessageData<SoundChannel*>*>(data)
              ->data());
      break;
    case MSG_SETRESULT:
      static_cast<ResultRecord*>(data)->result = true;
      break;
    case MSG_SETLOCALMONITOR: {
      LocalMonitor* p = static_cast<LocalMonitor*>(data);
      p->result = media_engine_->SetLocalMonitor(p->enable);
      break;
    }
    case MSG_SETVOICELOGGING: {
      LoggingOptions* p = static_cast<LoggingOptions*>(data);
      media_engine_->SetVoiceLogging(p->level, p->filter.c_str());
      break;
    }
    case MSG_CREATEVIDEOCHANNEL: {
      CreationParams* p = static_cast<CreationParams*>(data);
      p->video_channel = CreateVideoChannel_w(p->session, p->content_name,
                                              p->rtcp, p->sound_channel);
      break;
    }
    case MSG_DESTROYVIDEOCHANNEL:
      DestroyVideoChannel_w(
          static_cast<talk_base::TypedMessageData<VideoChannel*>*>(data)
              ->data());
      break;
    case MSG_SETLOCALRENDERER: {
      LocalRenderer* p = static_cast<LocalRenderer*>(data);
      p->result = media_engine_->SetLocalRenderer(p->renderer);
      break;
    }
    case MSG_SETVIDEOLOGGING: {
      LoggingOptions* p = static_cast<LoggingOptions*>(data);
      media_engine_->SetVideoLogging(p->level, p->filter.c_str());
      break;
    }
    case MSG_DELETERECORD:
      // Deletes the record itself, so this id may only carry heap-allocated data.
      delete data;
      break;
    case MSG_CLEARSECOND:
      static_cast<SecondFieldRecord*>(data)->second = 0;
      break;
    case MSG_CREATECONTROLCHANNEL: {
      CreationParams* p = static_cast<CreationParams*>(data);
      p->control_channel =
          CreateControlChannel_w(p->control_session, p->content_name);
      break;
    }
    case MSG_DESTROYCONTROLCHANNEL:
      DestroyControlChannel_w(
          static_cast<talk_base::TypedMessageData<ControlChannel*>*>(data)
              ->data());
      break;
    case MSG_DELETETHREAD: {
      auto* p = static_cast<talk_base::TypedMessageData<talk_base::Thread*>*>(
          data);
      // Deletes the thread object first, then the posted record that carried it.
      delete p->data();
      delete p;
      break;
    }
    case MSG_SYNCWITHWORKER: {
      // The lock is only taken and released, so the handler waits while another thread, such as
      // one running Terminate, holds lock_.
      talk_base::CritScope lock(&lock_);
      break;
    }
    default:
      break;
  }
}

SoundChannel* ChannelManager::CreateSoundChannel_w(
    Session* session, const std::string& content_name, bool rtcp) {
  // The lock stays held through the whole construction, and the media channel is held before the
  // channel object is built around it.
  talk_base::CritScope lock(&lock_);
  SoundMediaChannel* media_channel = media_engine_->CreateSoundChannel();
  // Without a media channel, nothing is held, built or listed, and the caller gets null.
  if (media_channel == nullptr) return nullptr;
  media_engine_->HoldChannel(media_channel);
  SoundChannel* channel =
      new SoundChannel(worker_thread_, media_engine_.get(), media_channel,
                       session, content_name, rtcp);
  sound_channels_.push_back(channel);
  return channel;
}

void ChannelManager::DestroySoundChannel_w(SoundChannel* channel) {
  talk_base::CritScope lock(&lock_);
  // A channel that is not in the list is left alone.
  if (RemoveFrom(&sound_channels_, channel)) delete channel;
}

VideoChannel* ChannelManager::CreateVideoChannel_w(
    Session* session, const std::string& content_name, bool rtcp,
    SoundChannel* voice_channel) {
  talk_base::CritScope lock(&lock_);
  // Without a voice channel, the engine receives null in place of a media channel to pair with.
  VideoMediaChannel* media_channel = media_engine_->CreateVideoChannel(
      voice_channel ? voice_channel->media_channel() : nullptr);
  if (media_channel == nullptr) return nullptr;
  media_engine_->HoldChannel(media_channel);
  VideoChannel* channel =
      new VideoChannel(worker_thread_, media_engine_.get(), media_channel,
                       session, content_name, rtcp, voice_channel);
  video_channels_.push_back(channel);
  return channel;
}

void ChannelManager::DestroyVideoChannel_w(VideoChannel* channel) {
  talk_base::CritScope lock(&lock_);
  if (RemoveFrom(&video_channels_, channel)) delete channel;
}

ControlChannel* ChannelManager::CreateControlChannel_w(
    Session* session, const std::string& name) {
  talk_base::CritScope lock(&lock_);
  ControlMediaChannel* media_channel = media_engine_->CreateNamedChannel(name);
  if (media_channel == nullptr) return nullptr;
  media_engine_->HoldChannel(media_channel);
  ControlChannel* channel =
      new ControlChannel(session->signaling_thread(), media_channel, session,
                         name, media_engine_.get());
  control_channels_.push_back(channel);
  return channel;
}

void ChannelManager::DestroyControlChannel_w(ControlChannel* channel) {
  talk_base::CritScope lock(&lock_);
  if (!RemoveFrom(&control_channels_, channel)) return;
  // Synchronize is called after the channel has left the list and before it is deleted, still
  // under the lock.
  channel->Synchronize();
  delete channel;
}

}  // namespace cricket
