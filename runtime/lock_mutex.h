// A plain POSIX mutex. Not recursive: a second lock by the owning thread
// blocks for ever.
#ifndef RUNTIME_LOCK_MUTEX_H_
#define RUNTIME_LOCK_MUTEX_H_

#include <pthread.h>

class lock_cond;

class lock_mutex {
 public:
  lock_mutex();
  virtual ~lock_mutex();
  lock_mutex(const lock_mutex&) = delete;
  lock_mutex& operator=(const lock_mutex&) = delete;

  // True when the lock was taken / released.
  bool lock();
  bool unlock();

 private:
  friend class lock_cond;
  pthread_mutex_t m_mutex;
};

#endif  // RUNTIME_LOCK_MUTEX_H_
