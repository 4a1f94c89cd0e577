/*
 * Requests from other threads reach the media channel through the worker thread: AddStream and
 * SetRenderer pack their arguments into stack message data and Send it, and OnMessage unpacks it
 * there, passing every other id to BaseChannel. Content descriptions arrive through the _w hooks,
 * which apply RTCP mux and the remote settings, and ChangeState maps the enabled and writable
 * flags onto render and send.
 */
#include "session/video_channel.h"

#include "session/media_content_description.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"

namespace cricket {

VideoChannel::VideoChannel(talk_base::Thread* worker_thread,
                           MediaEngine* media_engine,
                           VideoMediaChannel* media_channel, Session* session,
                           const std::string& content_name, bool rtcp,
                           SoundChannel* voice_channel)
    : BaseChannel(worker_thread, media_engine, media_channel, session,
                  content_name, session->CreateChannel("video_rtp")),
      voice_channel_(voice_channel) {
  // Without rtcp, only the RTP transport channel is created.
  if (rtcp) SetRtcpChannel(session->CreateChannel("video_rtcp"));
  AttachMediaChannel();
  // Feeds the session's current state through the same handler that later changes take, once the
  // media channel is attached.
  OnSessionState(session, session->state());
}

VideoChannel::~VideoChannel() {
  DetachMediaChannel();
  StopMediaMonitor();
  DisableMedia_w();
  // Dropping every connection of both signals leaves no listener linked to the deleted channel.
  SignalConnectionMonitor.disconnect_all();
  SignalMediaMonitor.disconnect_all();
}

bool VideoChannel::AddStream(uint32_t ssrc, uint32_t voice_ssrc) {
  StreamMessageData data(ssrc, voice_ssrc);
  // Send waits until OnMessage has run on the worker thread, so the stack data lives long enough.
  // The result is true whatever the media channel did.
  worker_thread()->Send(this, MSG_ADDSTREAM, &data);
  return true;
}

bool VideoChannel::SetRenderer(uint32_t ssrc, VideoRenderer* renderer) {
  RenderMessageData data(ssrc, renderer);
  worker_thread()->Send(this, MSG_SETRENDERER, &data);
  return true;
}

void VideoChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_ADDSTREAM) {
    StreamMessageData* data = static_cast<StreamMessageData*>(msg->pdata);
    media_channel()->AddStream(data->ssrc1, data->ssrc2);
    return;
  }
  if (msg->message_id == MSG_SETRENDERER) {
    RenderMessageData* data = static_cast<RenderMessageData*>(msg->pdata);
    media_channel()->SetRenderer(data->ssrc, data->renderer);
    return;
  }
  BaseChannel::OnMessage(msg);
}

void VideoChannel::RemoveStream_w(uint32_t ssrc) {
  media_channel()->RemoveStream(ssrc);
}

void VideoChannel::ChangeState() {
  bool recv = enabled();
  // Sending also needs a writable transport: a channel that is enabled but not writable renders
  // and does not send.
  bool send = enabled() && writable();
  media_channel()->SetRender(recv);
  media_channel()->SetSend(send);
  LOG(LS_INFO) << "Changing video state, recv=" << (recv ? 1 : 0)
               << " send=" << (send ? 1 : 0);
}

const MediaContentDescription* VideoChannel::GetFirstContent(
    const SessionDescription* sdesc) {
  const ContentInfo* content = GetFirstVideoContent(sdesc);
  return content ? static_cast<const MediaContentDescription*>(
                       content->description)
                 : nullptr;
}

bool VideoChannel::SetLocalContent_w(const MediaContentDescription* content,
                                     int action) {
  LOG(LS_INFO) << "Setting local video description";
  // Only the RTCP mux setting of a local description is applied.
  return SetRtcpMux_w(content->rtcp_mux, action, RtcpMuxFilter::CS_LOCAL);
}

bool VideoChannel::SetRemoteContent_w(const MediaContentDescription* content,
                                      int action) {
  LOG(LS_INFO) << "Setting remote video description";
  if (content->ssrc_set) media_channel()->SetRemoteSsrc(content->ssrc);
  bool result =
      SetRtcpMux_w(content->rtcp_mux, action, RtcpMuxFilter::CS_REMOTE);
  // Applied with the flag inverted, whatever the mux result; the state is refreshed only when mux
  // succeeded.
  media_channel()->SetRemoteOption(!content->extra_option);
  if (result) ChangeState();
  return result;
}

void VideoChannel::StartMediaMonitor(int ms) {
  // A second start replaces the running monitor; reset deletes the old one.
  media_monitor_.reset(new VideoMediaMonitor(media_channel(), worker_thread(),
                                             talk_base::Thread::Current()));
  media_monitor_->SignalUpdate.connect(this,
                                       &VideoChannel::OnMediaMonitorUpdate);
  media_monitor_->Start(static_cast<uint32_t>(ms));
}

void VideoChannel::StopMediaMonitor() {
  if (!media_monitor_) return;
  media_monitor_->Stop();
  media_monitor_.reset();
}

void VideoChannel::OnConnectionMonitorUpdate(
    SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, infos);
}

void VideoChannel::OnMediaMonitorUpdate(VideoMediaChannel* media_channel,
                                        const MediaInfo& info) {
  SignalMediaMonitor(this, info);
}

}  // namespace cricket
