/*
 * Wraps a POSIX semaphore; only get_value returns the POSIX result.
 */
#include "runtime/lock_sem.h"

#include <time.h>

lock_sem::lock_sem() { sem_init(&m_sem, 0, 0); }

lock_sem::~lock_sem() { sem_destroy(&m_sem); }

void lock_sem::post() { sem_post(&m_sem); }

void lock_sem::wait() { sem_wait(&m_sem); }

void lock_sem::timed_wait(int seconds) {
  struct timespec deadline;
  // sem_timedwait needs an absolute realtime deadline: timed_wait(2) at 10.9 s ends by 12.0 s.
  deadline.tv_sec = time(nullptr) + seconds;
  deadline.tv_nsec = 0;
  sem_timedwait(&m_sem, &deadline);
}

int lock_sem::get_value(int* value) { return sem_getvalue(&m_sem, value); }
