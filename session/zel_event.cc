/*
 * Builds a wait object on a pthread mutex and a condition bound to the monotonic clock. Signal
 * sets a flag that stays set until the next Wait consumes it. Destroy and the destructor set
 * m_destroyed and broadcast, so every waiter returns 0. The same condition also carries the
 * leaving waiter's notice: Wait counts itself in m_waiters, and the destructor blocks on the
 * condition until that count is zero before it tears down the primitives.
 */
#include "session/zel_event.h"

#include <errno.h>
#include <time.h>

#include <cstdint>

ZEL_Event::ZEL_Event() : m_destroyed(false), m_signalled(false), m_waiters(0) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The condition must use the same clock that Wait reads with clock_gettime, or the absolute
  // deadline would be measured on another clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attr);
  pthread_condattr_destroy(&attr);
}

ZEL_Event::~ZEL_Event() {
  pthread_mutex_lock(&m_mutex);
  m_destroyed = true;
  pthread_cond_broadcast(&m_cond);
  // A waiter that was woken by Destroy may not have left Wait yet.
  while (m_waiters > 0)
    pthread_cond_wait(&m_cond, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

void ZEL_Event::Signal() {
  pthread_mutex_lock(&m_mutex);
  if (!m_destroyed) {
    m_signalled = true;
    pthread_cond_signal(&m_cond);
  }
  pthread_mutex_unlock(&m_mutex);
}

int ZEL_Event::Wait(unsigned int ms) {
  if (pthread_mutex_lock(&m_mutex) != 0)
    return 0;
  if (m_destroyed) {
    pthread_mutex_unlock(&m_mutex);
    return 0;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: ms 2500 with tv_nsec 800000000 gives nsec 1300000000, so tv_sec grows by 2 + 1 and
  // tv_nsec becomes 300000000.
  int64_t nsec = deadline.tv_nsec + static_cast<int64_t>(ms % 1000) * 1000000;
  deadline.tv_sec += ms / 1000 + nsec / 1000000000;
  deadline.tv_nsec = nsec % 1000000000;

  ++m_waiters;
  int rc = 0;
  // Loops over wake-ups that nobody signalled.
  while (!m_signalled && !m_destroyed && rc == 0)
    rc = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
  --m_waiters;

  int result;
  if (m_destroyed) {
    result = 0;
    if (m_waiters == 0)
      pthread_cond_broadcast(&m_cond);  // the destructor may be waiting
  } else if (rc != 0 && rc != ETIMEDOUT) {
    result = 0;
  } else {
    result = 1;
    m_signalled = false;
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}

void ZEL_Event::Destroy() {
  pthread_mutex_lock(&m_mutex);
  if (!m_destroyed) {
    m_destroyed = true;
    pthread_cond_broadcast(&m_cond);
  }
  pthread_mutex_unlock(&m_mutex);
}

bool ZEL_Event::destroyed() {
  pthread_mutex_lock(&m_mutex);
  bool destroyed = m_destroyed;
  pthread_mutex_unlock(&m_mutex);
  return destroyed;
}

bool ZEL_Event::has_waiter() {
  pthread_mutex_lock(&m_mutex);
  bool waiting = m_waiters > 0;
  pthread_mutex_unlock(&m_mutex);
  return waiting;
}
