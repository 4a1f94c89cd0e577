// The threads of this process, for tests (and test peers) that check that
// something ends every thread it started.
//
// A sanitizer's runtime adds a thread of its own when the process makes its
// first one, so a short-lived thread is made first. A thread that was joined
// a moment ago can still be listed while the kernel finishes its exit (long
// enough to see on a loaded machine): the count waits until that short-lived
// one is gone, and ThreadsBackTo waits for any others a component joined.
//
// A count that cannot be taken must not pass for one that can: with nothing
// listed every "back to n" and "as many as before" would hold. In a
// GoogleTest program (gtest included ahead of this header) it is a failure
// of the running test and the count is -1; a test peer without GoogleTest
// has no test to fail, so it says why on stderr and ends with an abort,
// which its test sees as a peer that died.
#ifndef TESTS_THREAD_COUNT_H_
#define TESTS_THREAD_COUNT_H_

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace test_support {

constexpr char kThreadList[] = "/proc/self/task";

// The number of threads listed in /proc/self/task, or -1 when the list
// cannot be read (a process always lists at least its own thread).
inline int ListedThreads() {
  DIR* dir = opendir(kThreadList);
  if (!dir) return -1;
  int count = 0;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] != '.') ++count;
  }
  const bool failed = errno != 0;
  closedir(dir);
  return failed || count == 0 ? -1 : count;
}

// The number of this process's threads; -1, after the failure described
// above, when it cannot be told.
inline int ProcessThreadCount() {
  std::atomic<long> tid{0};
  std::thread([&] { tid = syscall(SYS_gettid); }).join();
  const std::string listed = std::string(kThreadList) + "/" + std::to_string(tid.load());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(listed.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int count = ListedThreads();
  if (count < 0) {
#ifdef ADD_FAILURE
    ADD_FAILURE() << "cannot count this process's threads: " << kThreadList
                  << " cannot be read";
#else
    fprintf(stderr, "cannot count this process's threads: %s cannot be read\n", kThreadList);
    abort();
#endif
  }
  return count;
}

// True once the process has at most n threads, within guard_ms; a thread
// left running keeps it false, and so does a count that cannot be taken.
inline bool ThreadsBackTo(int n, int guard_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  for (;;) {
    const int count = ProcessThreadCount();
    if (count < 0) return false;
    if (count <= n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test_support

#endif  // TESTS_THREAD_COUNT_H_
