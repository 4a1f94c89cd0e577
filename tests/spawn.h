// Starting and ending the programs that tests and benchmarks run as peers:
// the exec step of a forked child, a child with its output in a file, and
// the stop that ends and reaps one. Plain POSIX, no test framework, so the
// benchmarks use it too.
#ifndef TESTS_SPAWN_H_
#define TESTS_SPAWN_H_

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A program to start, with its argument and environment arrays made before
// the fork: the child of a process with threads may make only calls that
// take no lock another thread could hold (no allocation, no setenv) until
// it runs the program. The environment is this process's, with the
// "NAME=VALUE" entries of env set (in order: a later one wins) and the
// names in unset removed.
class ExecPlan {
 public:
  ExecPlan(const std::vector<std::string>& argv, bool search_path,
           const std::vector<std::string>& env = {},
           const std::vector<std::string>& unset = {})
      : argv_(argv) {
    if (search_path && !argv_.empty() && argv_[0].find('/') == std::string::npos)
      argv_[0] = FindOnPath(argv_[0]);
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> replaced = unset;
    for (const std::string& e : env) replaced.push_back(name_of(e));
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool drop = false;
      for (const std::string& name : replaced) drop = drop || name_of(entry) == name;
      if (!drop) env_.push_back(entry);
    }
    // A name given twice takes its later value.
    for (size_t i = 0; i < env.size(); ++i) {
      bool later = false;
      for (size_t j = i + 1; j < env.size(); ++j) later = later || name_of(env[j]) == name_of(env[i]);
      if (!later) env_.push_back(env[i]);
    }
    for (std::string& a : argv_) argv_ptrs_.push_back(&a[0]);
    argv_ptrs_.push_back(nullptr);
    for (std::string& e : env_) env_ptrs_.push_back(&e[0]);
    env_ptrs_.push_back(nullptr);
  }

  // The arrays point into the plan's own strings.
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  // In the forked child: runs the program; exits with 127 when that fails.
  [[noreturn]] void Exec() const {
    if (!argv_.empty()) execve(argv_ptrs_[0], argv_ptrs_.data(), env_ptrs_.data());
    _exit(127);
  }

 private:
  static std::string FindOnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) return name;
      start = end + 1;
    }
  }

  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argv_ptrs_;
  std::vector<char*> env_ptrs_;
};

// Starts argv with standard output and error appended to log; with
// own_group in a process group of its own (so StopProcess ends what it
// starts in turn). The pid, or -1.
inline pid_t SpawnLogged(const std::vector<std::string>& argv,
                         const std::string& log, bool own_group = true,
                         bool search_path = true) {
  ExecPlan plan(argv, search_path);
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    plan.Exec();
  }
  if (fd >= 0) close(fd);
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
