/*
 * Joins the pseudo-TCP protocol object to a talk_base stream used on the owner's thread. Protocol
 * notifications arrive on the worker thread with m_cs held; they only set flags and post
 * MSG_SR_EVENT to the stream thread, where HandleStreamEvent raises the stream's SignalEvent
 * without the lock. InternalStream forwards reads, writes and state queries to the channel until
 * it is closed. m_pending_read_event keeps at most one SE_READ queued, and m_close_event_delivered
 * lets SE_CLOSE through once.
 */
#include "session/pseudo_tcp_channel.h"

#include <cerrno>

#include "session/zel_data_channel.h"
#include "talk/base/thread.h"

namespace cricket {

namespace {
const char kLogFile[] = "pseudotcpchannel.cc";
}  // namespace

// Close cuts the link to the channel, so every later Read or Write fails with ENOTCONN and
// GetState reports closed. The destructor also closes, so deleting the stream closes the channel's
// stream side.
class PseudoTcpChannel::InternalStream : public talk_base::StreamInterface {
 public:
  explicit InternalStream(PseudoTcpChannel* parent) : m_parent(parent) {}
  ~InternalStream() override { Close(); }

  talk_base::StreamState GetState() const override {
    return m_parent != nullptr ? m_parent->GetStreamState()
                               : talk_base::SS_CLOSED;
  }
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read,
                               int* error) override {
    if (m_parent == nullptr) {
      if (error) *error = ENOTCONN;
      return talk_base::SR_ERROR;
    }
    return m_parent->ReadStream(buffer, len, read, error);
  }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written,
                                int* error) override {
    if (m_parent == nullptr) {
      if (error) *error = ENOTCONN;
      return talk_base::SR_ERROR;
    }
    return m_parent->WriteStream(data, len, written, error);
  }
  void Close() override {
    if (m_parent == nullptr)
      return;
    m_parent->CloseStream();
    // Nulled after CloseStream, so a second Close, or the destructor after an explicit Close, does
    // nothing.
    m_parent = nullptr;
  }

 private:
  PseudoTcpChannel* m_parent;
};

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread,
                                   SessionChannelHost* session,
                                   ZEL_DataChannel* owner)
    : PseudoTcpChannelBase(session, owner, kLogFile, "PseudoTcpChannel"),
      m_stream_thread(stream_thread),
      m_stream(nullptr),
      m_stream_readable(false),
      m_pending_read_event(false),
      m_close_event_delivered(false) {}

PseudoTcpChannel::~PseudoTcpChannel() {
  PTC_LOG(kLogFile, LS_INFO) << " -- ~ PseudoTcpChannel ";
}

talk_base::StreamInterface* PseudoTcpChannel::GetStream() {
  talk_base::CritScope lock(&m_cs);
  // Made under m_cs. After CloseStream has nulled m_stream, the next call makes a fresh stream,
  // and the old object stays with whoever holds it.
  if (m_stream == nullptr)
    m_stream = new InternalStream(this);
  return m_stream;
}

// Called with m_cs held. The EventData travels with the message and is deleted in
// HandleStreamEvent.
void PseudoTcpChannel::PostEvent_locked(int events, bool time_sensitive) {
  m_stream_thread->Post(this, MSG_SR_EVENT, new EventData(events, 0),
                        time_sensitive);
}

void PseudoTcpChannel::OnTcpOpen(PseudoTcp* tcp) {
  PTC_LOG(kLogFile, LS_VERBOSE) << "OnTcpOpen: [" << m_channel_name << "]";
  // While there is no stream, events are dropped, not queued.
  if (m_stream == nullptr)
    return;
  m_stream_readable = true;
  // The open event already carries SE_READ, so marking it pending stops OnTcpReadable from queuing
  // a second read event before this one is handled.
  m_pending_read_event = true;
  PostEvent_locked(talk_base::SE_OPEN | talk_base::SE_READ |
                       talk_base::SE_WRITE,
                   false);
}

void PseudoTcpChannel::OnTcpReadable(PseudoTcp* tcp) {
  if (m_stream == nullptr)
    return;
  m_stream_readable = true;
  if (!m_pending_read_event) {
    m_pending_read_event = true;
    PostEvent_locked(talk_base::SE_READ, false);
  }
}

void PseudoTcpChannel::OnTcpWritable(PseudoTcp* tcp) {
  // Writable events are not coalesced: each notification posts one.
  if (m_stream != nullptr)
    PostEvent_locked(talk_base::SE_WRITE, false);
}

void PseudoTcpChannel::OnTcpClosed(PseudoTcp* tcp, int error) {
  PTC_LOG(kLogFile, LS_VERBOSE) << "OnTcpClosed: [" << m_channel_name << "]";
  // Closing goes through MSG_SI_DESTROYCHANNEL on the signalling thread, which destroys the
  // transport channel and so reaches OnChannelDestroyed. Nothing is posted once the transport
  // channel is already gone.
  if (m_channel != nullptr)
    m_signaling_thread->Post(this, MSG_SI_DESTROYCHANNEL);
}

