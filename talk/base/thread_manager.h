// The process's registry of message threads.
//
// Its construction wraps the calling OS thread as the main message thread
// and makes it current; its destruction deletes that wrapper. The list lock
// is never held together with a queue lock.
#ifndef TALK_BASE_THREAD_MANAGER_H_
#define TALK_BASE_THREAD_MANAGER_H_

#include <vector>

#include "talk/base/critical_section.h"

namespace talk_base {

class Thread;

class ThreadManager {
 public:
  ThreadManager();
  ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  // The one instance, or null.
  static ThreadManager* Instance();

  // Makes thread (or none) the calling OS thread's current thread.
  static void SetCurrent(Thread* thread);
  static Thread* CurrentThread();

  Thread* main_thread() { return main_thread_; }

  void Add(Thread* thread);
  void Remove(Thread* thread);
  size_t thread_count();

 private:
  Thread* main_thread_;
  std::vector<Thread*> threads_;
  CriticalSection crit_;
};

}  // namespace talk_base

#endif  // TALK_BASE_THREAD_MANAGER_H_
