// Received payload bytes of one data sub-channel, waiting for the cloud
// module's blocking read.
//
// One thread appends (the data channel's sender/receiver thread, through
// the frame reassembly); readers (application threads) take turns under a
// read lock held for a whole read. A full buffer makes the appending thread
// wait for room, so a slow reader slows the whole stream down instead of
// losing bytes (the first wait before any read is logged). A sub-channel
// the application does not read must not hold back the one it reads: once
// the owner marks it unread (another sub-channel has a reader, this one
// never had), what arrives while it is full is dropped, logged once, until
// a reader comes. Close, which the stream's end and the owner's destruction
// call, releases both sides: the reader still gets whole requests that the
// bytes held can fill, and a shorter request returns 0.
#ifndef SESSION_SUB_CHANNEL_BUFFER_H_
#define SESSION_SUB_CHANNEL_BUFFER_H_

#include <memory>

#include "session/zel_event.h"
#include "talk/base/critical_section.h"

namespace cricket {

class SubChannelBuffer {
 public:
  static constexpr int kCapacity = 131072;

  SubChannelBuffer();
  ~SubChannelBuffer();
  SubChannelBuffer(const SubChannelBuffer&) = delete;
  SubChannelBuffer& operator=(const SubChannelBuffer&) = delete;

  void Append(const void* data, int len);
  // Another sub-channel of the stream is read: unless this one has had a
  // reader, a full buffer drops instead of waiting (an appender waiting now
  // is woken to drop). Any thread.
  void MarkUnread();
  // len once len bytes have been read, else 0 (len 0 or less, or the
  // buffer closed before the request could be filled).
  int Read(void* buf, int len);
  void Close();

  int count();

 private:
  talk_base::CriticalSection m_read_lock;
  talk_base::CriticalSection m_lock;
  std::unique_ptr<char[]> m_data;  // a ring of kCapacity bytes
  int m_start;                     // oldest byte held
  int m_count;                     // bytes held
  bool m_closed;
  bool m_reader_seen;
  bool m_unread;  // drops when full until a reader comes
  bool m_wait_logged;
  bool m_drop_logged;
  ZEL_Event m_arrival;  // bytes arrived, or closed
  ZEL_Event m_room;     // bytes taken, or closed
};

}  // namespace cricket

#endif  // SESSION_SUB_CHANNEL_BUFFER_H_
