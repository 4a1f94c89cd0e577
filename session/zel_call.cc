/*
 * A call holds its sessions in order and, per session, at most one entry in each of its sound,
 * video and control-channel maps. AddSession builds the channels an offer names before the session
 * is listed and its signals are connected. RemoveSession tears them down and posts
 * MSG_CHECKFORDESTROY, so the call deletes itself through the session client once it has no
 * sessions, on a later turn of the current thread. Join moves another call's sessions and channels
 * over. A MSG_TERMINATECALL pending on the signalling thread is cleared when a session starts, is
 * rejected, ends or fails.
 */
#include "session/zel_call.h"

#include <algorithm>

#include "session/channel_manager.h"
#include "session/control_channel.h"
#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session_manager.h"
#include "session/sound_channel.h"
#include "session/video_channel.h"
#include "talk/base/helpers.h"
#include "talk/base/thread.h"

namespace cricket {

namespace {

// Null when the session has no channel of that kind.
template <class T>
T* Find(const std::map<Session*, T*>& channels, Session* session) {
  auto it = channels.find(session);
  return it == channels.end() ? nullptr : it->second;
}

// Takes the entry out of the map and hands the channel to the caller; null when there is none,
// which DestroyChannels passes on unchanged.
template <class T>
T* Take(std::map<Session*, T*>* channels, Session* session) {
  auto it = channels->find(session);
  if (it == channels->end()) return nullptr;
  T* channel = it->second;
  channels->erase(it);
  return channel;
}

}  // namespace

MediaCall* ZEL_CallFactory::CreateCall(MediaSessionClient* client, bool video,
                                       bool second_flag) {
  return new ZEL_Call(client, channel_manager_, video, second_flag);
}

ZEL_Call::ZEL_Call(MediaSessionClient* session_client,
                   ChannelManager* channel_manager, bool video,
                   bool second_flag)
    : id_(CreateRandomId()),
      session_client_(session_client),
      channel_manager_(channel_manager),
      local_renderer_(nullptr),
      video_(video),
      second_flag_(second_flag),
      muted_(false) {}

// RemoveSession erases the front session, so each pass shrinks the list. It also posts
// MSG_CHECKFORDESTROY for this call, which the Clear below drops so that no message reaches the
// deleted call.
ZEL_Call::~ZEL_Call() {
  while (!sessions_.empty()) {
    Session* session = sessions_.front();
    RemoveSession(session);
    session_client_->session_manager()->DestroySession(session);
  }
  talk_base::Thread* current = talk_base::Thread::Current();
  if (current != nullptr) current->Clear(this);
}

Session* ZEL_Call::InitiateSession(const buzz::Jid& to,
                                   const std::string& session_type) {
  std::string channel_name;
  std::string type = session_type;
  // A Common session type carries the channel name after its first colon, or the whole string when
  // it has none. The session is then created with NS_COMMON_SESSION as its type.
  if (session_type.find(NS_COMMON_SESSION) != std::string::npos) {
    size_t colon = session_type.find(':');
    channel_name = colon == std::string::npos ? session_type
                                              : session_type.substr(colon + 1);
    type = NS_COMMON_SESSION;
  }
  SessionDescription* offer =
      MediaSessionClient::CreateOffer(type, video_, channel_name);
  Session* session = session_client_->CreateSession(this, type);
  if (session == nullptr) {
    // No session took the offer, so it is freed here.
    delete offer;
    return nullptr;
  }
  // The channels exist before Initiate sends the offer.
  AddSession(session, offer);
  session->Initiate(to.ToString(), nullptr, offer);
  // Drops a terminate queued for this call earlier, so it cannot end the session just started.
  ClearTerminate();
  return session;
}

bool ZEL_Call::IncomingSession(Session* session,
                               const SessionDescription* offer) {
  // A refused session has no channels left, so ConnectControlChannel finds nothing, but the
  // received-initiate state is still reported.
  bool added = AddSession(session, offer);
  ConnectControlChannel(session);
  SignalSessionState(this, session, Session::STATE_RECEIVEDINITIATE);
  return added;
}

void ZEL_Call::AcceptSession(Session* session) {
  if (!HasSession(session)) return;
  // Only sessions of this call are answered; the answer is built from what the peer offered.
  session->Accept(
      MediaSessionClient::CreateAnswer(session->remote_description()));
}

void ZEL_Call::RejectSession(Session* session) {
  if (HasSession(session)) session->Reject();
}

void ZEL_Call::TerminateSession(Session* session) {
  if (HasSession(session)) session->Terminate();
}

void ZEL_Call::Terminate() {
  // Loops over a copy so that changes to sessions_ during a Terminate call cannot disturb the
  // iteration.
  std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) TerminateSession(session);
}

