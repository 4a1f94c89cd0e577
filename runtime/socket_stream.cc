/*
 * Wraps one IPv4 TCP descriptor, held in an atomic so a shutdown or close is seen by calls on
 * other threads. connect() can switch to non-blocking mode and wait with poll on the socket and an
 * optional interrupt descriptor. It then judges the result by the pending socket error and a
 * self-connection test. recv and send loop until the whole length has moved, retrying on EINTR and
 * waiting with poll on EAGAIN; every failure is logged before it is reported.
 */
#include "runtime/socket_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/log.h"
#include "platform/self_connect.h"
#include "platform/settings.h"
#include "runtime/clock.h"

VEXA_FILE_LOGGER("socket_stream")

namespace {

// Waits until fd is ready for events or timeout_ms passes (-1: no bound),
// resuming after interruptions. Returns poll's result: >0 ready, 0 time-out,
// -1 error.
int poll_for(int fd, short events, long long timeout_ms) {
  // With a bound, the deadline is fixed once, so a retry after EINTR gets only the time left. For
  // example, 500 ms with 200 ms already spent waits 300 ms, and a deadline already passed polls
  // with 0.
  long long deadline = timeout_ms < 0 ? 0 : monotonic_ms() + timeout_ms;
  for (;;) {
    struct pollfd entry = {fd, events, 0};
    int wait = -1;
    if (timeout_ms >= 0) {
      long long left = deadline - monotonic_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int rc = ::poll(&entry, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

}  // namespace

// The stream owns the descriptor it is given, and the destructor closes it.
socket_stream::socket_stream(int fd) : m_fd(fd) { std::memset(&m_addr, 0, sizeof(m_addr)); }

socket_stream::~socket_stream() { close(); }

bool socket_stream::create(bool reuse) {
  m_fd.store(::socket(AF_INET, SOCK_STREAM, 0));
  if (m_fd.load() == -1) {
    log_print(1, "socket_stream::create errno:%d(%s)", errno, strerror(errno));
    return false;
  }
  if (reuse) {
    int on = 1;
    // A failed SO_REUSEADDR is only logged; the socket is kept and still reported as created.
    if (setsockopt(m_fd.load(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
      log_print(1, "socket_stream::create set reuseable errno:%d(%s)", errno, strerror(errno));
  }
  return true;
}

// select() would overrun its set for descriptors from 1024 up, so the wait
// uses poll with the same meaning: ready either way, then the pending error
// decides.
bool socket_stream::wait_connected(struct timeval* timeout, int interrupt_fd) {
  // The time-out becomes milliseconds: 2 s and 500000 µs give 2500 ms.
  long long timeout_ms =
      static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
  const long long deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    struct pollfd entries[2] = {{m_fd.load(), POLLIN | POLLOUT, 0}, {interrupt_fd, POLLIN, 0}};
    long long left = deadline - monotonic_ms();
    // Without an interrupt descriptor only the socket is polled, and the revents check below
    // ignores the second entry.
    int rc = ::poll(entries, interrupt_fd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (entries[1].revents != 0 && interrupt_fd >= 0) {
      log_print(1, "socket_stream::connect interrupted sockfd:%d", m_fd.load());
      return false;
    }
    // Readiness alone doesn't mean connected; the pending error tells a completed connect from a
    // refused one.
    return is_sockfine();
  }
}

bool socket_stream::is_self_connected() const {
  int fd = m_fd.load();
  return fd != -1 && vexa::is_self_connected(fd);
}

bool socket_stream::refuse_self_connection() {
  if (!is_self_connected()) return false;
  log_print(1, "socket_stream::connect connected to itself port:%d sockfd:%d",
            ntohs(m_addr.sin_port), m_fd.load());
  // The socket is shut down, not closed, so the descriptor stays for the caller to close.
  shutdown();
  return true;
}

bool socket_stream::connect(const char* ip, int port, struct timeval* timeout, int interrupt_fd) {
  int fd = m_fd.load();
  if (fd == -1) return false;
  std::memset(&m_addr, 0, sizeof(m_addr));
  m_addr.sin_family = AF_INET;
  // Only the low 16 bits count, so port 70000 becomes 4464.
  m_addr.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  m_addr.sin_addr.s_addr = inet_addr(ip);

  bool was_blocking = false;
  if (timeout != nullptr) {
    was_blocking = is_blocking();
    set_blocking(false);
  }
  const bool at_once =
      ::connect(fd, reinterpret_cast<struct sockaddr*>(&m_addr), sizeof(m_addr)) == 0;
  // EINPROGRESS is the usual answer of a non-blocking connect. Any other error fails at once, with
  // the blocking mode restored.
  if (!at_once && errno != EINPROGRESS) {
    log_print(1, "socket_stream::connect errno:%d(%s)", errno, strerror(errno));
    if (timeout != nullptr) set_blocking(was_blocking);
    return false;
  }
  // Without a time-out, a connect still in progress returns true unchecked. One that completed at
  // once is refused if it reached the socket itself.
  if (timeout == nullptr) return !at_once || !refuse_self_connection();

  // The self-connection test runs only when the wait succeeded, and the blocking mode is restored
  // whatever the result.
  bool ok = wait_connected(timeout, interrupt_fd) && !refuse_self_connection();
  set_blocking(was_blocking);
  // The send time-out bounds only blocking sends, so only a socket left blocking gets it. Failing
  // to set it fails the connect even though the socket is connected.
  if (was_blocking) {
    struct timeval send_timeout;
    send_timeout.tv_sec = static_cast<time_t>(vexa::settings::socket_send_timeout());
    send_timeout.tv_usec = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0) {
      log_print(1, "socket_stream::connect set SO_RCVTIMEO | SO_SNDTIMEO failed. errno:%d(%s)",
                errno, strerror(errno));
      ok = false;
    }
  }
  return ok;
}

int socket_stream::recv(void* buffer, int length) {
  char* at = static_cast<char*>(buffer);
  int done = 0;
  while (done < length) {
    ssize_t n = ::recv(m_fd.load(), at + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    // A peer close returns 0 even after part of the length arrived; the count of those bytes is
    // not reported.
    if (n == 0) return 0;
    int error = errno;
    if (error == EINTR) continue;
    // This wait has no bound; only data, a peer close or a shutdown ends it.
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A non-blocking descriptor: sleep until there is data instead of
      // spinning.
      poll_for(m_fd.load(), POLLIN, -1);
      continue;
    }
    log_print(1, "socket_stream::recv errno:%d(%s) sockfd:%d buf:%p size:%ld", error,
              strerror(error), m_fd.load(), buffer, static_cast<long>(length));
    return -1;
  }
  // A length of 0 or less skips the loop and yields 0.
  return length > 0 ? length : 0;
}

// A peer that stops reading fills the send buffer. On a blocking socket the
// send time-out has then already passed once the call reports EAGAIN; on a
// non-blocking one the wait for room is bounded by the same setting. Either
// way the send fails instead of retrying for ever.
int socket_stream::send(const void* buffer, int length) {
  const char* at = static_cast<const char*>(buffer);
  int done = 0;
  while (done < length) {
    ssize_t n = ::send(m_fd.load(), at + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    // A send that accepts nothing ends the loop, returning the partial count.
    if (n == 0) break;
    int error = errno;
    if (error == EINTR) continue;
    // On a non-blocking socket, each EAGAIN waits for room up to the send time-out setting in
    // seconds, so 5 gives 5000 ms. On a blocking socket, EAGAIN fails at once.
    if ((error == EAGAIN || error == EWOULDBLOCK) && !is_blocking() &&
        poll_for(m_fd.load(), POLLOUT, vexa::settings::socket_send_timeout() * 1000) > 0)
      continue;
    log_print(1, "socket_stream::send errno:%d(%s) sockfd:%d buf:%p size:%ld", error,
              strerror(error), m_fd.load(), buffer, static_cast<long>(length));
    return -1;
  }
  return done;
}

void socket_stream::shutdown() {
  int fd = m_fd.load();
  if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

bool socket_stream::close() {
  // The exchange hands the descriptor to one caller only, so repeated or concurrent closes close
  // it once.
  int fd = m_fd.exchange(-1);
  if (fd == -1) return true;
  ::shutdown(fd, SHUT_RDWR);
  return ::close(fd) == 0;
}

bool socket_stream::is_sockfine() {
  int error = 0;
  socklen_t len = sizeof(error);
  // Reading SO_ERROR also clears the pending error, so a second call reports no error.
  if (getsockopt(m_fd.load(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
    log_print(1, "socket_stream::is_sockfine errno:%d(%s)", errno, strerror(errno));
    return false;
  }
  return error == 0;
}

void socket_stream::set_nodelay(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(m_fd.load(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
    log_print(1, "socket_stream::set_nodelay failed errno:%d(%s)", errno, strerror(errno));
}

void socket_stream::enable_keepalive(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(m_fd.load(), SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) != 0)
    log_print(1, "socket_stream::enable_keepalive failed errno:%d(%s)", errno, strerror(errno));
}

void socket_stream::set(int idle, int interval, int count) {
  struct option {
    int name;
    int value;
    const char* text;
  };
  const option options[] = {
      {TCP_KEEPIDLE, idle, "socket_stream::set TCP_KEEPIDLE failed errno:%d(%s)"},
      {TCP_KEEPINTVL, interval, "socket_stream::set TCP_KEEPINTVL failed errno:%d(%s)"},
      {TCP_KEEPCNT, count, "socket_stream::set TCP_KEEPCNT failed errno:%d(%s)"},
  };
  // Stops at the first option that fails: if TCP_KEEPINTVL fails, TCP_KEEPCNT is left as it was.
  for (const option& o : options) {
    if (setsockopt(m_fd.load(), IPPROTO_TCP, o.name, &o.value, sizeof(o.value)) != 0) {
      log_print(1, o.text, errno, strerror(errno));
      return;
    }
  }
}

bool socket_stream::is_blocking() {
  int flags = fcntl(m_fd.load(), F_GETFL, 0);
  // A failed F_GETFL returns -1, whose bits include O_NONBLOCK, so the socket then reads as
  // non-blocking.
  return (flags & O_NONBLOCK) == 0;
}

void socket_stream::set_blocking(bool blocking) {
  int fd = m_fd.load();
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return;
  // Only O_NONBLOCK changes; the other status flags are kept.
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

bool socket_stream::listen(int port) {
  int fd = m_fd.load();
  if (fd == -1) return false;
  std::memset(&m_addr, 0, sizeof(m_addr));
  m_addr.sin_family = AF_INET;
  // Binds every IPv4 interface, with a backlog of 5.
  m_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  m_addr.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&m_addr), sizeof(m_addr)) != 0) return false;
  return ::listen(fd, 5) == 0;
}

socket_stream* socket_stream::accept() {
  socklen_t len = sizeof(m_addr);
  // The peer's address overwrites this listener's stored address, while the new stream's own
  // address stays zeroed.
  int fd = ::accept(m_fd.load(), reinterpret_cast<struct sockaddr*>(&m_addr), &len);
  if (fd < 0) return nullptr;
  return new socket_stream(fd);
}
