/*
 * Keeps a circular list of slot records under one mutex. tail_post moves m_tail and counts
 * m_filled up, and head_post moves m_head and counts it down, so m_filled == m_count means full
 * and 0 means empty. The busy flags mark a slot buffer lent out at either end, and close() waits
 * on the two release conditions until both are clear.
 */
#include "runtime/ring_buffer.h"

#include "platform/log.h"
#include "runtime/lock_auto_mutex.h"

VEXA_FILE_LOGGER("ring_buffer")

ring_buffer::ring_buffer()
    : m_head(nullptr),
      m_tail(nullptr),
      m_head_busy(false),
      m_tail_busy(false),
      m_closed(false),
      m_filled(0),
      m_count(0) {}

ring_buffer::~ring_buffer() { clear(); }

void ring_buffer::add_slot(void* buffer, int capacity) {
  lock_auto_mutex guard(m_lock);
  m_closed = false;
  slot* added = new slot{buffer, 0, capacity, nullptr};
  // Each new record goes right after m_tail, which stays on the first record while slots are
  // added, so adding A, B, C gives the ring order A, C, B.
  if (m_tail == nullptr) {
    added->next = added;
    m_head = m_tail = added;
  } else {
    added->next = m_tail->next;
    m_tail->next = added;
  }
  ++m_count;
}

void* ring_buffer::get_tail(int* capacity) {
  lock_auto_mutex guard(m_lock);
  // Full here means the producer has lapped the consumer, and all queued data is dropped. A slot
  // the consumer holds stays counted: with 3 slots and the head busy, the tail restarts right
  // after the head with m_filled 1.
  if (m_count > 0 && is_full_locked()) {
    if (m_head_busy) {
      m_tail = m_head->next;
      m_filled = 1;
    } else {
      m_tail = m_head;
      m_filled = 0;
    }
  }
  // A one-slot ring whose slot the consumer holds has nothing to lend.
  if (m_closed || m_tail == nullptr || is_full_locked()) return nullptr;
  if (capacity != nullptr) *capacity = m_tail->capacity;
  m_tail_busy = true;
  return m_tail->data;
}

int ring_buffer::tail_post(void* buffer, int size, int* filled) {
  lock_auto_mutex guard(m_lock);
  if (m_tail == nullptr || is_full_locked()) {
    log_print(1, "ring_buffer::tail_post queue full");
    m_tail_busy = false;
    m_tail_released.broadcast();
    return 0;
  }
  // The committed pointer replaces the slot's buffer, so get_head hands out what was posted. On
  // refusal the busy flag is still cleared and broadcast, so close() does not wait on it.
  m_tail->data = buffer;
  m_tail->size = size;
  m_tail = m_tail->next;
  m_tail_busy = false;
  m_not_empty.signal();
  m_tail_released.broadcast();
  ++m_filled;
  if (filled != nullptr) *filled = m_filled;
  return 1;
}

int ring_buffer::tail_post(void* buffer) {
  lock_auto_mutex guard(m_lock);
  m_tail_busy = false;
  m_tail_released.broadcast();
  if (m_tail == nullptr || is_full_locked()) {
    log_print(1, "ring_buffer::tail_post queue full");
    return 0;
  }
  m_tail->data = buffer;
  m_not_empty.signal();
  return 1;
}

void* ring_buffer::get_head(int* size, bool wait) {
  lock_auto_mutex guard(m_lock);
  for (;;) {
    if (m_closed || m_head == nullptr) return nullptr;
    if (!is_empty_locked()) {
      if (size != nullptr) *size = m_head->size;
      m_head_busy = true;
      return m_head->data;
    }
    if (!wait) return nullptr;
    m_not_empty.wait(m_lock);
  }
}

int ring_buffer::head_post(int* filled) {
  lock_auto_mutex guard(m_lock);
  if (m_head == nullptr || is_empty_locked()) {
    log_print(1, "ring_buffer::head_post queue empty");
    return 0;
  }
  m_head = m_head->next;
  m_head_busy = false;
  m_head_released.broadcast();
  --m_filled;
  if (filled != nullptr) *filled = m_filled;
  return 1;
}

void ring_buffer::close() {
  lock_auto_mutex guard(m_lock);
  if (m_closed) return;
  m_closed = true;
  m_not_empty.broadcast();
  while (m_head_busy) m_head_released.wait(m_lock);
  while (m_tail_busy) m_tail_released.wait(m_lock);
}

void ring_buffer::clear() {
  lock_auto_mutex guard(m_lock);
  if (m_head != nullptr) {
    slot* first = m_head;
    slot* cur = first;
    do {
      slot* next = cur->next;
      delete cur;
      cur = next;
    } while (cur != first);
  }
  m_head = m_tail = nullptr;
  m_head_busy = m_tail_busy = false;
  m_filled = m_count = 0;
}
