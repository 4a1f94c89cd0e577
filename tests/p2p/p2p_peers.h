// Loopback peers of the P2P tests: the scripted STUN and relay servers of
// tools/p2p_peers, coturn and stund from Debian, and p2p_tool, started by
// the test and stopped when the owning object goes away. Nothing here
// leaves 127.0.0.1.
#ifndef TESTS_P2P_P2P_PEERS_H_
#define TESTS_P2P_P2P_PEERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/talk/base/net_peers.h"

namespace p2p_test {

// A UDP port that was free a moment ago.
inline int FreeUdpPort() { return net_test::FreePort(SOCK_DGRAM); }

// True once a STUN binding request to the UDP port gets any answer (within
// ms).
inline bool StunAnswers(int port, int ms = 5000) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const char request[20] = {0, 1, 0, 0, 'p', 'r', 'o', 'b', 'e', '-', 'p',
                            'r', 'o', 'b', 'e', '-', 'p', 'r', 'o', 'b'};
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!answered && std::chrono::steady_clock::now() < end) {
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&addr),
           sizeof(addr));
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      char buf[2048];
      answered = recv(fd, buf, sizeof(buf), 0) >= 20;
    }
  }
  close(fd);
  return answered;
}

// A peer process whose standard output goes to a file: started, awaited
// until a line starting with "ready" appears, read as event lines, and
// killed (with its process group) on destruction.
class ScriptPeer {
 public:
  ScriptPeer() : dir_() {}
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;
  ~ScriptPeer() { Stop(); }

  // True once the ready line is there (within a guard of 30 s: a loaded
  // machine may take seconds to start an interpreter); wait_ready false
  // only starts the process.
  bool Start(const std::vector<std::string>& argv, bool wait_ready = true) {
    log_ = dir_.File("events.log");
    pid_ = test_support::SpawnLogged(argv, log_);
    if (!wait_ready) return pid_ > 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (!ReadyLine().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !ReadyLine().empty();
  }

  // The value of key=N on the ready line, or -1.
  int ReadyValue(const std::string& key) {
    std::string line = ReadyLine();
    size_t at = line.find(key + "=");
    if (at == std::string::npos) return -1;
    return atoi(line.c_str() + at + key.size() + 1);
  }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // Event lines that start with prefix.
  std::vector<std::string> Events(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : Lines())
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
  }

  // The event lines that start with prefix once there are at least count
  // of them (a peer notes an event whenever it gets to it), or those there
  // are after a guard of 30 s.
  std::vector<std::string> WaitForEvents(const std::string& prefix, size_t count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> found = Events(prefix);
    while (found.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      found = Events(prefix);
    }
    return found;
  }

  const net_test::TempDir& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  void Stop() { net_test::StopProcess(&pid_); }

 private:
  std::string ReadyLine() {
    for (const std::string& line : Lines())
      if (line.compare(0, 5, "ready") == 0) return line;
    return std::string();
  }

  net_test::TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
};

inline std::string ToolPath(const std::string& name) {
  return std::string(VEXA_BIN_DIR) + "/" + name;
}

// The scripted STUN server with the given options; 0 when it did not start.
inline int StartStunServer(ScriptPeer* peer, std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {net_test::kPython, ToolPath("stun_server.py")};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!peer->Start(argv)) return 0;
  return peer->ReadyValue("port");
}

// True once the peer itself holds the UDP port and answers a STUN request
// there: another STUN server (of a test run in parallel) that took the
// port before the peer's bind would answer as well.
inline bool StunPeerUp(const ScriptPeer& peer, int port, int ms) {
  return net_test::WaitForPort(peer.pid(), port, SOCK_DGRAM, ms) ==
             net_test::PortHolder::kPeer &&
         StunAnswers(port, ms);
}

// coturn as a plain STUN server on a free UDP port, with a configuration
// of its own (Debian's ignores RFC 3489 requests); 0 when it did not come
// up. UDP only and no RFC 5780 alternate port, so it binds nothing but the
// one port; if another test took that port in the meantime (coturn then
// runs on, trying its bind again), it starts again on a new one.
inline int StartCoturn(ScriptPeer* peer) {
  const net_test::TempDir& dir = peer->dir();
  for (int attempt = 0; attempt < 3; ++attempt) {
    peer->Stop();
    int port = FreeUdpPort();
    dir.Write("turnserver.conf",
              "listening-ip=127.0.0.1\nlistening-port=" + std::to_string(port) +
                  "\nstun-only\nno-tcp\nno-rfc5780\nno-cli\nno-tls\nno-dtls\n"
                  "simple-log\nlog-file=" + dir.File("turn.log") + "\nuserdb=" +
                  dir.File("turndb") + "\npidfile=" + dir.File("turn.pid") + "\n");
    if (!peer->Start({"turnserver", "-c", dir.File("turnserver.conf")}, false))
      return 0;
    if (StunPeerUp(*peer, port, 10000)) return port;
  }
  peer->Stop();
  return 0;
}

// stund (it needs two addresses and two ports: 127.0.0.1 and 127.0.0.2);
// 0 when it did not come up. It ends when a bind fails; it is then started
// again on new ports.
inline int StartStund(ScriptPeer* peer) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    peer->Stop();
    int port = FreeUdpPort();
    int other = FreeUdpPort();
    if (!peer->Start({"stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                      std::to_string(port), "-o", std::to_string(other)},
                     false))
      return 0;
    if (StunPeerUp(*peer, port, 30000)) return port;
  }
  peer->Stop();
  return 0;
}

// Runs p2p_tool with the arguments and extra environment ("NAME=value"
// words); its standard output and exit code.
inline int RunTool(const std::string& args, std::string* out,
                   const std::string& env = "") {
  std::string command = env + " " + ToolPath("p2p_tool") + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[512];
  out->clear();
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out->append(buf, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace p2p_test

#endif  // TESTS_P2P_P2P_PEERS_H_
