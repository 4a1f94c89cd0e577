/*
 * Implements the data channel. Application threads queue messages under m_lock in two deques,
 * priority before normal; the sender/receiver thread drains them through TakeQueuedMessage and
 * writes them to the pseudo-TCP stream. Received bytes come back through Read or are pushed to the
 * receive adapter. Connect builds the sender/receiver and the pseudo-TCP channel and takes the
 * stream's use; the close message (id 1) marks the channel closed, wakes throttled senders and
 * gives that use back. The video-receive subclass has no queue path and reads a
 * Video_PseudoTcpChannel directly.
 */
#include "session/zel_data_channel.h"

#include <cstdlib>

#include "session/pseudo_tcp_channel.h"
#include "session/session_channel_host.h"
#include "session/stream_sender_receiver.h"
#include "session/video_pseudo_tcp_channel.h"
#include "session/zel_callback_adapt.h"
#include "session/zel_media_engine.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

// m_lock as the lock of a condition, while a CritScope holds it.
struct HeldLock {
  // Borrowed, not owned: the enclosing CritScope holds m_lock, and the condition only releases and
  // re-takes it around its wait.
  talk_base::CriticalSection* cs;
  void lock() { cs->Enter(); }
  void unlock() { cs->Leave(); }
};

}  // namespace

ZEL_DataChannel::ZEL_DataChannel(const std::string& name,
                                 ZEL_MediaEngine* engine)
    : m_engine(engine),
      m_name(name),
      m_sender_receiver(nullptr),
      m_pseudo_tcp(nullptr),
      m_queued_bytes(0),
      m_closed(false),
      m_holds_stream_use(false),
      m_recv_adapter(nullptr),
      m_mtu_adapter(nullptr),
      m_mtu(0) {}

ZEL_DataChannel::~ZEL_DataChannel() {
  // The sender/receiver thread must end before the queues are emptied and the pseudo-TCP channel
  // it writes to is deleted.
  ReleaseSenderReceiver();
  {
    talk_base::CritScope lock(&m_lock);
    EmptyQueues_locked();
  }
  delete m_pseudo_tcp;
  ZLOG(LS_INFO) << " -- ~ ZEL_DataChannel";
}

void ZEL_DataChannel::ReleaseSenderReceiver() {
  StreamSenderReceiver* sender_receiver;
  {
    talk_base::CritScope lock(&m_lock);
    // Cleared under the lock so that Read, Queue and OnUnregistered see null from here on; the
    // teardown runs outside it because the thread may still need m_lock to finish.
    sender_receiver = m_sender_receiver;
    m_sender_receiver = nullptr;
  }
  if (sender_receiver == nullptr)
    return;
  sender_receiver->Attach(false, nullptr);
  sender_receiver->Detach();
  ZLOG(LS_INFO) << " -- StreamSenderReceiver delete";
  // Joins the thread (which may be waiting for m_lock, not held here) and
  // closes the stream while the pseudo-TCP channel still exists.
  delete sender_receiver;
}

void ZEL_DataChannel::EmptyQueues_locked() {
  m_normal.clear();
  m_priority.clear();
  m_queued_bytes = 0;
}

int ZEL_DataChannel::Send(void* data, int len) {
  // Priority 0 with a throttle key of -1, so Send never waits on the throttle.
  return Queue(data, len, 0, -1);
}

int ZEL_DataChannel::Read(void* buf, int len) {
  StreamSenderReceiver* sender_receiver;
  {
    talk_base::CritScope lock(&m_lock);
    sender_receiver = m_sender_receiver;
  }
  // The engine's use keeps the sender/receiver until the read returns.
  return sender_receiver != nullptr ? sender_receiver->Read(buf, len) : 0;
}

