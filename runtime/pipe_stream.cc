#include "runtime/pipe_stream.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

void close_end(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

}  // namespace

pipe_stream::pipe_stream() : m_read_fd(-1), m_write_fd(-1) {}

pipe_stream::~pipe_stream() { close(); }

int pipe_stream::open() {
  close();
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  m_read_fd = fds[0];
  m_write_fd = fds[1];
  return 0;
}

// A write after the reader has closed its end would raise SIGPIPE and end
// the process (only a cloud login makes the process ignore it), so the
// signal is held back on this thread for the write and a resulting one is
// taken off again: the caller just sees the failure.
int pipe_stream::write(int word) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t n = ::write(m_write_fd, &word, sizeof(word));
  int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (n < 0 && error == EAGAIN) return 0;
  return static_cast<int>(n);
}

int pipe_stream::read(int* word) {
  ssize_t n = ::read(m_read_fd, word, sizeof(*word));
  if (n < 0 && errno == EAGAIN) return 0;
  return static_cast<int>(n);
}

void pipe_stream::close() {
  close_read();
  close_write();
}

void pipe_stream::close_read() { close_end(&m_read_fd); }

void pipe_stream::close_write() { close_end(&m_write_fd); }
