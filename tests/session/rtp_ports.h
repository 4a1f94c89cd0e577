// Loopback ports for the RTP channels' tests, a wire between two RTP
// channels, and a look at what a process has bound.
//
// RtpPorts points the four RTP port settings at reserved UDP ports (never
// the built-in ones, which other runs on this machine may use) and restores
// the environment when it goes. AnyAddressSockets
// lists the sockets of this process bound to 0.0.0.0 (UDP) or listening on
// it (TCP), from /proc/net/udp and /proc/net/tcp matched against the
// process's own descriptors.
#ifndef TESTS_SESSION_RTP_PORTS_H_
#define TESTS_SESSION_RTP_PORTS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "session/media_channel.h"
#include "tests/p2p/p2p_peers.h"

namespace session_test {

using p2p_test::FreeUdpPort;

// Carries what a server-mode RTP channel's relay forwards straight into a
// viewer-mode channel, as the two ends of a call's transport would.
class RtpWire : public cricket::MediaChannel::NetworkInterface {
 public:
  explicit RtpWire(cricket::MediaChannel* to) : to_(to) {}
  int SendPacket(const void* data, size_t len) override {
    to_->OnRtpPacket(data, static_cast<int>(len));
    return static_cast<int>(len);
  }
  int SendRtcp(const void* data, size_t len) override { return -1; }
  int SetOption(int socket_type, int option, int value) override { return 0; }

 private:
  cricket::MediaChannel* to_;
};

// A UDP port on 127.0.0.1 that is free now and stays free for the program
// under test, which binds it seconds later (when a call's channels open):
// it lies below the range the kernel hands out for port 0, so no socket of
// any process gets it by chance, and a lock file per port, held until this
// process ends, keeps it from the other test processes of the machine.
inline int ReservedUdpPort() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  int ephemeral_low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> ephemeral_low;
  const int kLow = 20000;  // above the services' own ports (STUN at 19302)
  if (ephemeral_low <= kLow + 1000) return FreeUdpPort();
  const std::string dir = "/tmp/vexa-test-ports";
  mkdir(dir.c_str(), 0777);
  int span = ephemeral_low - kLow;
  static unsigned next = static_cast<unsigned>(getpid()) * 7919u +
                         static_cast<unsigned>(time(nullptr));
  for (int tries = 0; tries < span; ++tries) {
    int port = kLow + static_cast<int>(next++ % static_cast<unsigned>(span));
    std::string path = dir + "/" + std::to_string(port);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free_now = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&addr),
                                       sizeof(addr)) == 0;
    if (probe >= 0) close(probe);
    if (!free_now) {
      close(fd);
      continue;
    }
    return port;  // the lock stays with the open descriptor
  }
  return FreeUdpPort();
}

// The four RTP port settings ("RTP_SOUND_PORT", ...), each with a reserved
// UDP port: processes that run at the same time never share an RTP port.
inline std::vector<std::pair<std::string, int>> FreeRtpPorts() {
  std::vector<std::pair<std::string, int>> ports;
  for (const char* name :
       {"RTP_SOUND_PORT", "RTP_SOUND_RELAY_PORT", "RTP_VIDEO_PORT", "RTP_VIDEO_RELAY_PORT"})
    ports.push_back({name, ReservedUdpPort()});
  return ports;
}

// Those settings as "VEXA_RTP_SOUND_PORT=<port>" and the like, for a child
// process.
inline std::vector<std::string> RtpPortsEnvironment(
    const std::vector<std::pair<std::string, int>>& ports) {
  std::vector<std::string> env;
  for (const auto& port : ports)
    env.push_back("VEXA_" + port.first + "=" + std::to_string(port.second));
  return env;
}

inline std::vector<std::string> FreeRtpPortsEnvironment() {
  return RtpPortsEnvironment(FreeRtpPorts());
}

class RtpPorts {
 public:
  RtpPorts() : ports_(FreeRtpPorts()) {
    for (const auto& port : ports_)
      setenv(("VEXA_" + port.first).c_str(), std::to_string(port.second).c_str(), 1);
  }
  ~RtpPorts() {
    for (const auto& port : ports_) unsetenv(("VEXA_" + port.first).c_str());
  }
  // The same settings, for a child process.
  std::vector<std::string> Environment() const { return RtpPortsEnvironment(ports_); }

 private:
  std::vector<std::pair<std::string, int>> ports_;
};

// "udp 0.0.0.0:<port hex>" or "tcp ..." for every socket of the process
// bound to (UDP) or listening on (TCP) every address.
inline std::vector<std::string> AnyAddressSockets(pid_t pid = getpid()) {
  std::set<std::string> own = net_test::OwnSocketInodes(pid);
  std::vector<std::string> found;
  for (const char* proto : {"udp", "tcp"}) {
    for (const net_test::SocketRow& row :
         net_test::SocketTable("/proc/" + std::to_string(pid) + "/net/" + proto)) {
      if (own.count(row.inode) == 0) continue;
      bool any = row.local.compare(0, 9, "00000000:") == 0;
      bool listening = std::string(proto) == "udp" || row.state == "0A";
      if (any && listening) found.push_back(std::string(proto) + " " + row.local);
    }
  }
  return found;
}

}  // namespace session_test

#endif  // TESTS_SESSION_RTP_PORTS_H_
