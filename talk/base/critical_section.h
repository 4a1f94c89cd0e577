// The base runtime's mutex: a plain, non-recursive lock (a thread must not
// take it twice), and its scoped holder.
#ifndef TALK_BASE_CRITICAL_SECTION_H_
#define TALK_BASE_CRITICAL_SECTION_H_

#include <pthread.h>

namespace talk_base {

class CriticalSection {
 public:
  CriticalSection() { pthread_mutex_init(&mutex_, nullptr); }
  ~CriticalSection() { pthread_mutex_destroy(&mutex_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { pthread_mutex_lock(&mutex_); }
  void Leave() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

class CritScope {
 public:
  explicit CritScope(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  CriticalSection* cs_;
};

}  // namespace talk_base

#endif  // TALK_BASE_CRITICAL_SECTION_H_
