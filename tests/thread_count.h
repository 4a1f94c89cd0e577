// The threads of this process, for tests (and test peers) that check that
// something ends every thread it started.
//
// A sanitizer's runtime adds a thread of its own when the process makes its
// first one, so a short-lived thread is made first. A thread that was joined
// a moment ago can still be listed while the kernel finishes its exit (long
// enough to see on a loaded machine): the count waits until that short-lived
// one is gone, and ThreadsBackTo waits for any others a component joined.
#ifndef TESTS_THREAD_COUNT_H_
#define TESTS_THREAD_COUNT_H_

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace test_support {

// The number of threads listed in /proc/self/task.
inline int ListedThreads() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// The number of this process's threads.
inline int ProcessThreadCount() {
  std::atomic<long> tid{0};
  std::thread([&] { tid = syscall(SYS_gettid); }).join();
  const std::string listed = "/proc/self/task/" + std::to_string(tid.load());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(listed.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ListedThreads();
}

// True once the process has at most n threads, within guard_ms; a thread
// left running keeps it false.
inline bool ThreadsBackTo(int n, int guard_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  while (ProcessThreadCount() > n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support

#endif  // TESTS_THREAD_COUNT_H_
