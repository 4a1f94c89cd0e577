// Loopback peers for the secure transport and HTTP tests: real programs
// from Debian (openssl s_server, microsocks, tinyproxy, nginx, socat) and
// tools/net_peers/net_peer.py, started by the test and killed when the
// owning object goes away. Nothing here leaves 127.0.0.1.
#ifndef TESTS_TALK_BASE_NET_PEERS_H_
#define TESTS_TALK_BASE_NET_PEERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/async_socket.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/time_utils.h"
#include "tests/spawn.h"

namespace net_test {

// A private directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vexa-net-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { Run("rm -rf '" + path_ + "'"); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  static int Run(const std::string& command) {
    int rc = system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago (TCP, or UDP with SOCK_DGRAM);
// nobody listens on it.
inline int FreePort(int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

inline bool PortOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// Ends a peer process started in a process group of its own: SIGTERM,
// then SIGKILL after 2 s; reaps it and sets *pid to -1.
using test_support::StopProcess;

// One peer process; killed (SIGTERM, then SIGKILL) and reaped on
// destruction.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Stop(); }

  // Starts argv with output to log; true once port accepts connections
  // (within a guard of 30 s: a loaded machine may take seconds to start a
  // server).
  bool Start(const std::vector<std::string>& argv, int port,
             const std::string& log = "/dev/null") {
    pid_ = test_support::SpawnLogged(argv, log);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (PortOpen(port))
        return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() { StopProcess(&pid_); }

 private:
  pid_t pid_ = -1;
};

// Debian's interpreter, not whatever shim PATH finds first.
const char kPython[] = "/usr/bin/python3";

inline std::string PeerScript() {
  return std::string(VEXA_SOURCE_DIR) + "/tools/net_peers/net_peer.py";
}

// A throw-away certification authority and the server keys it signs.
class TestCA {
 public:
  // Makes the CA key and self-signed certificate in dir as <name>-ca.pem.
  TestCA(const TempDir& dir, const std::string& name) : dir_(dir), name_(name) {
    TempDir::Run("openssl req -x509 -newkey ec -pkeyopt "
                 "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                 "'/CN=" + name + " Test CA' -keyout " + Key() + " -out " +
                 Cert() + " 2>/dev/null");
  }
  std::string Cert() const { return dir_.File(name_ + "-ca.pem"); }
  std::string Key() const { return dir_.File(name_ + "-ca.key"); }

  // A server certificate with common name cn and, when not empty, the
  // subjectAltName value san (for example "DNS:good.test"). Returns the
  // certificate's path; the key is at the same path with ".key".
  std::string Issue(const std::string& file, const std::string& cn,
                    const std::string& san) const {
    std::string cert = dir_.File(file + ".pem");
    std::string key = dir_.File(file + ".key");
    std::string ext = dir_.File(file + ".ext");
    dir_.Write(file + ".ext",
               "basicConstraints=CA:FALSE\n" +
                   (san.empty() ? std::string() : "subjectAltName=" + san + "\n"));
    TempDir::Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                 "-nodes -subj '/CN=" + cn + "' -keyout " + key + " -out " +
                 dir_.File(file + ".csr") + " 2>/dev/null && openssl x509 -req "
                 "-days 2 -in " + dir_.File(file + ".csr") + " -CA " + Cert() +
                 " -CAkey " + Key() + " -CAcreateserial -extfile " + ext +
                 " -out " + cert + " 2>/dev/null");
    return cert;
  }

 private:
  const TempDir& dir_;
  std::string name_;
};

// Pumps ss until done() holds or ms have passed; true when it held.
template <class Done>
bool PumpUntil(talk_base::SocketServer* ss, Done done, int ms = 5000) {
  uint32_t start = talk_base::Time();
  while (!done()) {
    if (talk_base::TimeDiff(talk_base::Time(), start) > ms)
      return false;
    ss->Wait(10, true);
  }
  return true;
}

// Collects what an asynchronous socket (usually the top of a stack of
// adapters) reports.
class SocketWatcher : public sigslot::has_slots {
 public:
  explicit SocketWatcher(talk_base::AsyncSocket* socket) : socket_(socket) {
    socket->SignalConnectEvent.connect(this, &SocketWatcher::OnConnect);
    socket->SignalReadEvent.connect(this, &SocketWatcher::OnRead);
    socket->SignalCloseEvent.connect(this, &SocketWatcher::OnClose);
  }

  int connects = 0;
  int closes = 0;
  int close_error = -1;
  std::string data;
  talk_base::AsyncSocket* last_sender = nullptr;

  bool done() const { return connects > 0 || closes > 0; }

 private:
  void OnConnect(talk_base::AsyncSocket* s) {
    ++connects;
    last_sender = s;
  }
  void OnRead(talk_base::AsyncSocket* s) {
    last_sender = s;
    char buffer[4096];
    int n;
    while ((n = s->Recv(buffer, sizeof(buffer))) > 0)
      data.append(buffer, n);
  }
  void OnClose(talk_base::AsyncSocket* s, int err) {
    ++closes;
    close_error = err;
    last_sender = s;
  }

  talk_base::AsyncSocket* socket_;
};

// Lowers the stderr threshold for the object's life and captures stderr.
class LogCapture {
 public:
  explicit LogCapture(int severity = talk_base::LS_VERBOSE) {
    talk_base::LogMessage::LogToDebug(severity);
    ::testing::internal::CaptureStderr();
  }
  std::string Finish() {
    if (!done_) {
      text_ = ::testing::internal::GetCapturedStderr();
      talk_base::LogMessage::LogToDebug(talk_base::kLogSeverityNone);
      done_ = true;
    }
    return text_;
  }
  ~LogCapture() { Finish(); }

 private:
  bool done_ = false;
  std::string text_;
};

// An echo server on the port (socat, a process per connection).
inline bool StartEcho(Peer* peer, int port) {
  return peer->Start({"socat", "TCP-LISTEN:" + std::to_string(port) +
                                   ",bind=127.0.0.1,reuseaddr,fork",
                      "PIPE"},
                     port);
}

}  // namespace net_test

#endif  // TESTS_TALK_BASE_NET_PEERS_H_
