/*
 * Wraps a default-attribute pthread mutex, which lock_cond reaches directly as its friend.
 */
#include "runtime/lock_mutex.h"

lock_mutex::lock_mutex() { pthread_mutex_init(&m_mutex, nullptr); }

lock_mutex::~lock_mutex() { pthread_mutex_destroy(&m_mutex); }

bool lock_mutex::lock() { return pthread_mutex_lock(&m_mutex) == 0; }

bool lock_mutex::unlock() { return pthread_mutex_unlock(&m_mutex) == 0; }
