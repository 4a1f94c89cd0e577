// Runs tools/desk_server_sim as a child process for one test and reads its
// event lines (see desk_server_sim --help).
#ifndef TESTS_VIEWER_DESK_SERVER_PEER_H_
#define TESTS_VIEWER_DESK_SERVER_PEER_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/hang_guard.h"

class desk_server_peer {
 public:
  // Starts the server with the given options on a free port set; waits until
  // it listens. ok() tells whether it did. With a network namespace's name
  // it runs there (through "ip netns exec", which needs root).
  explicit desk_server_peer(std::vector<std::string> args, const std::string& addr = "127.0.0.1",
                            const std::string& netns = "") {
    char name[] = "/tmp/desk_server_sim_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) ::close(fd);
    m_log = name;
    std::vector<std::string> all = {VEXA_BIN_DIR "/desk_server_sim", "--addr", addr, "--port", "0",
                                    "--log", m_log};
    all.insert(all.end(), args.begin(), args.end());
    if (!netns.empty()) all.insert(all.begin(), {"ip", "netns", "exec", netns});
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    std::string ready = wait_for("ready ", kHangGuardMs);
    if (!ready.empty()) {
      sscanf(ready.c_str(), "ready addr=%*s port=%d vport=%d aport=%d", &m_port, &m_vport, &m_aport);
    }
  }
  ~desk_server_peer() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    unlink(m_log.c_str());
  }
  desk_server_peer(const desk_server_peer&) = delete;
  desk_server_peer& operator=(const desk_server_peer&) = delete;

  bool ok() const { return m_port > 0; }
  int port() const { return m_port; }
  int vport() const { return m_vport; }
  int aport() const { return m_aport; }

  std::vector<std::string> lines() const {
    std::ifstream in(m_log);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Event lines that begin with prefix.
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  // Waits until `count` lines begin with prefix; returns the last of them,
  // or "" when the time ran out.
  std::string wait_for(const std::string& prefix, int timeout_ms, size_t count = 1) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      std::vector<std::string> found = events(prefix);
      if (found.size() >= count) return found[count - 1];
      if (std::chrono::steady_clock::now() >= deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t m_pid = -1;
  std::string m_log;
  int m_port = 0;
  int m_vport = 0;
  int m_aport = 0;
};

// Writes packets in the simulator's packet-file format to a fresh temporary
// file that is removed with the object.
class packet_file {
 public:
  explicit packet_file(const std::vector<std::string>& packets) {
    char name[] = "/tmp/desk_packets_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) ::close(fd);
    m_path = name;
    std::ofstream out(m_path, std::ios::binary);
    for (const std::string& p : packets) {
      uint32_t n = static_cast<uint32_t>(p.size());
      const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 24)};
      out.write(reinterpret_cast<const char*>(len), 4);
      out.write(p.data(), static_cast<std::streamsize>(p.size()));
    }
  }
  ~packet_file() { unlink(m_path.c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

#endif  // TESTS_VIEWER_DESK_SERVER_PEER_H_
