// One byte stream of a cloud call over a pseudo-TCP stream of its session:
// the control channel ("control"), the video channel of a server-mode engine
// ("rvideo") and, through ZEL_MultiChannel, the data sub-channels ("data").
//
// Threads. Application threads call Send and Read (through the media
// engine, which holds a use of the channel meanwhile); Read blocks until
// every requested byte came, or returns 0 at the stream's close. Connect,
// the close message (id 1) and the engine call it leads to run on the
// session manager's signalling thread; creation on the call client's
// worker thread. The channel's own sender/receiver thread writes the queued
// messages and takes what arrives. m_lock guards the queues, the queued
// byte count, the closed flag and the thread and channel pointers; throttled
// senders (any number of them) wait on a condition of m_lock that every
// taken message and the close wake; m_adapter_lock the adapters and the MTU, so that the
// pseudo-TCP channel may report an MTU while holding its own lock. No
// adapter is invoked and no thread is waited for with either lock held.
//
// Lifetime: the media engine creates and deletes the channel by its use
// count; Connect takes one use for the open stream and the close message
// gives it back. The destructor first stops the sender/receiver (releasing
// the stream), then deletes the pseudo-TCP channel.
//
// ZEL_DataChannel_VideoRecv is the viewer's video channel ("rvideo" in the
// viewer's engine): it only receives, through a Video_PseudoTcpChannel that
// its Read reads directly, with no queue and no thread of its own.
#ifndef SESSION_ZEL_DATA_CHANNEL_H_
#define SESSION_ZEL_DATA_CHANNEL_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <string>

#include "session/control_data.h"
#include "session/control_media_channel.h"
#include "talk/base/critical_section.h"
#include "talk/base/sigslot.h"

namespace cricket {

class PseudoTcpChannel;
class StreamSenderReceiver;
class Video_PseudoTcpChannel;
class ZEL_MediaEngine;

class ZEL_DataChannel : public ControlMediaChannel, public sigslot::has_slots {
 public:
  // Senders of throttled messages wait while more than this is queued.
  static constexpr int kThrottleBytes = 4 * 1024 * 1024;

  // engine may be null (the channel then takes and gives back no uses).
  ZEL_DataChannel(const std::string& name, ZEL_MediaEngine* engine);
  ~ZEL_DataChannel() override;

  // Queues the message at normal priority; len.
  int Send(void* data, int len) override;
  // Pull read: len once len bytes came, else 0 (not connected, closed).
  int Read(void* buf, int len) override;
  // Drops what was queued before, starts the sender/receiver (in push mode
  // when a receive adapter is set), creates the pseudo-TCP channel and
  // connects it by name.
  bool Connect(SessionChannelHost* session, talk_base::Thread* signaling_thread,
               const std::string& name) override;
  void Synchronize() override;
  void SetSendOption(int option) override {}
  void DeliverReceived(const void* data, int len) override;
  void SetRecvAdapter(ZEL_CallBackAdapt* adapter) override;
  void SetMtuAdapter(ZEL_CallBackAdapt* adapter) override;
  int TakeQueuedMessage(void** data) override;
  // Id 1, the stream closed: marks the channel closed, releases throttled
  // senders and gives back the stream's use (which may delete the channel).
  void OnMessage(talk_base::Message* msg) override;
  // Returns its argument.
  virtual int EchoOption(int value) { return value; }

  // Queues one message (data allocated with malloc, taken in every case) at
  // priority 1 (before every message not yet started) or 0. With a throttle
  // key of 0 or more (the sub-channel) the sender first waits while more
  // than kThrottleBytes are queued; a sender released by the close is
  // refused. len, or 0.
  int Queue(void* data, int len, int priority, int throttle_key);

  // Signalling thread, when the stream's close is reported, before the close
  // event reaches the sender/receiver.
  virtual void OnStreamClosing() {}

  // Marks the channel closed for throttled senders and ends a blocked Read.
  void OnUnregistered() override;

  // Slot of the pseudo-TCP channel's MTU signal (worker thread).
  void OnMtuValueChanged(int mtu);

  const std::string& name() const { return m_name; }
  int queued_bytes();
  bool closed();

 protected:
  // Takes the stream's use of the channel (Connect).
  void TakeStreamUse();
  // Stops and deletes the sender/receiver and with it the stream; waits for
  // its thread without holding a lock. Idempotent.
  void ReleaseSenderReceiver();
  // A connect that could not start: its stream's use goes back through
  // the close message, as if the stream had opened and closed.
  void ReportClosed(talk_base::Thread* signaling_thread);
  void EmptyQueues_locked();

  ZEL_MediaEngine* m_engine;
  std::string m_name;
  talk_base::CriticalSection m_lock;

 private:
  void WakeThrottled_locked();

  std::deque<std::unique_ptr<ControlData> > m_normal;
  std::deque<std::unique_ptr<ControlData> > m_priority;
  StreamSenderReceiver* m_sender_receiver;
  PseudoTcpChannel* m_pseudo_tcp;
  int m_queued_bytes;
  std::condition_variable_any m_throttled;
  bool m_closed;
  bool m_holds_stream_use;  // Connect took it; the first close gives it back

  talk_base::CriticalSection m_adapter_lock;
  ZEL_CallBackAdapt* m_recv_adapter;
  ZEL_CallBackAdapt* m_mtu_adapter;
  int m_mtu;
};

class ZEL_DataChannel_VideoRecv : public ZEL_DataChannel {
 public:
  ZEL_DataChannel_VideoRecv(const std::string& name, ZEL_MediaEngine* engine);
  ~ZEL_DataChannel_VideoRecv() override;

  // Refused: the viewer's video channel only receives. Frees data; 0.
  int Send(void* data, int len) override;
  // The whole-request read of the video pseudo-TCP channel.
  int Read(void* buf, int len) override;
  bool Connect(SessionChannelHost* session, talk_base::Thread* signaling_thread,
               const std::string& name) override;
  void OnUnregistered() override;

 private:
  Video_PseudoTcpChannel* m_video;  // owned; guarded by m_lock
};

}  // namespace cricket

#endif  // SESSION_ZEL_DATA_CHANNEL_H_
