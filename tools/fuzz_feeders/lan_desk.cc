/*
 * Runs the loopback desktop server declared in lan_desk.h. The constructor opens one non-blocking
 * listener per port; only when all four open does it create a stop pipe and start a thread running
 * run(). run() polls the stop pipe together with the authentication, audio and information
 * listeners, and under m_lock answers each waiting connection with m_bytes for its port.
 * feed_video_port does the same for the video listener, but from the caller's thread. Every
 * accepted descriptor stays in m_taken, under m_lock, until finish() closes it. The destructor
 * stops the thread through the pipe before it calls finish().
 */
#include "tools/fuzz_feeders/lan_desk.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz_feeders {

namespace {

// Binding port 0, since addr is zero-filled, lets the kernel choose a free port, which getsockname
// reads back. On any failed step the socket is closed and -1 is returned, so a -1 in m_listeners
// marks a port that ok() reports as not opened.
int listen_on_loopback(int* port) {
  // A non-blocking listener makes accept4 fail with EAGAIN once the queue is empty, and that
  // failure is what ends the accept loops in answer_locked, feed_video_port and finish.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Writes what fits at once, then ends the stream.
void send_and_end(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. The accepted socket is
    // non-blocking, so a full buffer returns -1 with EAGAIN and the loop stops there.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

lan_desk::lan_desk() : m_stop{-1, -1} {
  for (int i = 0; i < kPorts; ++i) m_listeners[i] = listen_on_loopback(&m_ports[i]);
  // If any listener or the pipe failed, m_thread stays unjoinable and the destructor skips the
  // stop write and the join.
  if (ok() && ::pipe2(m_stop, O_CLOEXEC) == 0) m_thread = std::thread(&lan_desk::run, this);
}

lan_desk::~lan_desk() {
  if (m_thread.joinable()) {
    char word = 0;
    // One byte makes the pipe's read end readable, which wakes poll in run() and makes it return.
    while (::write(m_stop[1], &word, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  finish();
  for (int fd : m_stop)
    if (fd >= 0) ::close(fd);
  for (int fd : m_listeners)
    if (fd >= 0) ::close(fd);
}

bool lan_desk::ok() const {
  for (int fd : m_listeners)
    if (fd < 0) return false;
  return true;
}

_server_info lan_desk::record(int bands) const {
  _server_info record{};
  SERVER_INFO_SET_TEXT(record.addr, "127.0.0.1");
  record.port = m_ports[kAuthPort];
  record.vport = m_ports[kVideoPort];
  record.aport = m_ports[kAudioPort];
  record.width = 1024;
  record.height = 768;
  record.thread_number = bands;
  return record;
}

void lan_desk::run() {
  const port_id served[] = {kAuthPort, kAudioPort, kInfoPort};
  for (;;) {
    // Entry 0 is the stop pipe and entries 1 to 3 follow served, so fds[i + 1] belongs to
    // served[i]. The video listener is left out because its connections wait for feed_video_port.
    struct pollfd fds[4] = {{m_stop[0], POLLIN, 0}};
    for (int i = 0; i < 3; ++i) fds[i + 1] = {m_listeners[served[i]], POLLIN, 0};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop check comes first, so connections that arrive in the same wake-up are not answered.
    if (fds[0].revents != 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < 3; ++i)
      if (fds[i + 1].revents != 0) answer_locked(served[i]);
  }
}

void lan_desk::answer_locked(port_id which) {
  for (;;) {
    int fd = ::accept4(m_listeners[which], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    send_and_end(fd, m_bytes[which]);
    // The descriptor is kept open after the shutdown so the viewer reads the bytes and then the
    // end of stream; finish() closes it.
    m_taken.push_back(fd);
  }
}

void lan_desk::serve(const std::string (&bytes)[kPorts]) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (int i = 0; i < kPorts; ++i) m_bytes[i] = bytes[i];
}

int lan_desk::feed_video_port(const std::vector<std::string>& pieces) {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t taken = 0;
  for (;;) {
    int fd = ::accept4(m_listeners[kVideoPort], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return static_cast<int>(taken);
    }
    // For example, with pieces {"", a} and four waiting connections, the first gets nothing, the
    // second gets a, the third and fourth get nothing, and 4 is returned.
    send_and_end(fd, taken < pieces.size() ? pieces[taken] : std::string());
    m_taken.push_back(fd);
    ++taken;
  }
}

void lan_desk::finish() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Connections nobody took (a viewer that gave up half-way) go too.
  for (int listener : m_listeners) {
    if (listener < 0) continue;
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
      m_taken.push_back(fd);
  }
  for (int fd : m_taken) ::close(fd);
  m_taken.clear();
  for (std::string& bytes : m_bytes) bytes.clear();
}

}  // namespace fuzz_feeders
