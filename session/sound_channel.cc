/*
 * Sound-specific version of BaseChannel. The constructor creates the session's "rtp" channel, plus
 * the "rtcp" channel when asked, attaches the media channel and applies any description the
 * session already holds. The worker-thread hooks apply the audio contents and turn the enabled and
 * writable flags into receive and send states on the media channel. The three monitors' reports
 * are passed on through the channel's own signals. Stream additions travel to the worker thread as
 * MSG_ADDSTREAM.
 */
#include "session/sound_channel.h"

#include "session/media_content_description.h"
#include "session/media_engine.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"

namespace cricket {

SoundChannel::SoundChannel(talk_base::Thread* worker_thread,
                           MediaEngine* media_engine,
                           SoundMediaChannel* media_channel, Session* session,
                           const std::string& content_name, bool rtcp)
    : BaseChannel(worker_thread, media_engine, media_channel, session,
                  content_name, session->CreateChannel("rtp")) {
  // Without rtcp, only the "rtp" transport channel is created.
  if (rtcp) SetRtcpChannel(session->CreateChannel("rtcp"));
  AttachMediaChannel();
  // A description that exists already is applied at once.
  OnSessionState(session, session->state());
}

SoundChannel::~SoundChannel() {
  // Teardown runs in this order: detach the media channel, stop both monitors, disable media, then
  // drop every slot on the three relay signals.
  DetachMediaChannel();
  StopAudioMonitor();
  StopMediaMonitor();
  DisableMedia_w();
  SignalConnectionMonitor.disconnect_all();
  SignalMediaMonitor.disconnect_all();
  SignalAudioMonitor.disconnect_all();
}

bool SoundChannel::AddStream(uint32_t ssrc) {
  StreamMessageData data(ssrc, 0);
  // Send blocks until the worker has handled the message, so the stack data stays valid. The
  // result is true whatever the media channel does.
  worker_thread()->Send(this, MSG_ADDSTREAM, &data);
  return true;
}

void SoundChannel::OnMessage(talk_base::Message* msg) {
  // Only MSG_ADDSTREAM is handled here; every other message goes to BaseChannel.
  if (msg->message_id == MSG_ADDSTREAM) {
    media_channel()->AddStream(
        static_cast<StreamMessageData*>(msg->pdata)->ssrc1);
    return;
  }
  BaseChannel::OnMessage(msg);
}

void SoundChannel::RemoveStream_w(uint32_t ssrc) {
  media_channel()->RemoveStream(ssrc);
}

void SoundChannel::ChangeState() {
  bool recv = enabled();
  // Receiving needs only enabled; sending also needs writable. For example, enabled but not yet
  // writable gives recv=1 send=0.
  bool send = enabled() && writable();
  media_channel()->SetRecvState(recv);
  // The send state passed is 2 when sending and 0 otherwise.
  media_channel()->SetSendState(send ? 2 : 0);
  LOG(LS_INFO) << "Changing voice state, recv=" << (recv ? 1 : 0)
               << " send=" << (send ? 1 : 0);
}

const MediaContentDescription* SoundChannel::GetFirstContent(
    const SessionDescription* sdesc) {
  const ContentInfo* content = GetFirstAudioContent(sdesc);
  // Null when the description has no audio content.
  return content ? static_cast<const MediaContentDescription*>(
                       content->description)
                 : nullptr;
}

bool SoundChannel::SetLocalContent_w(const MediaContentDescription* content,
                                     int action) {
  LOG(LS_INFO) << "Setting local voice description";
  // A local content only sets RTCP mux as the local side; it does not change the send or receive
  // state.
  return SetRtcpMux_w(content->rtcp_mux, action, RtcpMuxFilter::CS_LOCAL);
}

bool SoundChannel::SetRemoteContent_w(const MediaContentDescription* content,
                                      int action) {
  LOG(LS_INFO) << "Setting remote voice description";
  // The remote SSRC is applied only when the content sets one. The state is recomputed only if the
  // mux update succeeds.
  if (content->ssrc_set) media_channel()->SetRemoteSsrc(content->ssrc);
  bool result =
      SetRtcpMux_w(content->rtcp_mux, action, RtcpMuxFilter::CS_REMOTE);
  if (result) ChangeState();
  return result;
}

void SoundChannel::StartMediaMonitor(int ms) {
  // Reports arrive on the thread that calls this. A second Start replaces the earlier monitor, and
  // reset destroys it.
  media_monitor_.reset(new SoundMediaMonitor(media_channel(), worker_thread(),
                                             talk_base::Thread::Current()));
  media_monitor_->SignalUpdate.connect(this,
                                       &SoundChannel::OnMediaMonitorUpdate);
  media_monitor_->Start(static_cast<uint32_t>(ms));
}

void SoundChannel::StopMediaMonitor() {
  if (!media_monitor_) return;
  media_monitor_->Stop();
  // The slot is disconnected before the monitor is destroyed.
  media_monitor_->SignalUpdate.disconnect(this);
  media_monitor_.reset();
}

void SoundChannel::StartAudioMonitor(int ms) {
  audio_monitor_.reset(new AudioMonitor(this, talk_base::Thread::Current()));
  audio_monitor_->SignalUpdate.connect(this,
                                       &SoundChannel::OnAudioMonitorUpdate);
  audio_monitor_->Start(static_cast<uint32_t>(ms));
}

void SoundChannel::StopAudioMonitor() {
  if (!audio_monitor_) return;
  audio_monitor_->Stop();
  audio_monitor_.reset();
}

// The input level comes from the engine and the output level from this channel's media channel.
int SoundChannel::GetInputLevel_w() { return media_engine()->GetInputLevel(); }

int SoundChannel::GetOutputLevel_w() {
  return media_channel()->GetOutputLevel();
}

void SoundChannel::GetActiveStreams_w(
    std::vector<std::pair<uint32_t, int> >* streams) {
  // The vector is cleared first, so it holds only what the media channel reports now.
  streams->clear();
  media_channel()->GetActiveStreams(streams);
}

void SoundChannel::OnConnectionMonitorUpdate(
    SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, infos);
}

void SoundChannel::OnMediaMonitorUpdate(SoundMediaChannel* media_channel,
                                        const MediaInfo& info) {
  SignalMediaMonitor(this, info);
}

void SoundChannel::OnAudioMonitorUpdate(AudioMonitor* monitor,
                                        const AudioInfo& info) {
  SignalAudioMonitor(this, info);
}

}  // namespace cricket
