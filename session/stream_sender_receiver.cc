/*
 * Carries data between a ZEL_DataChannel and a stream. Writing takes the channel's queued messages
 * one at a time and writes each into the stream. Reading either wakes a caller blocked in Read
 * (pull mode) or pushes stream data into the channel. The object is its own message queue: each
 * write step is message 0 posted to itself, and stream events post further steps. When the stream
 * closes, message 1 carrying this object is posted to the channel on the signalling thread.
 */
#include "session/stream_sender_receiver.h"

#include <cstdlib>

#include "session/zel_data_channel.h"
#include "talk/base/message_data.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

StreamSenderReceiver::StreamSenderReceiver(ZEL_DataChannel* channel,
                                           talk_base::Thread* signaling_thread)
    : m_requested(0),
      m_pull_mode(true),
      m_channel(channel),
      m_stream(nullptr),
      m_signaling_thread(signaling_thread),
      m_closed(false),
      m_receive_buffer(new char[kReceiveBufferSize]),
      m_current(nullptr),
      m_remaining(0),
      m_offset(0),
      m_attached(false) {
  // The queue is started at once so that the steps posted by Attach and by stream events are
  // handled.
  Start();
}

StreamSenderReceiver::~StreamSenderReceiver() {
  ZLOG(LS_INFO) << " -- ~ StreamSenderReceiver.";
  Stop();
  // Leaves the process's list of queues before the base destructors run, so
  // that a clear from another thread never meets a half-destroyed queue.
  DoDestroy();
  // Closing the stream reaches its pseudo-TCP channel, which still exists,
  // and clears the stream events still queued here.
  delete m_stream.exchange(nullptr);
  // A message that was only partly written is freed here.
  free(m_current);
}

void StreamSenderReceiver::Attach(bool attached,
                                  talk_base::StreamInterface* stream) {
  // A null stream keeps the one attached earlier.
  if (stream != nullptr) {
    stream->SignalEvent.connect(this, &StreamSenderReceiver::OnStreamEvent);
    m_stream = stream;
  }
  m_attached = attached;
  if (attached)
    Post(this, 0);
}

void StreamSenderReceiver::Detach() {
  m_attached = false;
  m_read_event.Destroy();
  // Write steps still pending are removed, so none runs after the detach.
  Clear(this);
}

void StreamSenderReceiver::Abort() {
  m_closed = true;
  // Wakes a blocked Read, which then sees m_closed and returns 0.
  m_read_event.Signal();
}

void StreamSenderReceiver::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == 0)
    WriteStep();
  // Every message's data is deleted, including those this object did not post.
  delete msg->pdata;
}

void StreamSenderReceiver::WriteStep() {
  if (!m_attached)
    return;
  // A new message is taken only after the previous one has been fully written.
  if (m_current == nullptr) {
    void* data = nullptr;
    int len = m_channel->TakeQueuedMessage(&data);
    // A length below 1 means nothing was taken, and data is freed in either case.
    if (len < 1) {
      free(data);
      return;
    }
    m_current = static_cast<char*>(data);
    m_remaining = len;
    m_offset = 0;
  }
  talk_base::StreamInterface* stream = m_stream;
  if (stream == nullptr)
    return;
  size_t written = 0;
  int error = 0;
  talk_base::StreamResult result =
      stream->Write(m_current + m_offset, m_remaining, &written, &error);
  // An error or a full stream leaves the message current: the stream's
  // write (or open) event starts the next step.
  if (result == talk_base::SR_ERROR || result == talk_base::SR_BLOCK)
    return;
  if (result == talk_base::SR_SUCCESS) {
    // For example, with a 1000-byte message and 600 bytes written, the offset becomes 600 and the
    // remaining count 400, so the next step writes the rest.
    if (static_cast<int>(written) < m_remaining) {
      m_offset += static_cast<int>(written);
      m_remaining -= static_cast<int>(written);
    } else {
      free(m_current);
      m_current = nullptr;
    }
  }
  // Steps keep reposting themselves until the queue is empty or the stream blocks.
  Post(this, 0);
}

void StreamSenderReceiver::OnStreamEvent(talk_base::StreamInterface* stream,
                                         int events, int error) {
  const int kOpened = talk_base::SE_OPEN | talk_base::SE_READ |
                      talk_base::SE_WRITE;
  // Only exactly open|read|write counts as opened. Any other set that includes read goes to the
  // read handling below.
  if (events == kOpened) {
    Post(this, 0);
  } else if (events == talk_base::SE_CLOSE) {
    m_closed = true;
    m_read_event.Signal();
    m_signaling_thread->Post(
        m_channel, 1, new talk_base::TypedMessageData<StreamSenderReceiver*>(this));
    return;
  } else if (events == talk_base::SE_WRITE) {
    Post(this, 0);
    return;
  } else if (!(events & talk_base::SE_READ)) {
    return;
  }
  // In pull mode the data stays in the stream for Read to fetch.
  if (m_pull_mode) {
    m_read_event.Signal();
    return;
  }
  int requested = m_requested;
  // Push mode reads at most what a pending Read still wants, or a full buffer otherwise.
  size_t want = requested > 0 ? requested : kReceiveBufferSize;
  size_t read = 0;
  if (stream->Read(m_receive_buffer.get(), want, &read, nullptr) ==
          talk_base::SR_SUCCESS &&
      read >= 1)
    m_channel->DeliverReceived(m_receive_buffer.get(), static_cast<int>(read));
}

int StreamSenderReceiver::Read(void* buf, int len) {
  talk_base::CritScope read_lock(&m_read_cs);
  if (m_closed || len <= 0)
    return 0;
  char* out = static_cast<char*>(buf);
  int copied = 0;
  int result = 0;
  // Lets push-mode events size their reads while this call waits.
  m_requested = len;
  for (;;) {
    talk_base::StreamInterface* stream = m_stream;
    if (stream != nullptr) {
      size_t read = 0;
      if (stream->Read(out + copied, len - copied, &read, nullptr) ==
          talk_base::SR_SUCCESS) {
        copied += static_cast<int>(read);
        m_requested = len - copied;
      }
    }
    if (copied == len) {
      result = len;
      break;
    }
    // A failed wait or a close ends the loop, and the result stays 0 unless all len bytes arrived.
    if (m_read_event.Wait(kZelWaitForever) == 0 || m_closed)
      break;
  }
  m_requested = 0;
  return result;
}

}  // namespace cricket
