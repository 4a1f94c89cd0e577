// A POSIX condition variable. It owns no mutex: every wait names the
// lock_mutex (held by the caller) that it releases while it sleeps.
//
// Waits return nothing. A wait may end on a wake-up, on its deadline, on an
// interruption or spuriously, so callers test their own predicate after every
// return and wait again while it does not hold.
#ifndef RUNTIME_LOCK_COND_H_
#define RUNTIME_LOCK_COND_H_

#include <pthread.h>

#include "runtime/lock_mutex.h"

class lock_cond {
 public:
  lock_cond();
  virtual ~lock_cond();
  lock_cond(const lock_cond&) = delete;
  lock_cond& operator=(const lock_cond&) = delete;

  void signal();
  void broadcast();
  void wait(lock_mutex& mutex);
  // The deadline is the current calendar second plus seconds, so the wait
  // may end up to one second early; 0 returns at once.
  void timed_wait(lock_mutex& mutex, int seconds);

 private:
  pthread_cond_t m_cond;
};

#endif  // RUNTIME_LOCK_COND_H_
