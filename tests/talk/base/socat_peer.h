// Starts socat on loopback as the real peer of a socket test, and ends it
// (and what it forked) when the test is done.
#ifndef TESTS_TALK_BASE_SOCAT_PEER_H_
#define TESTS_TALK_BASE_SOCAT_PEER_H_

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talk_base {

// A port on 127.0.0.1 that was free a moment ago.
inline int FreeLoopbackPort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

class SocatPeer {
 public:
  ~SocatPeer() { Stop(); }

  // Runs socat with the two addresses, in a process group of its own.
  bool Start(const std::string& left, const std::string& right) {
    std::vector<std::string> args = {"socat", left, right};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid_, "socat", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Waits until a TCP listener answers on the port (the probe connection
  // is closed at once; the peer must fork per connection); gives up after
  // a guard against a hang.
  static bool WaitForTcp(int port) {
    for (int i = 0; i < 2000; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = {};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      close(s);
      if (rc == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace talk_base

#endif  // TESTS_TALK_BASE_SOCAT_PEER_H_