bool ZEL_Call::AddSession(Session* session, const SessionDescription* offer) {
  bool result = true;
  SoundChannel* sound = nullptr;
  if (const ContentInfo* audio = GetFirstAudioContent(offer)) {
    // The sound channel comes first so the video channel can be linked to it.
    sound = channel_manager_->CreateSoundChannel(session, audio->name, false);
    if (sound != nullptr)
      sound_channels_[session] = sound;
    else
      result = false;
  }
  if (const ContentInfo* video = GetFirstVideoContent(offer)) {
    VideoChannel* channel =
        channel_manager_->CreateVideoChannel(session, video->name, true, sound);
    if (channel != nullptr)
      video_channels_[session] = channel;
    else
      result = false;
  }
  // The data channels, by the content that names each; a Common session's
  // channel is always "data", whatever name its offer carries.
  struct Named {
    const ContentInfo* (*lookup)(const SessionDescription*);
    const char* name;
  };
  // Both entries, and the Common channel below, store into the session's one control-channel
  // entry.
  const Named named[] = {{&GetFirstControlContent, "control"},
                         {&GetFirstRVideoContent, "rvideo"}};
  for (const Named& entry : named) {
    if (entry.lookup(offer) == nullptr) continue;
    ControlChannel* channel =
        channel_manager_->CreateControlChannel(session, entry.name);
    if (channel != nullptr)
      control_channels_[session] = channel;
    else
      result = false;
  }
  if (GetFirstPVideoContent(offer) != nullptr) {
    VideoChannel* channel =
        channel_manager_->CreateVideoChannel(session, "pvideo", true, nullptr);
    if (channel != nullptr)
      video_channels_[session] = channel;
    else
      result = false;
  }
  // The Common channel is tried only when every channel before it was created.
  if (result && GetFirstCommonContent(offer) != nullptr) {
    ControlChannel* channel =
        channel_manager_->CreateControlChannel(session, "data");
    if (channel != nullptr)
      control_channels_[session] = channel;
    else
      result = false;
  }
  if (!result) {
    // Nothing of a session the call does not take stays behind.
    DestroyChannels(session);
    return false;
  }
  // The session is listed and its signals connected only once all its channels exist.
  sessions_.push_back(session);
  ConnectSession(session);
  SignalAddSession(this, session);
  return true;
}

void ZEL_Call::ConnectSession(Session* session) {
  session->SignalState.connect(this, &ZEL_Call::OnSessionState);
  session->SignalError.connect(this, &ZEL_Call::OnSessionError);
  session->SignalReceivedTerminateReason.connect(
      this, &ZEL_Call::OnReceivedTerminateReason);
}

// A session not in this call is left alone.
void ZEL_Call::RemoveSession(Session* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  DestroyChannels(session);
  session->SignalState.disconnect(this);
  session->SignalError.disconnect(this);
  session->SignalReceivedTerminateReason.disconnect(this);
  SignalRemoveSession(this, session);
  // Deleting the call is left to a later message, so a caller inside a handler of this call is not
  // left in a deleted object.
  talk_base::Thread::Current()->Post(this, MSG_CHECKFORDESTROY);
}

void ZEL_Call::DestroyChannels(Session* session) {
  // Video goes before sound, so no video channel is left holding the destroyed sound channel it
  // was created with.
  channel_manager_->DestroyVideoChannel(Take(&video_channels_, session));
  channel_manager_->DestroyControlChannel(Take(&control_channels_, session));
  channel_manager_->DestroySoundChannel(Take(&sound_channels_, session));
}