bool ZEL_DataChannel::Connect(SessionChannelHost* session,
                              talk_base::Thread* signaling_thread,
                              const std::string& name) {
  talk_base::CritScope lock(&m_lock);
  // A second Connect is refused before anything is touched, including the queues.
  if (m_sender_receiver != nullptr)
    return false;
  EmptyQueues_locked();
  m_sender_receiver = new StreamSenderReceiver(this, signaling_thread);
  {
    talk_base::CritScope adapter_lock(&m_adapter_lock);
    // The receive adapter is looked at only here, when choosing the sender/receiver's mode.
    if (m_recv_adapter != nullptr)
      m_sender_receiver->SetPushMode();
  }
  m_pseudo_tcp = new PseudoTcpChannel(m_sender_receiver, session, this);
  m_pseudo_tcp->SignalMtuValueChanged.connect(
      this, &ZEL_DataChannel::OnMtuValueChanged);
  // The use is taken before the connect is tried, so that a failed connect can give it back
  // through ReportClosed like any close.
  if (m_engine != nullptr)
    m_engine->TakeUse(this);
  m_holds_stream_use = true;
  if (!m_pseudo_tcp->Connect(name)) {
    ReportClosed(signaling_thread);
    return false;
  }
  m_sender_receiver->Attach(true, m_pseudo_tcp->GetStream());
  return true;
}

void ZEL_DataChannel::ReportClosed(talk_base::Thread* signaling_thread) {
  ZLOG(LS_WARNING) << " ZEL_DataChannel " << m_name << " could not connect";
  // Routes the failure through OnMessage on the signalling thread, which marks the channel closed
  // and releases the use.
  signaling_thread->Post(this, 1);
}

void ZEL_DataChannel::Synchronize() {
  // Returns only once any thread inside m_lock has left it.
  talk_base::CritScope lock(&m_lock);
}

void ZEL_DataChannel::DeliverReceived(const void* data, int len) {
  ZEL_CallBackAdapt* adapter;
  {
    talk_base::CritScope adapter_lock(&m_adapter_lock);
    adapter = m_recv_adapter;
  }
  if (adapter == nullptr)
    return;
  // Written without a lock; the adapter reads them only during Invoke.
  adapter->m_data = const_cast<void*>(data);
  adapter->m_length = len;
  adapter->Invoke();
}

void ZEL_DataChannel::SetRecvAdapter(ZEL_CallBackAdapt* adapter) {
  talk_base::CritScope adapter_lock(&m_adapter_lock);
  m_recv_adapter = adapter;
}

void ZEL_DataChannel::SetMtuAdapter(ZEL_CallBackAdapt* adapter) {
  int mtu;
  {
    talk_base::CritScope adapter_lock(&m_adapter_lock);
    // Setting the same adapter again invokes nothing; a new one gets any MTU already known, e.g.
    // m_mtu 1200 gives m_value 1200 and one Invoke.
    if (adapter == m_mtu_adapter)
      return;
    m_mtu_adapter = adapter;
    mtu = m_mtu;
  }
  if (adapter != nullptr && mtu > 0) {
    adapter->m_value = mtu;
    adapter->Invoke();
  }
}

void ZEL_DataChannel::OnMtuValueChanged(int mtu) {
  // A non-positive MTU is ignored, and the stored value stays as it was.
  if (mtu <= 0)
    return;
  ZEL_CallBackAdapt* adapter;
  {
    talk_base::CritScope adapter_lock(&m_adapter_lock);
    m_mtu = mtu;
    adapter = m_mtu_adapter;
  }
  if (adapter != nullptr) {
    adapter->m_value = mtu;
    adapter->Invoke();
  }
}

void ZEL_DataChannel::WakeThrottled_locked() {
  m_throttled.notify_all();
}

int ZEL_DataChannel::Queue(void* data, int len, int priority,
                           int throttle_key) {
  talk_base::CritScope lock(&m_lock);
  // With 5 MiB queued and key 0 the sender waits until messages taken bring the count to 4 MiB or
  // less; the check is made before adding, so one message may push the count past the limit.
  if (throttle_key >= 0 && m_queued_bytes > kThrottleBytes) {
    HeldLock held{&m_lock};
    m_throttled.wait(held, [this] {
      return m_queued_bytes <= kThrottleBytes || m_closed;
    });
    if (m_closed) {
      // The refused message is freed here because Queue takes the data in every case.
      free(data);
      return 0;
    }
  }
  std::unique_ptr<ControlData> message(new ControlData(len, data));
  (priority == 1 ? m_priority : m_normal).push_back(std::move(message));
  m_queued_bytes += len;
  // Without a sender/receiver the message just waits; a later Connect drops it with
  // EmptyQueues_locked.
  if (m_sender_receiver != nullptr)
    m_sender_receiver->Post(m_sender_receiver, 0);
  return len;
}

