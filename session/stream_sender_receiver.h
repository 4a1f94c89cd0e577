// The thread of one data channel: writes the channel's queued messages to
// its pseudo-TCP stream and takes what the stream receives.
//
// The stream's events and the writer steps (message 0, posted by the
// channel for every queued message and by the thread itself after every
// successful write) run on this thread. What arrives either wakes the
// channel's blocking Read (pull mode, the default: Read runs on the
// application's thread and reads the stream itself) or is read here, up to
// 256 KB at a time, and pushed to the channel's receive adapter (push mode,
// chosen before the stream is attached). When the stream reports its close,
// the thread marks itself closed, wakes the reader and posts message 1 to
// the channel on the signalling thread.
//
// Ownership: the data channel owns this object and deletes it (never from
// this thread); the destructor stops and joins the thread, then deletes the
// stream, which closes it while its pseudo-TCP channel still exists.
#ifndef SESSION_STREAM_SENDER_RECEIVER_H_
#define SESSION_STREAM_SENDER_RECEIVER_H_

#include <atomic>
#include <memory>

#include "session/zel_event.h"
#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/stream.h"
#include "talk/base/thread.h"

namespace cricket {

class ZEL_DataChannel;

class StreamSenderReceiver : public talk_base::Thread,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots {
 public:
  static constexpr int kReceiveBufferSize = 262144;

  // Starts the thread.
  StreamSenderReceiver(ZEL_DataChannel* channel,
                       talk_base::Thread* signaling_thread);
  ~StreamSenderReceiver() override;

  // Received bytes go to the channel's receive adapter from now on.
  void SetPushMode() { m_pull_mode = false; }
  // Stores the flag; a stream given is kept (and owned) and its events are
  // heard; a set flag starts the writer.
  void Attach(bool attached, talk_base::StreamInterface* stream);
  // Stops writing, releases a blocked Read (it returns 0) and drops the
  // thread's pending steps.
  void Detach();

  // Ends a blocked Read and makes later ones return 0 at once.
  void Abort();

  // Pull mode: blocks until len bytes have been read, or returns 0 when the
  // stream closed first or the object is being detached. One reader at a
  // time.
  int Read(void* buf, int len);

  void OnMessage(talk_base::Message* msg) override;

 private:
  void WriteStep();
  void OnStreamEvent(talk_base::StreamInterface* stream, int events,
                     int error);

  std::atomic<int> m_requested;  // bytes a Read in progress still wants
  std::atomic<bool> m_pull_mode;
  ZEL_DataChannel* m_channel;
  std::atomic<talk_base::StreamInterface*> m_stream;  // owned
  talk_base::Thread* m_signaling_thread;
  ZEL_Event m_read_event;
  talk_base::CriticalSection m_read_cs;
  std::atomic<bool> m_closed;
  std::unique_ptr<char[]> m_receive_buffer;
  // The message being written; this thread only.
  char* m_current;
  int m_remaining;
  int m_offset;
  std::atomic<bool> m_attached;
};

}  // namespace cricket

#endif  // SESSION_STREAM_SENDER_RECEIVER_H_
