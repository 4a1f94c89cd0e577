// Base of every application thread (session managers, command-channel
// receiver, monitors, decoders, display, audio).
//
// A subclass supplies run(), which loops while is_halting() is false and
// returns soon after it turns true. Every blocking call in a body is either
// bounded or woken by the subclass's on_halt().
//
// The running flag is cleared only by join(): a body that returns by itself
// leaves it set, and start() does nothing until the thread has been joined
// (normally through halt(true)). After a join the same object can be started
// again.
//
// The destructor runs halt(true), but by then the subclass is gone and only
// the base's empty on_halt() runs: an owner whose body blocks must halt the
// thread before deleting it.
#ifndef RUNTIME_THREAD_H_
#define RUNTIME_THREAD_H_

#include <pthread.h>

#include <atomic>

#include "runtime/lock_mutex.h"

class thread {
 public:
  thread();
  virtual ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // True when a thread runs after the call (also when one already ran).
  bool start();
  // False when the thread was already halting (then neither the hook nor a
  // join runs); true otherwise. With wait, joins the thread.
  bool halt(bool wait);
  // True when a running thread was joined successfully.
  bool join();
  bool is_halting() const { return m_halting.load(); }

 protected:
  virtual void run() = 0;
  // Called by start() before the thread is created.
  virtual void on_start() {}
  // Called by join() before it waits.
  virtual void on_join() {}
  // Called by halt(); a subclass whose body blocks wakes it here.
  virtual void on_halt(bool wait) {}

 private:
  static void* entry(void* self);

  pthread_t m_thread;
  std::atomic<bool> m_running;
  std::atomic<bool> m_halting;
  lock_mutex m_join_lock;
};

#endif  // RUNTIME_THREAD_H_
