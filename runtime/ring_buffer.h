// A fixed circle of slots whose buffers the owner allocates, shared by one
// producer and one consumer thread.
//
// The producer reserves the next slot (get_tail), fills it and commits it
// (tail_post); the consumer takes the oldest committed slot (get_head), uses
// it and releases it (head_post). The producer never waits: when it laps the
// consumer, everything queued is dropped and the newest data wins. Nothing is
// copied; only add_slot allocates.
//
// close() returns once neither side is inside a slot buffer any more, so the
// owner may free the buffers after it. Adding slots again (after clear())
// reopens the ring for the next session.
#ifndef RUNTIME_RING_BUFFER_H_
#define RUNTIME_RING_BUFFER_H_

#include <cstdint>

#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"

class ring_buffer {
 public:
  ring_buffer();
  virtual ~ring_buffer();
  ring_buffer(const ring_buffer&) = delete;
  ring_buffer& operator=(const ring_buffer&) = delete;

  // Before use, while nothing else touches the ring. The buffer stays the
  // owner's.
  void add_slot(void* buffer, int capacity);
  // Reserves the slot to fill and returns its buffer, or null when the ring
  // is closed or has no free slot. Never waits.
  void* get_tail(int* capacity);
  // Commits the reserved slot: 1 committed, 0 refused.
  int tail_post(void* buffer, int size, int* filled);
  // Gives the reserved slot back uncommitted: 1 returned, 0 refused.
  int tail_post(void* buffer);
  // The oldest committed slot's buffer, or null when the ring is closed or
  // (without wait) empty. With wait, blocks until a commit or a close.
  void* get_head(int* size, bool wait);
  // Releases the slot taken by get_head: 1 released, 0 refused.
  int head_post(int* filled);
  void close();
  // Deletes the slot records (not the buffers). The closed flag stays.
  void clear();

 private:
  struct slot {
    void* data;
    int32_t size;
    int32_t capacity;
    slot* next;
  };

  bool is_full_locked() const { return m_filled == m_count; }
  bool is_empty_locked() const { return m_filled == 0; }

  slot* m_head;
  slot* m_tail;
  bool m_head_busy;
  lock_cond m_head_released;
  bool m_tail_busy;
  lock_cond m_tail_released;
  lock_mutex m_lock;
  lock_cond m_not_empty;
  bool m_closed;
  int32_t m_filled;
  int32_t m_count;
};

#endif  // RUNTIME_RING_BUFFER_H_
