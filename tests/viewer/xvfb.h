// An X server for the viewer's window in the end-to-end tests, when Xvfb
// is installed, on a display number picked at random so parallel tests do
// not meet.
#ifndef TESTS_VIEWER_XVFB_H_
#define TESTS_VIEWER_XVFB_H_

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/viewer/child_process.h"

namespace test_support {

class xvfb {
 public:
  ~xvfb() { stop(); }
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    srand(static_cast<unsigned>(getpid() ^ time(nullptr)));
    for (int attempt = 0; attempt < 10; ++attempt) {
      int display = 200 + rand() % 800;
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
      std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
      if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      m_display = ":" + std::to_string(display);
      if (!m_server.spawn({"/usr/bin/Xvfb", m_display, "-noreset", "-screen", "0", "1024x768x24",
                           "-nolisten", "tcp"},
                          {}))
        return false;
      // Up when its socket exists and it is still running a moment later
      // (an Xvfb that lost the display to another exits).
      for (int i = 0; i < 200 && m_server.wait_exit(0) == -1000; ++i) {
        if (accepts(socket)) {
          usleep(200000);
          if (m_server.wait_exit(0) == -1000) return true;
          break;
        }
        usleep(50000);
      }
      m_server.kill_now();
    }
    return false;
  }
  void stop() { m_server.kill_now(); }
  const std::string& display() const { return m_display; }
  // What the viewer needs to draw its window on this server.
  std::vector<std::string> viewer_env() const {
    return {"DISPLAY=" + m_display, "SDL_VIDEODRIVER=x11"};
  }

  // A running server, or null when Xvfb is missing or does not start.
  static xvfb* start_new() {
    xvfb* server = new xvfb();
    if (server->start()) return server;
    delete server;
    return nullptr;
  }

  // The server listens on its socket.
  static bool accepts(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
  }

 private:
  child m_server;
  std::string m_display;
};

}  // namespace test_support

#endif  // TESTS_VIEWER_XVFB_H_