void ZEL_Call::Join(MediaCall* other_call, bool enable) {
  // Calls of other types are ignored.
  ZEL_Call* other = dynamic_cast<ZEL_Call*>(other_call);
  if (other == nullptr) return;
  while (!other->sessions_.empty()) {
    Session* session = other->sessions_.front();
    other->sessions_.erase(other->sessions_.begin());
    // From now on, the moved session's signals reach only this call.
    session->SignalState.disconnect(other);
    session->SignalError.disconnect(other);
    session->SignalReceivedTerminateReason.disconnect(other);
    sessions_.push_back(session);
    ConnectSession(session);
    if (SoundChannel* sound = Take(&other->sound_channels_, session)) {
      sound_channels_[session] = sound;
      // Each moved channel is enabled or disabled by the flag given.
      sound->Enable(enable);
    }
    if (VideoChannel* video = Take(&other->video_channels_, session)) {
      video_channels_[session] = video;
      video->Enable(enable);
    }
    if (ControlChannel* control = Take(&other->control_channels_, session)) {
      control_channels_[session] = control;
      control->Enable(enable);
    }
  }
}

void ZEL_Call::EnableChannels(bool enable) {
  for (Session* session : sessions_) {
    if (SoundChannel* sound = Find(sound_channels_, session))
      sound->Enable(enable);
    if (VideoChannel* video = Find(video_channels_, session))
      video->Enable(enable);
    if (ControlChannel* control = Find(control_channels_, session))
      control->Enable(enable);
  }
  // local_renderer_ is kept while disabled, so enabling again restores it.
  channel_manager_->SetLocalRenderer(enable ? local_renderer_ : nullptr);
}

void ZEL_Call::Mute(bool mute) {
  // muted_ is stored; the loop mutes only the sound channels of sessions in the call now.
  muted_ = mute;
  for (Session* session : sessions_)
    if (SoundChannel* sound = Find(sound_channels_, session)) sound->Mute(mute);
}

void ZEL_Call::AddStream(Session* session, uint32_t voice_ssrc,
                         uint32_t video_ssrc) {
  SoundChannel* sound = Find(sound_channels_, session);
  VideoChannel* video = Find(video_channels_, session);
  // An ssrc of 0 skips that medium; the video stream is paired with the voice ssrc.
  if (sound && voice_ssrc != 0) sound->AddStream(voice_ssrc);
  if (video && video_ssrc != 0) video->AddStream(video_ssrc, voice_ssrc);
}

void ZEL_Call::RemoveStream(Session* session, uint32_t voice_ssrc,
                            uint32_t video_ssrc) {
  SoundChannel* sound = Find(sound_channels_, session);
  VideoChannel* video = Find(video_channels_, session);
  if (sound && voice_ssrc != 0) sound->RemoveStream(voice_ssrc);
  if (video && video_ssrc != 0) video->RemoveStream(video_ssrc);
}

void ZEL_Call::SetLocalRenderer(VideoRenderer* renderer) {
  // Remembered so EnableChannels can restore it.
  local_renderer_ = renderer;
  channel_manager_->SetLocalRenderer(renderer);
}

void ZEL_Call::SetVideoRenderer(Session* session, uint32_t ssrc,
                                VideoRenderer* renderer) {
  if (VideoChannel* video = Find(video_channels_, session))
    video->SetRenderer(ssrc, renderer);
}

void ZEL_Call::StartConnectionMonitor(Session* session, int ms) {
  if (SoundChannel* sound = Find(sound_channels_, session)) {
    // The slot is connected before the monitor starts, so no report goes out unheard.
    sound->SignalConnectionMonitor.connect(this,
                                           &ZEL_Call::OnConnectionMonitor);
    sound->StartConnectionMonitor(ms);
  }
  if (VideoChannel* video = Find(video_channels_, session)) {
    video->SignalConnectionMonitor.connect(this,
                                           &ZEL_Call::OnConnectionMonitor);
    video->StartConnectionMonitor(ms);
  }
}

