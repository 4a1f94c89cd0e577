// A blocking FIFO of owned element pointers with a close operation, for
// records that one thread produces and another consumes. Several producers
// and consumers may share it.
//
// The queue owns what it holds and deletes it in clear() and the destructor;
// pop() hands ownership to the caller. A closed queue answers null to pop()
// (queued elements stay) until reset() opens it again.
#ifndef RUNTIME_SYNC_QUEUE_H_
#define RUNTIME_SYNC_QUEUE_H_

#include <deque>

#include "runtime/lock_auto_mutex.h"
#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"

template <typename T>
class sync_queue {
 public:
  sync_queue() : m_closed(false) {}
  virtual ~sync_queue() { clear(); }
  sync_queue(const sync_queue&) = delete;
  sync_queue& operator=(const sync_queue&) = delete;

  // Takes ownership; accepted (and one waiter woken) also when closed.
  void push(T* element) {
    lock_auto_mutex guard(m_lock);
    m_items.push_back(element);
    m_cond.signal();
  }

  // The first element (the caller takes ownership) or null: at once when
  // closed, or when empty without wait; with wait, blocks until a push or a
  // close.
  T* pop(bool wait) {
    lock_auto_mutex guard(m_lock);
    for (;;) {
      if (m_closed) return nullptr;
      if (!m_items.empty()) {
        T* first = m_items.front();
        m_items.pop_front();
        return first;
      }
      if (!wait) return nullptr;
      m_cond.wait(m_lock);
    }
  }

  void close() {
    lock_auto_mutex guard(m_lock);
    if (m_closed) return;
    m_closed = true;
    m_cond.broadcast();
  }

  void reset() {
    lock_auto_mutex guard(m_lock);
    m_closed = false;
  }

  void clear() {
    lock_auto_mutex guard(m_lock);
    for (T* item : m_items) delete item;
    m_items.clear();
  }

 private:
  std::deque<T*> m_items;
  lock_mutex m_lock;
  lock_cond m_cond;
  bool m_closed;
};

#endif  // RUNTIME_SYNC_QUEUE_H_
