// Loopback peers for the secure transport and HTTP tests: real programs
// from Debian (openssl s_server, microsocks, tinyproxy, nginx, socat) and
// tools/net_peers/net_peer.py, started by the test and killed when the
// owning object goes away. Nothing here leaves 127.0.0.1.
#ifndef TESTS_TALK_BASE_NET_PEERS_H_
#define TESTS_TALK_BASE_NET_PEERS_H_

#include <arpa/inet.h>
#include <dirent.h>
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
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
// nobody listens on it. One process never gets the same port twice: the
// kernel often hands out a port just closed again at once, so two picks in
// a row (a server's and a proxy's) could otherwise meet. A port picked
// before is held while the kernel is asked again, so that the next answer
// differs.
inline int FreePort(int type = SOCK_STREAM) {
  static std::mutex lock;
  static std::set<std::pair<int, int>> handed_out;
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int> held;
  int port = 0;
  for (int tries = 0; tries < 100; ++tries) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) close(fd);
      break;  // the range is used up: the last pick is the best there is
    }
    port = ntohs(addr.sin_port);
    if (handed_out.insert({type, port}).second) {
      close(fd);
      break;
    }
    held.push_back(fd);
  }
  for (int fd : held) close(fd);
  return port;
}

// The rows of a socket table of /proc (/proc/net/tcp and the like): the
// local address as "<hex address>:<hex port>", the state ("0A" for a TCP
// listener) and the socket's inode.
struct SocketRow {
  std::string local, state, inode;
};

inline std::vector<SocketRow> SocketTable(const std::string& path) {
  std::vector<SocketRow> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, remote, queues, timer, retransmits, uid, timeout;
    SocketRow row;
    if (fields >> slot >> row.local >> remote >> row.state >> queues >> timer >> retransmits >>
        uid >> timeout >> row.inode)
      rows.push_back(row);
  }
  return rows;
}