void ZEL_Call::StopConnectionMonitor(Session* session) {
  if (SoundChannel* sound = Find(sound_channels_, session)) {
    sound->StopConnectionMonitor();
    sound->SignalConnectionMonitor.disconnect(this);
  }
  if (VideoChannel* video = Find(video_channels_, session)) {
    video->StopConnectionMonitor();
    video->SignalConnectionMonitor.disconnect(this);
  }
}

void ZEL_Call::StartAudioMonitor(Session* session, int ms) {
  if (SoundChannel* sound = Find(sound_channels_, session)) {
    sound->SignalAudioMonitor.connect(this, &ZEL_Call::OnAudioMonitor);
    sound->StartAudioMonitor(ms);
  }
}

void ZEL_Call::StopAudioMonitor(Session* session) {
  if (SoundChannel* sound = Find(sound_channels_, session)) {
    sound->StopAudioMonitor();
    sound->SignalAudioMonitor.disconnect(this);
  }
}

SoundChannel* ZEL_Call::sound_channel(Session* session) const {
  return Find(sound_channels_, session);
}

VideoChannel* ZEL_Call::video_channel(Session* session) const {
  return Find(video_channels_, session);
}

ControlChannel* ZEL_Call::control_channel(Session* session) const {
  return Find(control_channels_, session);
}

void ZEL_Call::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_CHECKFORDESTROY:
      // Deletes this call.
      if (sessions_.empty()) session_client_->DestroyCall(this);
      // Nothing after DestroyCall may touch members, as the call is gone.
      break;
    case MSG_TERMINATECALL:
      Terminate();
      break;
    default:
      break;
  }
}

bool ZEL_Call::HasSession(Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) !=
         sessions_.end();
}

void ZEL_Call::ConnectControlChannel(Session* session) {
  // Reached from IncomingSession and from a received accept.
  if (ControlChannel* control = Find(control_channels_, session))
    control->Connect();
}

void ZEL_Call::ClearTerminate() {
  session_client_->session_manager()->signaling_thread()->Clear(
      this, MSG_TERMINATECALL);
}

void ZEL_Call::OnSessionState(Session* session, Session::State state) {
  switch (state) {
    case Session::STATE_RECEIVEDINITIATE:
      // IncomingSession reported it; a slot connected while the session
      // signals it must not report it again.
      return;
    case Session::STATE_RECEIVEDACCEPT:
      ConnectControlChannel(session);
      break;
    case Session::STATE_RECEIVEDREJECT:
    case Session::STATE_RECEIVEDTERMINATE:
      // A rejected or ended session cancels any queued terminate of the call.
      ClearTerminate();
      break;
    default:
      break;
  }
  SignalSessionState(this, session, state);
}

void ZEL_Call::OnSessionError(Session* session, Session::Error error) {
  // A session error likewise cancels any queued terminate before the error is passed on.
  ClearTerminate();
  SignalSessionError(this, session, error);
}

void ZEL_Call::OnReceivedTerminateReason(Session* session,
                                         const std::string& reason) {
  ClearTerminate();
  SignalReceivedTerminateReason(this, session, reason);
}

void ZEL_Call::OnConnectionMonitor(SoundChannel* channel,
                                   const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, infos);
}

// The video overload reports through the video signal, so listeners can tell the two kinds of
// channel apart.
void ZEL_Call::OnConnectionMonitor(VideoChannel* channel,
                                   const std::vector<ConnectionInfo>& infos) {
  SignalVideoConnectionMonitor(this, infos);
}

void ZEL_Call::OnAudioMonitor(SoundChannel* channel, const AudioInfo& info) {
  SignalAudioMonitor(this, info);
}

void ZEL_Call::OnMediaMonitor(SoundChannel* channel, const MediaInfo& info) {
  SignalMediaMonitor(this, info);
}

void ZEL_Call::OnMediaMonitor(VideoChannel* channel, const MediaInfo& info) {
  SignalVideoMediaMonitor(this, info);
}

}  // namespace cricket
