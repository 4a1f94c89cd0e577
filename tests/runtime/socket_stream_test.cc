#include "runtime/socket_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/thread.h"
#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"

namespace {

// A loopback listener on a free port. backlog 0 plus a few unaccepted
// connections makes the kernel drop further SYNs: a peer that never answers.
struct listener {
  int fd = -1;
  int port = 0;
  explicit listener(int backlog = 8, int rcvbuf = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd, backlog);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~listener() { ::close(fd); }
  int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

// A socket_stream connected (blocking, no time-out) to a loopback listener,
// with the accepted peer descriptor.
struct connected_pair {
  listener peer;
  socket_stream s;
  int other = -1;
  connected_pair() {
    if (s.create(false) && s.connect("127.0.0.1", peer.port, nullptr)) other = peer.accept_one();
  }
  ~connected_pair() {
    if (other >= 0) ::close(other);
  }
};

timeval after_ms(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// A loopback port that accepts no connection: backlog 0 and a few connects
// that nobody accepts fill the queue, so the kernel drops further SYNs.
struct silent_peer {
  listener peer{0};
  std::vector<std::unique_ptr<socket_stream>> fillers;
  silent_peer() {
    for (int i = 0; i < 4; ++i) {
      fillers.emplace_back(new socket_stream);
      fillers.back()->create(false);
      timeval quick = after_ms(100);
      fillers.back()->connect("127.0.0.1", peer.port, &quick);
    }
  }
};

// A bound socket that never listens: connects to its port are refused, and
// nobody else can take the port meanwhile.
struct refusing_port {
  int fd = -1;
  int port = 0;
  refusing_port() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    port = bind_loopback(fd);
  }
  ~refusing_port() { ::close(fd); }
  static int bind_loopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SocketStreamTest, ConnectWithoutSocketFailsSilently) {
  log_capture log;
  socket_stream s;
  EXPECT_FALSE(s.is_valid());
  timeval limit = after_ms(100);
  EXPECT_FALSE(s.connect("127.0.0.1", 1, &limit));
  EXPECT_FALSE(s.connect("127.0.0.1", 1, nullptr));
  EXPECT_EQ(log.text(), "");
}

// A successful connect with a time-out restores the blocking mode, and a
// socket that was blocking gets the send time-out setting and no receive
// time-out.
TEST(SocketStreamTest, ConnectWithTimeoutSetsSendTimeoutOnBlockingSockets) {
  struct row {
    bool blocking;
    const char* setting;
    long want_send_seconds;
  };
  const row rows[] = {{true, nullptr, 15}, {true, "3", 3}, {false, "3", 0}};
  for (const row& r : rows) {
    if (r.setting) setenv("VEXA_SOCKET_SEND_TIMEOUT", r.setting, 1);
    else unsetenv("VEXA_SOCKET_SEND_TIMEOUT");
    listener peer;
    socket_stream s;
    ASSERT_TRUE(s.create(false));
    s.set_blocking(r.blocking);
    timeval limit = after_ms(kHangGuardMs);
    EXPECT_TRUE(s.connect("127.0.0.1", peer.port, &limit));
    EXPECT_EQ(s.is_blocking(), r.blocking);
    timeval snd{}, rcv{};
    socklen_t len = sizeof(snd);
    getsockopt(s.get_fd(), SOL_SOCKET, SO_SNDTIMEO, &snd, &len);
    len = sizeof(rcv);
    getsockopt(s.get_fd(), SOL_SOCKET, SO_RCVTIMEO, &rcv, &len);
    EXPECT_EQ(snd.tv_sec, r.want_send_seconds) << "blocking " << r.blocking;
    EXPECT_EQ(rcv.tv_sec, 0);
    EXPECT_EQ(rcv.tv_usec, 0);
    sockaddr_in addr = s.get_addr();
    EXPECT_EQ(ntohs(addr.sin_port), peer.port);
    EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  unsetenv("VEXA_SOCKET_SEND_TIMEOUT");
}

TEST(SocketStreamTest, ConnectToSilentPeerTimesOutAndRestoresMode) {
  silent_peer silent;
  for (bool blocking : {true, false}) {
    socket_stream s;
    ASSERT_TRUE(s.create(false));
    s.set_blocking(blocking);
    timeval limit = after_ms(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.connect("127.0.0.1", silent.peer.port, &limit));
    double took = seconds_since(start);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, kHangGuardSeconds);
    EXPECT_EQ(s.is_blocking(), blocking);
  }
}

TEST(SocketStreamTest, ConnectFailuresAreReported) {
  log_capture log;
  // Refused: nothing listens on the port.
  refusing_port closed;
  socket_stream refused;
  ASSERT_TRUE(refused.create(false));
  timeval limit = after_ms(kHangGuardMs);
  EXPECT_FALSE(refused.connect("127.0.0.1", closed.port, &limit));
  socket_stream refused_plain;
  ASSERT_TRUE(refused_plain.create(false));
  EXPECT_FALSE(refused_plain.connect("127.0.0.1", closed.port, nullptr));
  EXPECT_TRUE(log.contains("socket_stream::connect errno:111("));

  // Fails at once: the socket is already connected.
  listener peer;
  socket_stream s;
  ASSERT_TRUE(s.create(false));
  ASSERT_TRUE(s.connect("127.0.0.1", peer.port, nullptr));
  limit = after_ms(kHangGuardMs);
  EXPECT_FALSE(s.connect("127.0.0.1", peer.port, &limit));
  EXPECT_TRUE(log.contains("socket_stream::connect errno:106("));
  EXPECT_TRUE(s.is_blocking());
}

// A socket bound to a port and connected to that same port reaches itself
// on loopback (a simultaneous open): a failed connect, with or without a
// time-out. A non-blocking connect without a time-out is still going on when
// connect returns; its owner asks once the socket is writable.
TEST(SocketStreamTest, AConnectionToItselfIsAFailedConnect) {
  for (bool with_timeout : {false, true}) {
    SCOPED_TRACE(with_timeout);
    log_capture log;
    socket_stream s;
    ASSERT_TRUE(s.create(false));
    int port = refusing_port::bind_loopback(s.get_fd());
    ASSERT_GT(port, 0);
    timeval limit = after_ms(kHangGuardMs);
    EXPECT_FALSE(s.connect("127.0.0.1", port, with_timeout ? &limit : nullptr));
    EXPECT_TRUE(log.contains("socket_stream::connect connected to itself port:" +
                             std::to_string(port)));
    EXPECT_TRUE(s.close());
  }
  socket_stream s;
  ASSERT_TRUE(s.create(false));
  int port = refusing_port::bind_loopback(s.get_fd());
  s.set_blocking(false);
  ASSERT_TRUE(s.connect("127.0.0.1", port, nullptr));
  pollfd writable = {s.get_fd(), POLLOUT, 0};
  ASSERT_EQ(1, poll(&writable, 1, kHangGuardMs));
  EXPECT_TRUE(s.is_self_connected());
  connected_pair pair;
  ASSERT_GE(pair.other, 0);
  EXPECT_FALSE(pair.s.is_self_connected());
}

// A readable interrupt descriptor (a word on the session pipe) ends the wait
// for a peer that never answers at once, as a failure.
TEST(SocketStreamTest, AnInterruptEndsTheConnectWait) {
  silent_peer silent;
  int words[2];
  ASSERT_EQ(0, pipe(words));
  ASSERT_EQ(1, write(words[1], "w", 1));
  log_capture log;
  socket_stream s;
  ASSERT_TRUE(s.create(false));
  timeval limit = after_ms(60000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.connect("127.0.0.1", silent.peer.port, &limit, words[0]));
  EXPECT_LT(seconds_since(start), kHangGuardSeconds);
  EXPECT_TRUE(log.contains("socket_stream::connect interrupted"));
  ::close(words[0]);
  ::close(words[1]);
}

// Exact-length transfers: a receive spans several sends, and a peer that
// closes early ends it with 0 even after a partial receive.
TEST(SocketStreamTest, ExactLengthReceive) {
  connected_pair pair;
  ASSERT_GE(pair.other, 0);
  socket_stream& s = pair.s;
  int other = pair.other;
  ASSERT_EQ(::send(other, "abc", 3, 0), 3);
  ASSERT_EQ(::send(other, "defgh", 5, 0), 5);
  char got[8];
  EXPECT_EQ(s.recv(got, 8), 8);
  EXPECT_EQ(std::memcmp(got, "abcdefgh", 8), 0);
  EXPECT_EQ(s.send("xyz", 3), 3);
  char echo[3];
  EXPECT_EQ(::recv(other, echo, 3, MSG_WAITALL), 3);
  EXPECT_EQ(s.recv(got, 0), 0);
  ASSERT_EQ(::send(other, "123", 3, 0), 3);
  ::close(std::exchange(pair.other, -1));
  EXPECT_EQ(s.recv(got, 8), 0);
}

TEST(SocketStreamTest, ReceiveErrorIsLogged) {
  log_capture log;
  connected_pair pair;
  ASSERT_GE(pair.other, 0);
  socket_stream& s = pair.s;
  int other = pair.other;
  linger reset = {1, 0};  // close with a reset
  setsockopt(other, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(std::exchange(pair.other, -1));
  char got[4];
  EXPECT_EQ(s.recv(got, 4), -1);
  EXPECT_TRUE(log.contains("socket_stream::recv errno:104("));
  EXPECT_TRUE(log.contains(" size:4"));
}

// A peer that stops reading: the send fails once the send time-out passes
// instead of retrying for ever, on blocking and non-blocking sockets.
TEST(SocketStreamTest, SendToStalledPeerFailsAfterTimeout) {
  setenv("VEXA_SOCKET_SEND_TIMEOUT", "1", 1);
  for (bool blocking : {true, false}) {
    log_capture log;
    listener peer(8, 4096);
    socket_stream s;
    ASSERT_TRUE(s.create(false));
    int small = 4096;
    setsockopt(s.get_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    timeval limit = after_ms(kHangGuardMs);
    ASSERT_TRUE(s.connect("127.0.0.1", peer.port, &limit));
    s.set_blocking(blocking);
    int other = peer.accept_one();
    std::vector<char> big(16 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.send(big.data(), static_cast<int>(big.size())), -1);
    // Well before the default send time-out.
    EXPECT_LT(seconds_since(start), kHangGuardSeconds);
    EXPECT_TRUE(log.contains("socket_stream::send errno:11(")) << log.text();
    ::close(other);
  }
  unsetenv("VEXA_SOCKET_SEND_TIMEOUT");
}

// shutdown() cuts short a receive blocked on another thread without
// closing the descriptor under it.
TEST(SocketStreamTest, ThreadedShutdownEndsBlockedReceive) {
  connected_pair pair;
  ASSERT_GE(pair.other, 0);
  socket_stream& s = pair.s;
  class reader : public thread {
   public:
    explicit reader(socket_stream& s) : m_s(s) {}
    ~reader() override { halt(true); }
    std::atomic<int> result{99};

   protected:
    void run() override {
      char buf[16];
      result = m_s.recv(buf, sizeof(buf));
    }

   private:
    socket_stream& m_s;
  } r(s);
  ASSERT_TRUE(r.start());
  usleep(20000);
  EXPECT_EQ(r.result, 99);
  s.shutdown();
  r.join();
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(s.is_valid());
  EXPECT_TRUE(s.close());
  EXPECT_TRUE(s.close());
  EXPECT_FALSE(s.is_valid());
}

TEST(SocketStreamTest, ListenAcceptAndOptions) {
  socket_stream server;
  ASSERT_TRUE(server.create(true));
  int reuse = 0;
  socklen_t len = sizeof(reuse);
  getsockopt(server.get_fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_EQ(reuse, 1);
  ASSERT_TRUE(server.listen(0));
  sockaddr_in bound{};
  len = sizeof(bound);
  getsockname(server.get_fd(), reinterpret_cast<sockaddr*>(&bound), &len);

  socket_stream client;
  ASSERT_TRUE(client.create(false));
  ASSERT_TRUE(client.connect("127.0.0.1", ntohs(bound.sin_port), nullptr));
  std::unique_ptr<socket_stream> accepted(server.accept());
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(server.get_addr().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(accepted->is_sockfine());

  client.set_nodelay(true);
  client.enable_keepalive(true);
  client.set(30, 5, 4);
  int value = 0;
  len = sizeof(value);
  getsockopt(client.get_fd(), IPPROTO_TCP, TCP_NODELAY, &value, &len);
  EXPECT_EQ(value, 1);
  getsockopt(client.get_fd(), SOL_SOCKET, SO_KEEPALIVE, &value, &len);
  EXPECT_EQ(value, 1);
  getsockopt(client.get_fd(), IPPROTO_TCP, TCP_KEEPCNT, &value, &len);
  EXPECT_EQ(value, 4);

  log_capture log;
  socket_stream none;
  none.set_nodelay(true);
  none.set(1, 1, 1);
  EXPECT_TRUE(log.contains("socket_stream::set_nodelay failed errno:9("));
  EXPECT_TRUE(log.contains("socket_stream::set TCP_KEEPIDLE failed errno:9("));
  EXPECT_FALSE(log.contains("TCP_KEEPINTVL"));
  EXPECT_FALSE(none.listen(0));
  EXPECT_EQ(none.accept(), nullptr);
}

}  // namespace
