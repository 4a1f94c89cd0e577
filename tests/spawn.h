// Starting and ending the programs that tests and benchmarks run as peers:
// the exec step of a forked child, a child with its output in a file, and
// the stop that ends and reaps one. Plain POSIX, no test framework, so the
// benchmarks use it too.
#ifndef TESTS_SPAWN_H_
#define TESTS_SPAWN_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// In a forked child: runs argv (found on PATH when search_path and argv[0]
// has no slash); exits with 127 when that fails.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& argv,
                                  bool search_path) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (search_path)
    execvp(args[0], args.data());
  else
    execv(args[0], args.data());
  _exit(127);
}

// Starts argv with standard output and error appended to log; with
// own_group in a process group of its own (so StopProcess ends what it
// starts in turn). The pid, or -1.
inline pid_t SpawnLogged(const std::vector<std::string>& argv,
                         const std::string& log, bool own_group = true,
                         bool search_path = true) {
  pid_t pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    ExecArgv(argv, search_path);
  }
  return pid;
}

// Ends a child (and its process group when it leads one): SIGTERM, then
// SIGKILL after grace_ms; reaps it and sets *pid to -1.
inline void StopProcess(pid_t* pid, int grace_ms = 2000) {
  if (*pid <= 0)
    return;
  kill(-*pid, SIGTERM);
  kill(*pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-*pid, SIGKILL);
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

}  // namespace test_support

#endif  // TESTS_SPAWN_H_
