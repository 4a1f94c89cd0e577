/*
 * Starts a pthread that calls the subclass's run(), and lets halt() and join() stop it.
 * m_join_lock serialises start and join.
 */
#include "runtime/thread.h"

#include "runtime/lock_auto_mutex.h"

thread::thread() : m_thread(), m_running(false), m_halting(false) {}

thread::~thread() { halt(true); }

void* thread::entry(void* self) {
  static_cast<thread*>(self)->run();
  return nullptr;
}

bool thread::start() {
  lock_auto_mutex guard(m_join_lock);
  // When a thread already runs, there is no hook and no second thread.
  if (m_running.load()) return true;
  on_start();
  m_halting.store(false);
  m_running.store(pthread_create(&m_thread, nullptr, &thread::entry, this) == 0);
  return m_running.load();
}

bool thread::halt(bool wait) {
  // The exchange makes only the first halt since the last start run the hook.
  if (m_halting.exchange(true)) return false;
  on_halt(wait);
  if (wait) join();
  return true;
}

bool thread::join() {
  lock_auto_mutex guard(m_join_lock);
  if (!m_running.load()) return false;
  on_join();
  bool joined = pthread_join(m_thread, nullptr) == 0;
  m_running.store(false);
  return joined;
}
