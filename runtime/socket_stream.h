// The application's TCP socket: one IPv4 stream descriptor with a stored
// address, connect with a time-out, receive and send of an exact length, and
// an orderly close. Failures are logged and reported by the results.
//
// No lock: one thread may receive while another sends. A thread that wants
// to cut short a call blocked on another thread calls shutdown(); close()
// only once that thread has been joined, so the descriptor number cannot be
// reused under it.
#ifndef RUNTIME_SOCKET_STREAM_H_
#define RUNTIME_SOCKET_STREAM_H_

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>

class socket_stream {
 public:
  explicit socket_stream(int fd = -1);
  virtual ~socket_stream();
  socket_stream(const socket_stream&) = delete;
  socket_stream& operator=(const socket_stream&) = delete;

  // True when a socket exists afterwards.
  bool create(bool reuse);
  // Connects to a dotted IPv4 address (low 16 bits of port). With a
  // time-out the wait is bounded, the blocking mode is restored afterwards,
  // and a socket that was blocking gets the send time-out setting; a
  // readable interrupt_fd (e.g. a session pipe with a word in it) ends the
  // wait at once as a failure. A socket that ends up connected to itself
  // (see platform/self_connect.h) is a failed connect. After a failure the
  // caller closes the socket. A non-blocking socket without a time-out
  // returns true while the connect is still going on: its owner checks
  // is_self_connected once the socket is writable.
  bool connect(const char* ip, int port, struct timeval* timeout, int interrupt_fd = -1);
  // Exactly length bytes: length, 0 when the peer closed (also after a
  // partial receive), -1 on error.
  int recv(void* buffer, int length);
  // Bytes sent (length unless the socket stopped accepting), -1 on error or
  // when the peer stalls past the send time-out.
  int send(const void* buffer, int length);
  // Shuts the socket down in both directions without closing it: a call
  // blocked on another thread returns.
  void shutdown();
  // Shuts down and closes; true when it closed cleanly or there was none.
  bool close();
  // True when the socket has no pending error.
  bool is_sockfine();
  // True when the socket is connected to its own address and port.
  bool is_self_connected() const;
  void set_nodelay(bool on);
  void enable_keepalive(bool on);
  void set(int idle, int interval, int count);
  bool is_blocking();
  void set_blocking(bool blocking);
  bool listen(int port);
  // A new socket owned by the caller, or null.
  socket_stream* accept();
  bool is_valid() const { return m_fd.load() != -1; }
  int get_fd() const { return m_fd.load(); }
  void attach(int fd) { m_fd.store(fd); }
  struct sockaddr_in get_addr() const { return m_addr; }

 private:
  bool wait_connected(struct timeval* timeout, int interrupt_fd);
  // A connect that reached the socket itself: logged and shut down; true
  // when that is the case.
  bool refuse_self_connection();

  std::atomic<int> m_fd;
  struct sockaddr_in m_addr;
};

#endif  // RUNTIME_SOCKET_STREAM_H_
