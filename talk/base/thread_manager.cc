/*
 * Keeps the instance pointer in an atomic and each OS thread's current Thread in a thread-local
 * slot, so SetCurrent and CurrentThread touch only the caller's own slot and take no lock. The
 * thread list is guarded by crit_. Every Thread adds itself in its constructor and removes itself
 * in its destructor, through Instance().
 */
#include "talk/base/thread_manager.h"

#include <algorithm>
#include <atomic>

#include "talk/base/thread.h"

namespace talk_base {

namespace {

std::atomic<ThreadManager*> g_thmgr{nullptr};
// Per OS thread: its current Thread.
thread_local Thread* g_current_thread = nullptr;

}  // namespace

ThreadManager::ThreadManager() : main_thread_(nullptr) {
  // Made before the instance exists, so the main thread is not listed.
  main_thread_ = new Thread();
  SetCurrent(main_thread_);
  g_thmgr = this;
}

ThreadManager::~ThreadManager() {
  // Cleared before the main thread is deleted, so that thread's destructor finds no instance and
  // does not call Remove on a manager that is going away.
  g_thmgr = nullptr;
  if (CurrentThread() == main_thread_) SetCurrent(nullptr);
  delete main_thread_;
}

ThreadManager* ThreadManager::Instance() { return g_thmgr; }

void ThreadManager::SetCurrent(Thread* thread) { g_current_thread = thread; }

Thread* ThreadManager::CurrentThread() { return g_current_thread; }

void ThreadManager::Add(Thread* thread) {
  CritScope lock(&crit_);
  threads_.push_back(thread);
}

void ThreadManager::Remove(Thread* thread) {
  CritScope lock(&crit_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread),
                 threads_.end());
}

size_t ThreadManager::thread_count() {
  CritScope lock(&crit_);
  return threads_.size();
}

}  // namespace talk_base
