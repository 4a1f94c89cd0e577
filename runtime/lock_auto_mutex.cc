/*
 * Locks the given mutex on construction and unlocks it on destruction.
 */
#include "runtime/lock_auto_mutex.h"

lock_auto_mutex::lock_auto_mutex(lock_mutex& mutex) : m_mutex(&mutex) { m_mutex->lock(); }

lock_auto_mutex::~lock_auto_mutex() { m_mutex->unlock(); }
