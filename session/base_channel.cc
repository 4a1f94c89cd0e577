/*
 * Implements the channel's two sides: public calls that pack their arguments into a message
 * record, send it synchronously to the worker thread and read the result back from that record,
 * and the worker-side steps that OnMessage dispatches to. Flag changes from Enable, Mute and the
 * transports' writable signals pass through _w steps that do nothing when the flag is already in
 * the requested state, so the subclass's ChangeState runs only when a flag flips. Outgoing packets
 * pick the RTP or RTCP transport from the multiplexing filter, and incoming packets are sorted
 * into RTP or RTCP in the same way before they reach the media channel. Session state changes feed
 * the session's first content back in through SetLocalContent and SetRemoteContent.
 */
#include "session/base_channel.h"

#include "p2p/transport_channel.h"
#include "session/media_content_description.h"
#include "session/media_engine.h"
#include "talk/base/logging.h"
#include "talk/base/string_utils.h"
#include "talk/base/thread.h"

namespace cricket {

BaseChannel::BaseChannel(talk_base::Thread* worker_thread,
                         MediaEngine* media_engine,
                         MediaChannel* media_channel, Session* session,
                         const std::string& content_name,
                         TransportChannel* transport_channel)
    : worker_thread_(worker_thread),
      media_engine_(media_engine),
      session_(session),
      media_channel_(media_channel),
      content_name_(content_name),
      transport_channel_(transport_channel),
      rtcp_transport_channel_(nullptr),
      enabled_(false),
      writable_(false),
      muted_(false),
      applied_state_(Session::STATE_INIT) {
  // With a null transport channel no transport signal is connected, OnWritableState always finds
  // the channel not writable, and outgoing RTP is refused with -1.
  if (transport_channel_ != nullptr) {
    transport_channel_->SignalWritableState.connect(
        this, &BaseChannel::OnWritableState);
    transport_channel_->SignalReadPacket.connect(this,
                                                 &BaseChannel::OnChannelRead);
    transport_channel_->SignalBestConnectChanged.connect(
        this, &BaseChannel::OnBestConnectChanged);
  }
  LOG(LS_INFO) << "Created channel";
  session_->SignalState.connect(this, &BaseChannel::OnSessionState);
}

BaseChannel::~BaseChannel() {
  StopConnectionMonitor();
  // Drops messages still queued for this handler, so none is dispatched to the object after it is
  // gone.
  worker_thread_->Clear(this);
  DetachMediaChannel();
  media_engine_->DestroyChannel(media_channel_);
  media_engine_->ReleaseChannel(media_channel_);
  // Passing null destroys the RTCP transport channel, if there is one, through the session before
  // the RTP one goes.
  SetRtcpChannel(nullptr);
  if (transport_channel_ != nullptr) session_->DestroyChannel(transport_channel_);
  LOG(LS_INFO) << "Destroyed channel";
}

void BaseChannel::AttachMediaChannel() {
  media_channel_->SetNetworkInterface(this);
}

void BaseChannel::DetachMediaChannel() {
  media_channel_->SetNetworkInterface(nullptr);
}

bool BaseChannel::Enable(bool enable) {
  // The worker step's outcome is not reported back, so Enable and Mute return true even when the
  // flag was already set or the media channel refused.
  worker_thread_->Send(this, enable ? MSG_ENABLE : MSG_DISABLE);
  return true;
}

bool BaseChannel::Mute(bool mute) {
  worker_thread_->Send(this, mute ? MSG_MUTE : MSG_UNMUTE);
  return true;
}

bool BaseChannel::SetRemoteContent(const MediaContentDescription* content,
                                   int action) {
  SetContentData data(content, action);
  worker_thread_->Send(this, MSG_SETREMOTECONTENT, &data);
  // SetContentData starts with result false, and the worker step overwrites it before Send
  // returns, so the caller reads the subclass's answer here.
  return data.result;
}

bool BaseChannel::SetLocalContent(const MediaContentDescription* content,
                                  int action) {
  SetContentData data(content, action);
  worker_thread_->Send(this, MSG_SETLOCALCONTENT, &data);
  return data.result;
}

bool BaseChannel::RemoveStream(uint32_t ssrc) {
  StreamMessageData data(ssrc, 0);
  worker_thread_->Send(this, MSG_REMOVESTREAM, &data);
  return true;
}

bool BaseChannel::SetMaxSendBandwidth(int value) {
  SetBandwidthData data(value);
  worker_thread_->Send(this, MSG_SETMAXSENDBANDWIDTH, &data);
  return data.result;
}

bool BaseChannel::SetRtcpCName(const std::string& name) {
  SetRtcpCNameData data(name);
  worker_thread_->Send(this, MSG_SETRTCPCNAME, &data);
  return data.result;
}

// Each case that carries a record casts pdata to the type its sender built, so an id must only
// ever be sent with that record type. At this level, ids not listed here, such as MSG_SETRENDERER
// and MSG_ADDSTREAM, do nothing.
void BaseChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_ENABLE:
      EnableMedia_w();
      break;
    case MSG_DISABLE:
      DisableMedia_w();
      break;
    case MSG_MUTE:
      MuteMedia_w();
      break;
    case MSG_UNMUTE:
      UnmuteMedia_w();
      break;
    case MSG_SETREMOTECONTENT: {
      SetContentData* data = static_cast<SetContentData*>(msg->pdata);
      data->result = SetRemoteContent_w(data->content, data->action);
      break;
    }
    case MSG_SETLOCALCONTENT: {
      SetContentData* data = static_cast<SetContentData*>(msg->pdata);
      data->result = SetLocalContent_w(data->content, data->action);
      break;
    }
    case MSG_REMOVESTREAM:
      RemoveStream_w(static_cast<StreamMessageData*>(msg->pdata)->ssrc1);
      break;
    case MSG_SETMAXSENDBANDWIDTH: {
      SetBandwidthData* data = static_cast<SetBandwidthData*>(msg->pdata);
      data->result = media_channel_->SetMaxSendBandwidth(data->value);
      break;
    }
    case MSG_SETRTCPCNAME: {
      SetRtcpCNameData* data = static_cast<SetRtcpCNameData*>(msg->pdata);
      data->result = media_channel_->SetRtcpCName(data->name);
      break;
    }
    default:
      break;
  }
}