// The inodes of the sockets among the process's descriptors (none once it
// is gone).
inline std::set<std::string> OwnSocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return inodes;
  while (dirent* fd = readdir(fds)) {
    char target[64];
    ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string text(target);
    if (text.compare(0, 8, "socket:[") == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  closedir(fds);
  return inodes;
}

// The inodes of the sockets on the port that take what is sent to
// 127.0.0.1: TCP listeners, or with SOCK_DGRAM bound UDP sockets.
inline std::set<std::string> LoopbackSockets(int port, int type = SOCK_STREAM) {
  // Local addresses as /proc/net shows them: 127.0.0.1 and 0.0.0.0, and
  // ::ffff:127.0.0.1 and :: for a socket of the IPv6 table.
  static const char* const kCovers[] = {"0100007F", "00000000",
                                        "0000000000000000FFFF00000100007F",
                                        "00000000000000000000000000000000"};
  const bool tcp = type == SOCK_STREAM;
  std::set<std::string> sockets;
  for (const char* table : tcp ? std::vector<const char*>{"/proc/net/tcp", "/proc/net/tcp6"}
                               : std::vector<const char*>{"/proc/net/udp", "/proc/net/udp6"}) {
    for (const SocketRow& row : SocketTable(table)) {
      size_t colon = row.local.rfind(':');
      if (colon == std::string::npos ||
          strtol(row.local.c_str() + colon + 1, nullptr, 16) != port || (tcp && row.state != "0A"))
        continue;
      for (const char* cover : kCovers)
        if (row.local.compare(0, colon, cover) == 0) sockets.insert(row.inode);
    }
  }
  return sockets;
}

// The text of a file of a process's /proc folder, or "" once the process
// is gone (a stream would throw on the read that fails then).
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Who holds the port (see LoopbackSockets): nobody, pid (or a process of
// the process group it leads: nginx's workers, socat's children), or
// another program. Something answering on the port is not enough to count
// it as the peer's: another program (a test run in parallel) may have taken
// it before the peer's bind.
enum class PortHolder { kNobody, kPeer, kOther };

inline PortHolder WhoHolds(pid_t pid, int port, int type = SOCK_STREAM) {
  std::set<std::string> sockets = LoopbackSockets(port, type);
  if (sockets.empty()) return PortHolder::kNobody;
  // Until it runs its program a child holds copies of this process's
  // descriptors: a socket of this process is never the peer's.
  for (const std::string& own : OwnSocketInodes(getpid())) sockets.erase(own);
  if (sockets.empty()) return PortHolder::kOther;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return PortHolder::kOther;
  PortHolder holder = PortHolder::kOther;
  while (holder == PortHolder::kOther) {
    dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    pid_t each = static_cast<pid_t>(atoi(entry->d_name));
    if (each <= 0) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    if (each != pid) {
      // The process group is the fifth field; the name before it may hold
      // blanks and parentheses.
      std::string stat = ReadProcFile(dir + "/stat");
      size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      std::istringstream after(stat.substr(name_end + 1));
      std::string state;
      pid_t parent = 0, group = 0;
      if (!(after >> state >> parent >> group) || group != pid) continue;
    }
    for (const std::string& held : OwnSocketInodes(each))
      if (sockets.count(held) != 0) holder = PortHolder::kPeer;
  }
  closedir(proc);
  return holder;
}

// True when pid has ended (it is left unreaped for its owner's stop).
inline bool Exited(pid_t pid) {
  siginfo_t info = {};
  return pid <= 0 ||
         (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid);
}

// Waits until pid (or its process group) holds the port; kOther as soon as
// another program does (the peer's bind fails, or failed), kNobody when pid
// ends first or after ms (a guard: a loaded machine may take seconds to
// start a server).
inline PortHolder WaitForPort(pid_t pid, int port, int type = SOCK_STREAM, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    PortHolder holder = WhoHolds(pid, port, type);
    if (holder != PortHolder::kNobody) return holder;
    if (Exited(pid) || std::chrono::steady_clock::now() >= end) return holder;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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

  // Starts argv with output to log; true once the peer (or a process of
  // its group) listens on the TCP port (with SOCK_DGRAM: has the UDP port
  // bound). False, with the peer stopped, when another program holds the
  // port, the peer ends first, or after a guard of 30 s.
  bool Start(const std::vector<std::string>& argv, int port,
             const std::string& log = "/dev/null", int type = SOCK_STREAM) {
    return Start(argv, std::vector<int>{port}, log, type);
  }

  // As above for a peer that listens on several ports: true once it holds
  // every one (a server that binds some of its ports runs on them for a
  // while before it gives up on the others).
  bool Start(const std::vector<std::string>& argv, const std::vector<int>& ports,
             const std::string& log = "/dev/null", int type = SOCK_STREAM) {
    Stop();
    pid_ = test_support::SpawnLogged(argv, log);
    taken_ = false;
    PortHolder holder = pid_ > 0 ? PortHolder::kPeer : PortHolder::kNobody;
    for (size_t i = 0; i < ports.size() && holder == PortHolder::kPeer; ++i)
      holder = WaitForPort(pid_, ports[i], type);
    if (holder == PortHolder::kPeer) return true;
    taken_ = holder == PortHolder::kOther;
    Stop();
    return false;
  }

  // Starts the peer that argv_for(port) runs on a free port of the type,
  // as Start does, and on a new one when another program took the port
  // before the peer's bind. The port, or 0.
  int StartOnFreePort(const std::function<std::vector<std::string>(int port)>& argv_for,
                      const std::string& log = "/dev/null", int type = SOCK_STREAM) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int port = FreePort(type);
      if (Start(argv_for(port), port, log, type)) return port;
      if (!taken_) break;
    }
    return 0;
  }

  void Stop() { StopProcess(&pid_); }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;  // the last start failed on a port another program held
};

// Debian's interpreter, not whatever shim PATH finds first.
const char kPython[] = "/usr/bin/python3";

inline std::string PeerScript() {
  return std::string(VEXA_SOURCE_DIR) + "/tools/net_peers/net_peer.py";
}

// The peer script in mode ("http", "tls", "relay", ...) on a free port,
// with the arguments that follow the port; the port, or 0.
inline int StartScriptPeer(Peer* peer, const std::string& mode,
                           const std::vector<std::string>& after_port = {}) {
  return peer->StartOnFreePort([&](int port) {
    std::vector<std::string> argv = {kPython, PeerScript(), mode, std::to_string(port)};
    argv.insert(argv.end(), after_port.begin(), after_port.end());
    return argv;
  });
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

// socat on a free loopback port of the type, with a process per
// connection (TCP) or per sender (UDP) that hands what comes to then
// ("PIPE" sends it back); the port, or 0.
inline int StartSocat(Peer* peer, const std::string& then, int type = SOCK_STREAM) {
  return peer->StartOnFreePort(
      [&](int port) {
        const std::string listen = type == SOCK_STREAM ? "TCP-LISTEN:" : "UDP-RECVFROM:";
        return std::vector<std::string>{
            "socat", listen + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", then};
      },
      "/dev/null", type);
}

// An echo server (socat, a process per connection) on a free port: the
// port, or 0.
inline int StartEcho(Peer* peer) { return StartSocat(peer, "PIPE"); }

}  // namespace net_test

#endif  // TESTS_TALK_BASE_NET_PEERS_H_
