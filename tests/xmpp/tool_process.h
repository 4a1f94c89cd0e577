// Runs a command-line tool with extra environment and collects its
// standard output line by line; standard error is kept apart.
#ifndef TESTS_XMPP_TOOL_PROCESS_H_
#define TESTS_XMPP_TOOL_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "talk/base/time_utils.h"
#include "tests/spawn.h"

namespace xmpp_test {

class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env) {
    std::vector<std::string> set, unset;
    for (const auto& e : env) {
      if (e.second.empty())
        unset.push_back(e.first);
      else
        set.push_back(e.first + "=" + e.second);
    }
    test_support::ExecPlan plan(argv, false, set, unset);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      plan.Exec();
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads until a complete output line equal to line, or the end of the
  // output, or ms pass; true when the line came.
  bool WaitForLine(const std::string& line, int ms = 20000) {
    uint64_t deadline = talk_base::Time64() + ms;
    for (;;) {
      size_t start = 0, nl;
      while ((nl = output_.find('\n', start)) != std::string::npos) {
        if (output_.compare(start, nl - start, line) == 0) return true;
        start = nl + 1;
      }
      uint64_t now = talk_base::Time64();
      if (now >= deadline || !ReadSome(static_cast<int>(deadline - now)))
        return false;
    }
  }

  // Waits for the end (ms at most) and returns the exit status (-1 when
  // it had to be killed or died of a signal).
  int Wait(int ms = 20000) {
    uint64_t deadline = talk_base::Time64() + ms;
    for (;;) {
      uint64_t now = talk_base::Time64();
      if (now >= deadline || !ReadSome(static_cast<int>(deadline - now))) break;
    }
    // The output ends a moment before the process does.
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           talk_base::Time64() < deadline)
      usleep(1000);
    Drain(err_, &errors_);
    if (done != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = output_.find('\n', start)) != std::string::npos) {
      out.push_back(output_.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  // False at the end of the output or when nothing came in ms.
  bool ReadSome(int ms) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof(buf));
    if (n <= 0) return false;
    output_.append(buf, n);
    return true;
  }

  static void Drain(int fd, std::string* into) {
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return;
      into->append(buf, n);
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
};

}  // namespace xmpp_test

#endif  // TESTS_XMPP_TOOL_PROCESS_H_