void BaseChannel::EnableMedia_w() {
  // When the flag is already set, a repeated Enable returns here, so ChangeState runs only when
  // the enabled state changes.
  if (enabled_) return;
  LOG(LS_INFO) << "Channel enabled";
  enabled_ = true;
  ChangeState();
}

void BaseChannel::DisableMedia_w() {
  if (!enabled_) return;
  LOG(LS_INFO) << "Channel disabled";
  enabled_ = false;
  ChangeState();
}

void BaseChannel::MuteMedia_w() {
  // The flag flips only when the media channel accepts the mute. A refusal leaves muted_ false, so
  // a later Mute(true) tries again.
  if (muted_ || !media_channel_->Mute(true)) return;
  LOG(LS_INFO) << "Channel muted";
  muted_ = true;
}

void BaseChannel::UnmuteMedia_w() {
  if (!muted_ || !media_channel_->Mute(false)) return;
  LOG(LS_INFO) << "Channel unmuted";
  muted_ = false;
}

int BaseChannel::SendPacket(const void* data, size_t len) {
  return SendToTransport(false, data, len);
}

int BaseChannel::SendRtcp(const void* data, size_t len) {
  return SendToTransport(true, data, len);
}

int BaseChannel::SendToTransport(bool rtcp, const void* data, size_t len) {
  // A 2048-byte packet passes. A 2049-byte packet is logged and refused with -1 before any
  // transport is touched.
  if (len > static_cast<size_t>(kMaxPacketBytes)) {
    LOG(LS_ERROR) << "Dropping outgoing large " << (rtcp ? "RTCP" : "RTP")
                  << " packet, size " << len;
    return -1;
  }
  TransportChannel* channel = transport_channel_;
  // RTP always goes to the RTP transport. RTCP goes there too once multiplexing is active;
  // otherwise it goes to the RTCP transport, which may be null and then yields -1.
  if (rtcp && !rtcp_mux_filter_.IsActive()) channel = rtcp_transport_channel_;
  if (channel == nullptr) return -1;
  int sent = channel->SendPacket(static_cast<const char*>(data), len);
  // A partial write counts as a failure: asking to send 1200 bytes and getting 1000 back returns
  // -1, not 1000.
  return sent == static_cast<int>(len) ? sent : -1;
}

int BaseChannel::SetOption(int socket_type, int option, int value) {
  TransportChannel* channel = nullptr;
  // Any socket type other than 0 or 1, or a missing transport (for example type 1 after
  // multiplexing removed the RTCP channel), gives -1.
  if (socket_type == 0)
    channel = transport_channel_;
  else if (socket_type == 1)
    channel = rtcp_transport_channel_;
  if (channel == nullptr) return -1;
  return channel->SetOption(static_cast<talk_base::Socket::Option>(option),
                            value);
}

void BaseChannel::OnChannelRead(TransportChannel* channel, const char* data,
                                size_t len) {
  // A packet counts as RTCP when it arrived on the RTCP transport or when the filter's DemuxRtcp
  // accepts it. This is decided before the size check so that the drop log can name the kind.
  bool rtcp = channel == rtcp_transport_channel_ ||
              rtcp_mux_filter_.DemuxRtcp(data, len);
  if (len > static_cast<size_t>(kMaxPacketBytes)) {
    LOG(LS_ERROR) << "Dropping incoming large " << (rtcp ? "RTCP" : "RTP")
                  << " packet, size " << len;
    return;
  }
  if (rtcp)
    media_channel_->OnRtcpPacket(data, static_cast<int>(len));
  else
    media_channel_->OnRtpPacket(data, static_cast<int>(len));
}

