// Holds a lock_mutex for the life of a local object: brackets a critical
// section.
#ifndef RUNTIME_LOCK_AUTO_MUTEX_H_
#define RUNTIME_LOCK_AUTO_MUTEX_H_

#include "runtime/lock_mutex.h"

class lock_auto_mutex {
 public:
  explicit lock_auto_mutex(lock_mutex& mutex);
  virtual ~lock_auto_mutex();
  lock_auto_mutex(const lock_auto_mutex&) = delete;
  lock_auto_mutex& operator=(const lock_auto_mutex&) = delete;

 private:
  lock_mutex* m_mutex;
};

#endif  // RUNTIME_LOCK_AUTO_MUTEX_H_
