/*
 * Wraps a pthread condition variable; waits reach the caller's held lock_mutex through friend
 * access.
 */
#include "runtime/lock_cond.h"

#include <time.h>

lock_cond::lock_cond() { pthread_cond_init(&m_cond, nullptr); }

lock_cond::~lock_cond() { pthread_cond_destroy(&m_cond); }

void lock_cond::signal() { pthread_cond_signal(&m_cond); }

void lock_cond::broadcast() { pthread_cond_broadcast(&m_cond); }

void lock_cond::wait(lock_mutex& mutex) { pthread_cond_wait(&m_cond, &mutex.m_mutex); }

void lock_cond::timed_wait(lock_mutex& mutex, int seconds) {
  struct timespec deadline;
  // Deadlines use realtime seconds, the default clock of pthread_cond_timedwait, so a wall-clock
  // jump shifts them.
  deadline.tv_sec = time(nullptr) + seconds;
  deadline.tv_nsec = 0;
  pthread_cond_timedwait(&m_cond, &mutex.m_mutex, &deadline);
}