void BaseChannel::OnWritableState(TransportChannel* channel) {
  // The channel that raised the signal is ignored, and writability is recomputed from both
  // transports. For example, an RTP transport that is writable plus an RTCP transport that is
  // present but not writable gives not writable; with no RTCP transport, RTP alone decides.
  if (transport_channel_ != nullptr && transport_channel_->writable() &&
      (rtcp_transport_channel_ == nullptr ||
       rtcp_transport_channel_->writable()))
    ChannelWritable_w();
  else
    ChannelNotWritable_w();
}

void BaseChannel::ChannelWritable_w() {
  // Only a change from not writable to writable logs and calls ChangeState, so repeated signals in
  // the same state do nothing.
  if (writable_) return;
  LOG(LS_INFO) << "Channel socket writable ("
               << (transport_channel_ ? transport_channel_->name() : "")
               << ")";
  writable_ = true;
  ChangeState();
}

void BaseChannel::ChannelNotWritable_w() {
  if (!writable_) return;
  LOG(LS_INFO) << "Channel socket not writable ("
               << (transport_channel_ ? transport_channel_->name() : "")
               << ")";
  writable_ = false;
  ChangeState();
}

void BaseChannel::OnBestConnectChanged(std::string text) {
  // The copy is bounded by the size of the statistics record's connection field.
  talk_base::strcpyn(media_channel_->m_info.connection,
                     sizeof(media_channel_->m_info.connection), text.data(),
                     text.size());
}

void BaseChannel::OnSessionState(Session* session, Session::State state) {
  if (state == applied_state_) return;
  const MediaContentDescription* content = nullptr;
  // Sent states take content from the session's own description and received states from the
  // remote description. Initiate states apply it as an offer and accept states as an answer.
  switch (state) {
    case Session::STATE_SENTINITIATE:
      content = GetFirstContent(session->description());
      if (content) SetLocalContent(content, CA_OFFER);
      break;
    case Session::STATE_RECEIVEDINITIATE:
      content = GetFirstContent(session->remote_description());
      if (content) SetRemoteContent(content, CA_OFFER);
      break;
    case Session::STATE_SENTACCEPT:
      content = GetFirstContent(session->description());
      if (content) SetLocalContent(content, CA_ANSWER);
      break;
    case Session::STATE_RECEIVEDACCEPT:
      content = GetFirstContent(session->remote_description());
      if (content) SetRemoteContent(content, CA_ANSWER);
      break;
    default:
      // Other states return before applied_state_ is updated, so they never hide a later repeat of
      // the last applied state.
      return;
  }
  // The state is recorded even when no content was found or the content was refused, so that state
  // is not applied again.
  applied_state_ = state;
}

bool BaseChannel::SetRtcpMux_w(bool enable, int action, int source) {
  // An offer only records the choice in the filter. Actions other than offer and answer succeed
  // without touching it.
  if (action == CA_OFFER) return rtcp_mux_filter_.SetOffer(enable, source);
  if (action != CA_ANSWER) return true;
  bool result = rtcp_mux_filter_.SetAnswer(enable, source);
  // Once an answer makes multiplexing active, the RTCP transport is destroyed and writability
  // rests on RTP alone. For example, a writable RTP transport with an unwritable RTCP one had left
  // writable_ false; this step raises it without waiting for a new transport signal.
  if (result && rtcp_mux_filter_.IsActive()) {
    SetRtcpChannel(nullptr);
    if (transport_channel_ != nullptr && transport_channel_->writable())
      ChannelWritable_w();
  }
  return result;
}

void BaseChannel::SetRtcpChannel(TransportChannel* channel) {
  // Setting the current channel again returns here, so that channel is neither destroyed nor
  // connected a second time.
  if (channel == rtcp_transport_channel_) return;
  if (rtcp_transport_channel_ != nullptr)
    session_->DestroyChannel(rtcp_transport_channel_);
  rtcp_transport_channel_ = channel;
  if (channel != nullptr) {
    // Only the writable and read signals are connected, so best-connection text comes from the RTP
    // transport alone.
    channel->SignalWritableState.connect(this, &BaseChannel::OnWritableState);
    channel->SignalReadPacket.connect(this, &BaseChannel::OnChannelRead);
  }
}

void BaseChannel::StartConnectionMonitor(int ms) {
  // reset deletes and replaces any earlier monitor. Only the RTP transport is watched.
  socket_monitor_.reset(new SocketMonitor(session_, transport_channel_,
                                          talk_base::Thread::Current()));
  socket_monitor_->SignalUpdate.connect(
      this, &BaseChannel::OnConnectionMonitorUpdate);
  socket_monitor_->Start(static_cast<uint32_t>(ms));
}

void BaseChannel::StopConnectionMonitor() {
  // Without a monitor this does nothing, which lets the destructor call it unconditionally.
  if (!socket_monitor_) return;
  socket_monitor_->Stop();
  socket_monitor_.reset();
}

}  // namespace cricket
