// A child process with its standard streams on pipes, for tests that drive
// the programs in the build's bin folder.
#ifndef TESTS_CHILD_PROCESS_H_
#define TESTS_CHILD_PROCESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/spawn.h"

namespace test_support {

inline std::string bin(const char* name) { return std::string(VEXA_BIN_DIR) + "/" + name; }

using clock_type = std::chrono::steady_clock;


// For a failure's report: the stacks of the threads of a process (this
// one too) on standard error, when gdb is at hand.
inline void ReportStacks(pid_t pid) {
  if (access("/usr/bin/gdb", X_OK) != 0) return;
  std::string command = "timeout 60 /usr/bin/gdb -q -batch -p " + std::to_string(pid) +
                        " -ex 'thread apply all bt' 1>&2 </dev/null";
  if (system(command.c_str()) != 0) fprintf(stderr, "gdb gave no stacks\n");
}

// A child process with its standard input and output on pipes.
class child {
 public:
  child() = default;
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() { kill_now(); }

  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ExecPlan plan(argv, false, env);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      plan.Exec();
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    return true;
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(m_in, text.data(), text.size()));
  }

  void close_input() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }

  // The next line within the time, or false.
  bool next_line(std::string* line, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        *line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_seen.push_back(*line);
        return true;
      }
      int left = ms_left(deadline);
      if (left <= 0 || m_out < 0) return false;
      struct pollfd p = {m_out, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(m_out, chunk, sizeof(chunk));
      if (n <= 0) {
        close(m_out);
        m_out = -1;
        return false;
      }
      m_buffer.append(chunk, n);
    }
  }

  // Reads until a line containing `needle`; false at the time-out.
  bool wait_for(const std::string& needle, int timeout_ms, std::string* found = nullptr) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    for (;;) {
      int left = ms_left(deadline);
      if (left <= 0 || !next_line(&line, left)) return false;
      if (line.find(needle) != std::string::npos) {
        if (found != nullptr) *found = line;
        return true;
      }
    }
  }

  // Reads until every one of `needles` has been in some line, in whatever
  // order the child's threads print them; false at the time-out.
  bool wait_for_all(std::vector<std::string> needles, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    while (!needles.empty()) {
      int left = ms_left(deadline);
      if (left <= 0 || !next_line(&line, left)) return false;
      for (size_t i = 0; i < needles.size();)
        if (line.find(needles[i]) != std::string::npos)
          needles.erase(needles.begin() + static_cast<long>(i));
        else
          ++i;
    }
    return true;
  }

  // Every line that arrives within the time.
  std::vector<std::string> drain(int ms) {
    std::vector<std::string> lines;
    std::string line;
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = ms_left(deadline);
      if (left <= 0 || !next_line(&line, left)) return lines;
      lines.push_back(line);
    }
  }

  // The exit status, or -1000 when the child did not end in time.
  int wait_exit(int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (m_pid > 0) {
      int status = 0;
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (clock_type::now() > deadline) return -1000;
      usleep(20000);
    }
    return -1000;
  }

  void kill_now() {
    close_input();
    StopProcess(&m_pid);
    if (m_out >= 0) close(m_out);
    m_out = -1;
  }

  // For a failure's report: what the child runs (a child that never got
  // to its program still shows the test's), and the stacks of its threads
  // when gdb is at hand; on standard error.
  void report_stuck() const {
    if (m_pid <= 0) return;
    std::string cmdline;
    if (FILE* f = fopen(("/proc/" + std::to_string(m_pid) + "/cmdline").c_str(), "r")) {
      int c;
      while ((c = fgetc(f)) != EOF) cmdline.push_back(c == 0 ? ' ' : static_cast<char>(c));
      fclose(f);
    }
    fprintf(stderr, "child %d runs: %s\n", static_cast<int>(m_pid), cmdline.c_str());
    ReportStacks(m_pid);
  }

  pid_t pid() const { return m_pid; }
  // Every line read so far, in order.
  const std::vector<std::string>& seen() const { return m_seen; }

 private:
  // Whole milliseconds until the deadline; zero or less once it has passed.
  static int ms_left(clock_type::time_point deadline) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
            .count());
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  std::vector<std::string> m_seen;
};

}  // namespace test_support

#endif  // TESTS_CHILD_PROCESS_H_