void PseudoTcpChannel::OnProtocolShutdown_locked() {
  // Called from ScheduleClock_locked once the protocol wants no more clock. Afterwards stream
  // reads and writes return SR_BLOCK and GetStreamState reports opening.
  delete m_tcp;
  m_tcp = nullptr;
}

void PseudoTcpChannel::OnMtuMeasured_locked(int mtu) {
  SignalMtuValueChanged(mtu);
}

void PseudoTcpChannel::HandleStreamEvent(talk_base::Message* msg) {
  EventData* data = static_cast<EventData*>(msg->pdata);
  InternalStream* stream;
  bool deliver = true;
  {
    talk_base::CritScope lock(&m_cs);
    // Cleared before the event is raised, so a read inside the handler may queue the next SE_READ.
    if (data->m_events & talk_base::SE_READ)
      m_pending_read_event = false;
    stream = m_stream;
    if (data->m_events & talk_base::SE_CLOSE) {
      // Only the first SE_CLOSE is delivered; a later one, such as another post from
      // HandleDestroy, is dropped.
      deliver = !m_close_event_delivered;
      m_close_event_delivered = true;
    }
  }
  // Raised without the lock: the handlers read, write and close at once.
  if (stream != nullptr && deliver)
    stream->SignalEvent(stream, data->m_events, data->m_error);
  // Freed here whether or not the event was delivered.
  delete data;
}

void PseudoTcpChannel::HandleDestroy() {
  // A sender/receiver held up by its own reader hears of the end here,
  // before the close event reaches its thread.
  if (m_owner != nullptr)
    m_owner->OnStreamClosing();
  talk_base::CritScope lock(&m_cs);
  if (m_stream != nullptr)
    PostEvent_locked(talk_base::SE_CLOSE, false);
}

talk_base::StreamState PseudoTcpChannel::GetStreamState() {
  talk_base::CritScope lock(&m_cs);
  // Both before Connect and after the protocol has shut down there is no protocol object, and both
  // cases read as opening.
  if (m_tcp == nullptr)
    return talk_base::SS_OPENING;
  switch (m_tcp->State()) {
    case PseudoTcp::TCP_ESTABLISHED:
      return talk_base::SS_OPEN;
    case PseudoTcp::TCP_CLOSED:
      return talk_base::SS_CLOSED;
    default:
      return talk_base::SS_OPENING;
  }
}

talk_base::StreamResult PseudoTcpChannel::ReadStream(void* buffer, size_t len,
                                                     size_t* read,
                                                     int* error) {
  talk_base::CritScope lock(&m_cs);
  if (m_tcp == nullptr)
    return talk_base::SR_BLOCK;
  m_stream_readable = false;
  int result = m_tcp->Recv(static_cast<char*>(buffer), len);
  if (result > 0) {
    if (read) *read = result;
    // Keep the stream thread reading until the protocol object is empty.
    m_stream_readable = true;
    if (!m_pending_read_event) {
      m_pending_read_event = true;
      // Posted as time-sensitive, unlike the posts made from protocol notifications.
      PostEvent_locked(talk_base::SE_READ, true);
    }
    return talk_base::SR_SUCCESS;
  }
  return FailedResult_locked(error);
}

talk_base::StreamResult PseudoTcpChannel::FailedResult_locked(int* error) {
  // A would-block or in-progress error gives SR_BLOCK and leaves *error untouched; any other
  // error, ECONNRESET for one, gives SR_ERROR with *error set. A Recv or Send that moved zero
  // bytes also ends here.
  int err = m_tcp->GetError();
  if (err == EWOULDBLOCK || err == EINPROGRESS)
    return talk_base::SR_BLOCK;
  if (error) *error = err;
  return talk_base::SR_ERROR;
}

talk_base::StreamResult PseudoTcpChannel::WriteStream(const void* data,
                                                      size_t len,
                                                      size_t* written,
                                                      int* error) {
  talk_base::CritScope lock(&m_cs);
  if (m_tcp == nullptr)
    return talk_base::SR_BLOCK;
  int result = m_tcp->Send(static_cast<const char*>(data), len);
  if (result > 0) {
    if (written) *written = result;
    return talk_base::SR_SUCCESS;
  }
  return FailedResult_locked(error);
}

void PseudoTcpChannel::CloseStream() {
  talk_base::CritScope lock(&m_cs);
  m_stream = nullptr;
  // Drops queued MSG_SR_EVENT messages, so no event reaches a stream being closed.
  m_stream_thread->Clear(this, MSG_SR_EVENT);
  if (m_tcp != nullptr) {
    // A graceful close, unlike the forced close in OnChannelDestroyed. The clock is rescheduled so
    // the protocol can progress towards shutdown.
    m_tcp->Close(false);
    ScheduleClock_locked(true);
  }
}

}  // namespace cricket
