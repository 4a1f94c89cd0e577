/*
 * The ring buffer behind the class: Append copies bytes in and Read copies them out. Each holds
 * m_lock only while it checks state or copies, and waits on the other side's event with the lock
 * released. Close and MarkUnread change a flag under m_lock and then signal, so every wait ends in
 * a loop pass that rechecks the flags.
 */
#include "session/sub_channel_buffer.h"

#include <algorithm>
#include <cstring>

#include "talk/base/zel_log_message.h"

namespace cricket {

SubChannelBuffer::SubChannelBuffer()
    : m_data(new char[kCapacity]),
      m_start(0),
      m_count(0),
      m_closed(false),
      m_reader_seen(false),
      m_unread(false),
      m_wait_logged(false),
      m_drop_logged(false) {}

SubChannelBuffer::~SubChannelBuffer() {
  m_arrival.Destroy();
  m_room.Destroy();
}

void SubChannelBuffer::Append(const void* data, int len) {
  const char* bytes = static_cast<const char*>(data);
  int done = 0;
  while (done < len) {
    m_lock.Enter();
    if (m_closed) {
      m_lock.Leave();
      return;
    }
    int room = kCapacity - m_count;
    // The drop ends the whole append: bytes copied by earlier passes stay, and the rest of this
    // call is lost.
    if (room == 0 && m_unread && !m_reader_seen) {
      bool log = !m_drop_logged;
      m_drop_logged = true;
      m_lock.Leave();
      if (log) {
        ZLOG(LS_WARNING) << " MultiChannel DataBuff full on a sub-channel nobody reads:"
                         << " what arrives for it is dropped.";
      }
      return;
    }
    if (room == 0) {
      bool log = !m_reader_seen && !m_wait_logged;
      m_wait_logged = m_wait_logged || log;
      m_lock.Leave();
      if (log) {
        ZLOG(LS_WARNING) << " MultiChannel DataBuff full before its first"
                         << " read: the stream waits for the reader.";
      }
      // A zero result from the wait abandons the rest of the append. Otherwise the loop rechecks
      // closed, unread and room, so a wake from Close or MarkUnread leads to a return.
      if (m_room.Wait(kZelWaitForever) == 0)
        return;
      continue;
    }
    // At most two copies: up to the ring's end, then from its start.
    int n = std::min(room, len - done);
    // Example with kCapacity 131072: m_start 131000 and m_count 50 give end 131050, so appending
    // 100 copies 22 bytes to the ring's end and 78 to its start. When first equals n, the second
    // copy is of 0 bytes.
    int end = (m_start + m_count) % kCapacity;
    int first = std::min(n, kCapacity - end);
    memcpy(m_data.get() + end, bytes + done, first);
    memcpy(m_data.get(), bytes + done + first, n - first);
    m_count += n;
    done += n;
    m_lock.Leave();
    m_arrival.Signal();
  }
  // An empty append still wakes a waiting reader, which rechecks and waits again.
  if (len == 0)
    m_arrival.Signal();
}

int SubChannelBuffer::Read(void* buf, int len) {
  if (len <= 0)
    return 0;
  talk_base::CritScope read_lock(&m_read_lock);
  char* out = static_cast<char*>(buf);
  int copied = 0;
  while (copied < len) {
    m_lock.Enter();
    m_reader_seen = true;
    // After Close, only a remainder that the bytes held cover is served: 10 bytes held and 16
    // still wanted gives 0 and leaves the 10. Bytes copied in earlier passes are then lost to the
    // caller.
    if (m_count > 0 && (!m_closed || m_count >= len - copied)) {
      int n = std::min(len - copied, m_count);
      int first = std::min(n, kCapacity - m_start);
      memcpy(out + copied, m_data.get() + m_start, first);
      memcpy(out + copied + first, m_data.get(), n - first);
      m_start = (m_start + n) % kCapacity;
      m_count -= n;
      copied += n;
      m_lock.Leave();
      m_room.Signal();
      continue;
    }
    bool closed = m_closed;
    m_lock.Leave();
    if (closed || m_arrival.Wait(kZelWaitForever) == 0)
      return 0;
  }
  return len;
}

void SubChannelBuffer::MarkUnread() {
  {
    talk_base::CritScope lock(&m_lock);
    if (m_reader_seen || m_unread) return;
    m_unread = true;
  }
  m_room.Signal();
}

void SubChannelBuffer::Close() {
  {
    talk_base::CritScope lock(&m_lock);
    m_closed = true;
  }
  m_arrival.Signal();
  m_room.Signal();
}

int SubChannelBuffer::count() {
  talk_base::CritScope lock(&m_lock);
  return m_count;
}

}  // namespace cricket