int ZEL_DataChannel::TakeQueuedMessage(void** data) {
  talk_base::CritScope lock(&m_lock);
  // Every priority message goes before any normal one.
  std::deque<std::unique_ptr<ControlData> >& queue =
      m_priority.empty() ? m_normal : m_priority;
  if (queue.empty())
    return 0;
  std::unique_ptr<ControlData> message = std::move(queue.front());
  queue.pop_front();
  *data = message->Take();
  m_queued_bytes -= message->m_length;
  // Each taken message wakes the throttled senders, who re-check the byte count.
  WakeThrottled_locked();
  return message->m_length;
}

void ZEL_DataChannel::TakeStreamUse() {
  {
    talk_base::CritScope lock(&m_lock);
    m_holds_stream_use = true;
  }
  if (m_engine != nullptr)
    m_engine->TakeUse(this);
}

void ZEL_DataChannel::OnMessage(talk_base::Message* msg) {
  // pdata is deleted for every message id, before the id is checked.
  delete msg->pdata;
  if (msg->message_id != 1)
    return;
  bool release;
  {
    talk_base::CritScope lock(&m_lock);
    m_closed = true;
    WakeThrottled_locked();
    // A second close report must not give back a use the stream no longer
    // holds.
    release = m_holds_stream_use;
    m_holds_stream_use = false;
  }
  // May delete this channel: nothing may follow.
  if (release && m_engine != nullptr)
    m_engine->ReleaseUse(this);
}

void ZEL_DataChannel::OnUnregistered() {
  StreamSenderReceiver* sender_receiver;
  {
    talk_base::CritScope lock(&m_lock);
    // Closed here too, so that throttled senders are released and refused; Abort runs outside the
    // lock.
    m_closed = true;
    WakeThrottled_locked();
    sender_receiver = m_sender_receiver;
  }
  // The caller's use keeps the sender/receiver.
  if (sender_receiver != nullptr)
    sender_receiver->Abort();
}

int ZEL_DataChannel::queued_bytes() {
  talk_base::CritScope lock(&m_lock);
  return m_queued_bytes;
}

bool ZEL_DataChannel::closed() {
  talk_base::CritScope lock(&m_lock);
  return m_closed;
}

ZEL_DataChannel_VideoRecv::ZEL_DataChannel_VideoRecv(const std::string& name,
                                                     ZEL_MediaEngine* engine)
    : ZEL_DataChannel(name, engine), m_video(nullptr) {}

ZEL_DataChannel_VideoRecv::~ZEL_DataChannel_VideoRecv() {
  delete m_video;
  ZLOG(LS_INFO) << " -- ~ ZEL_DataChannel_VideoRecv ";
}

void ZEL_DataChannel_VideoRecv::OnUnregistered() {
  // The base part first, then the video channel is aborted as well.
  ZEL_DataChannel::OnUnregistered();
  Video_PseudoTcpChannel* video;
  {
    talk_base::CritScope lock(&m_lock);
    video = m_video;
  }
  if (video != nullptr)
    video->Abort();
}

int ZEL_DataChannel_VideoRecv::Send(void* data, int len) {
  free(data);
  return 0;
}

int ZEL_DataChannel_VideoRecv::Read(void* buf, int len) {
  Video_PseudoTcpChannel* video;
  {
    talk_base::CritScope lock(&m_lock);
    video = m_video;
  }
  return video != nullptr ? video->Read(buf, len) : 0;
}

bool ZEL_DataChannel_VideoRecv::Connect(SessionChannelHost* session,
                                        talk_base::Thread* signaling_thread,
                                        const std::string& name) {
  Video_PseudoTcpChannel* video;
  {
    talk_base::CritScope lock(&m_lock);
    if (m_video != nullptr)
      return false;
    // Set under the lock so that a concurrent second Connect is refused; the connect itself runs
    // outside it.
    video = m_video = new Video_PseudoTcpChannel(session, this);
  }
  // No sender/receiver is started; only the stream's use is taken.
  TakeStreamUse();
  if (!video->Connect(name)) {
    ReportClosed(signaling_thread);
    return false;
  }
  return true;
}

}  // namespace cricket
