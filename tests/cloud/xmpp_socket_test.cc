// The XMPP socket on real loopback: a plain TCP peer made here, and
// openssl s_server with a key from a throw-away certification authority for
// the two TLS kinds.
#include "cloud/xmpp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/ssl_adapter.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"
#include "tests/talk/base/net_peers.h"
#include "tests/talk/base/run_loop.h"

namespace {

using talk_base::RunUntil;

// Records what the socket signals.
class Watcher : public sigslot::has_slots {
 public:
  // Connects all four signals at construction. OnRead reads through the stored pointer, so the
  // socket has to outlive any read it can still signal.
  explicit Watcher(XmppSocket* socket) : socket_(socket) {
    socket->SignalConnected.connect(this, &Watcher::OnConnected);
    socket->SignalTlsConnected.connect(this, &Watcher::OnTls);
    socket->SignalClosed.connect(this, &Watcher::OnClosed);
    socket->SignalRead.connect(this, &Watcher::OnRead);
  }
  void OnConnected() { ++connected; }
  void OnTls() { ++tls; }
  void OnClosed() { ++closed; }
  // Drains the socket on each signal by calling Read until it returns false, so one signal may
  // append several chunks. data keeps growing across signals, and the tests compare the whole
  // string.
  void OnRead() {
    char buffer[4096];
    size_t n = 0;
    while (socket_->Read(buffer, sizeof(buffer), &n)) data.append(buffer, n);
  }

  // Each counter goes up once per signal. The tests check exact values, such as closed being 1 and
  // not 2.
  int connected = 0;
  int tls = 0;
  int closed = 0;
  std::string data;

 private:
  XmppSocket* socket_;
};

// A listening TCP socket on 127.0.0.1 and the one connection it accepts.
class PlainPeer {
 public:
  // The address's port stays 0 from the zero-initialised struct, so the kernel picks a free port;
  // getsockname then reads back the port it chose.
  PlainPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, 4);
    socklen_t len = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~PlainPeer() {
    if (conn_ >= 0) close(conn_);
    close(listener_);
  }
  int port() const { return port_; }
  // Blocks until a connection is queued. The tests call it only after the client reports
  // connected, so it returns at once.
  void Accept() { conn_ = accept(listener_, nullptr, nullptr); }
  int conn() const { return conn_; }
  // Everything that arrives within ms.
  std::string ReadFor(size_t want, int ms) {
    std::string got;
    uint64_t end = talk_base::Time64() + ms;
    while (got.size() < want && talk_base::Time64() < end) {
      char buffer[65536];
      struct timeval tv = {0, 20000};
      setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      ssize_t n = recv(conn_, buffer, sizeof(buffer), 0);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      // 0 means the peer closed in order, so ReadFor(1, 2000) after the client's Close returns ""
      // at once. A negative result is the 20 ms time-out and the loop tries again.
      if (n == 0) break;
    }
    return got;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// TCP_NODELAY of this process's socket bound to local, or -1 when no
// socket of this process is bound there.
int NoDelayOfSocketAt(const talk_base::SocketAddress& local) {
  // Skips descriptors 0 to 2 and matches only an IPv4 socket by its local port. Descriptors that
  // are closed or not TCP fail getsockname or getsockopt and are skipped. The raw option value is
  // returned.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != local.port()) continue;
    int flag = 0;
    len = sizeof(flag);
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &len) != 0) continue;
    return flag;
  }
  return -1;
}

talk_base::SocketAddress Loopback(int port) {
  return talk_base::SocketAddress("127.0.0.1", port, true);
}

// The product log's lines.
std::mutex g_lines_lock;
std::string g_lines;
// level is ignored. vsnprintf cuts lines longer than 1023 characters. The lock guards g_lines in
// case the log function is called from another thread.
void CaptureLine(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[1024];
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_lines_lock);
  g_lines += std::string(line) + "\n";
}

class XmppSocketTest : public ::testing::Test {
 protected:
  // Clears the trust anchor and the log capture so neither carries over into the next test.
  void TearDown() override {
    unsetenv("VEXA_TLS_CA_FILE");
    ZelSetLogFunc(nullptr);
  }
  // The socket server of the test thread. RunUntil pumps it so that socket events are delivered.
  talk_base::SocketServer* ss() { return thread_.socketserver(); }

  talk_base::AutoThread thread_;
};

TEST_F(XmppSocketTest, PlainConnectionReadsWritesAndCloses) {
  PlainPeer peer;
  // With 0 as the second argument direct_tls() is false; the TLS tests pass 1 to get direct TLS.
  XmppSocket socket(0, 0);
  Watcher w(&socket);
  EXPECT_FALSE(socket.direct_tls());
  ASSERT_TRUE(socket.Connect(Loopback(peer.port())));
  // Connect only starts the connection. The state stays closed until SignalConnected fires inside
  // the loop.
  EXPECT_EQ(buzz::AsyncSocket::STATE_CLOSED, socket.state());
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.connected > 0; }, 5000));
  EXPECT_EQ(buzz::AsyncSocket::STATE_OPEN, socket.state());
  EXPECT_EQ(0, socket.GetError());
  EXPECT_EQ("127.0.0.1", socket.GetLocalAddress().HostAsString());
  // Stanzas go out at once, without waiting for the peer's acknowledgement.
  EXPECT_EQ(1, NoDelayOfSocketAt(socket.GetLocalAddress()));
  peer.Accept();

  char buffer[16];
  size_t n = 0;
  // The peer has sent nothing yet, so Read reports that no data is there.
  EXPECT_FALSE(socket.Read(buffer, sizeof(buffer), &n));

  ASSERT_TRUE(socket.Write("<stream>", 8));
  EXPECT_EQ("<stream>", peer.ReadFor(8, 5000));
  ASSERT_EQ(5, send(peer.conn(), "hello", 5, 0));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.data == "hello"; }, 5000));

  // Close signals at once without the loop running, and the peer then sees end of stream.
  EXPECT_TRUE(socket.Close());
  EXPECT_EQ(1, w.closed);
  EXPECT_EQ(buzz::AsyncSocket::STATE_CLOSED, socket.state());
  EXPECT_FALSE(socket.Close());  // only an open socket closes
  EXPECT_EQ("", peer.ReadFor(1, 2000));
}

TEST_F(XmppSocketTest, BytesTheSocketCannotTakeWaitInOrder) {
  PlainPeer peer;
  XmppSocket socket(0, 0);
  Watcher w(&socket);
  ASSERT_TRUE(socket.Connect(Loopback(peer.port())));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.connected > 0; }, 5000));
  peer.Accept();
  // More than the kernel buffers take while the peer does not read.
  std::string first(16 << 20, 'a');
  for (size_t i = 0; i < first.size(); i += 4096) first[i] = static_cast<char>('b' + i % 20);
  // Write still returns true although the kernel cannot take 16 MiB. The rest is held, and "TAIL"
  // must leave only after all of it.
  ASSERT_TRUE(socket.Write(first.data(), first.size()));
  ASSERT_TRUE(socket.Write("TAIL", 4));
  std::string got;
  uint64_t end = talk_base::Time64() + 20000;
  while (got.size() < first.size() + 4 && talk_base::Time64() < end) {
    got += peer.ReadFor(first.size() + 4 - got.size(), 50);
    // Handles pending write events without blocking, so held bytes go out as the peer drains its
    // side.
    ss()->Wait(0, true);  // the write events
  }
  ASSERT_EQ(first.size() + 4, got.size());
  EXPECT_TRUE(got.compare(0, first.size(), first) == 0);
  EXPECT_EQ("TAIL", got.substr(first.size()));
}

TEST_F(XmppSocketTest, ARefusedConnectionIsReportedAsClosed) {
  ZelSetLogFunc(&CaptureLine);
  // Nobody listens on this port, so the connect is refused. On Linux errno 111 is ECONNREFUSED,
  // and the socket reports closed rather than connected.
  int port = net_test::FreePort();
  XmppSocket socket(0, 0);
  Watcher w(&socket);
  ASSERT_TRUE(socket.Connect(Loopback(port)));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.closed > 0; }, 5000));
  EXPECT_EQ(0, w.connected);
  std::lock_guard<std::mutex> lock(g_lines_lock);
  EXPECT_NE(std::string::npos, g_lines.find("XMPP Socket Closed Event(err | 111)."));
}

// The two TLS kinds against openssl s_server (which answers each line
// reversed), with a key for 127.0.0.1 and vexa.test.
class XmppSocketTlsTest : public XmppSocketTest {
 protected:
  // Runs once for the whole suite: SSL set-up, a temporary directory, a test authority, and a
  // server certificate whose names cover vexa.test and 127.0.0.1.
  static void SetUpTestSuite() {
    talk_base::InitializeSSL();
    dir_ = new net_test::TempDir();
    ca_ = new net_test::TestCA(*dir_, "cloud");
    ca_->Issue("server", "vexa.test", "DNS:vexa.test,IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }
  void SetUp() override {
    // Each test gets its own s_server on a free port. -rev answers each line reversed, and the
    // assertion below treats port 0 as a server that did not start.
    port_ = server_.StartOnFreePort([](int port) {
      return std::vector<std::string>{"openssl", "s_server", "-accept",
                                      "127.0.0.1:" + std::to_string(port), "-cert",
                                      dir_->File("server.pem"), "-key", dir_->File("server.key"),
                                      "-rev", "-quiet"};
    });
    ASSERT_NE(0, port_);
  }

  // These are static so the lambda without captures above can reach dir_, and the suite set-up can
  // share them across tests.
  static net_test::TempDir* dir_;
  static net_test::TestCA* ca_;
  net_test::Peer server_;
  int port_ = 0;
};

net_test::TempDir* XmppSocketTlsTest::dir_;
net_test::TestCA* XmppSocketTlsTest::ca_;

TEST_F(XmppSocketTlsTest, DirectTlsIsVerifiedForTheNameSet) {
  // Points the socket at the test authority as its trust anchor.
  setenv("VEXA_TLS_CA_FILE", ca_->Cert().c_str(), 1);
  XmppSocket socket(0, 1);
  socket.set_tls_host("vexa.test");
  Watcher w(&socket);
  EXPECT_TRUE(socket.direct_tls());
  // A socket that is already using direct TLS refuses StartTls.
  EXPECT_FALSE(socket.StartTls("vexa.test"));
  ASSERT_TRUE(socket.Connect(Loopback(port_)));
  // Also waits for closed, so a failed handshake ends the wait early instead of running into the
  // time-out.
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.connected > 0 || w.closed > 0; }, 10000));
  ASSERT_EQ(1, w.connected);
  EXPECT_EQ(buzz::AsyncSocket::STATE_OPEN, socket.state());
  ASSERT_TRUE(socket.Write("hello\n", 6));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.data.find('\n') != std::string::npos; }, 10000));
  // s_server reverses the line, so "hello\n" comes back as "olleh\n".
  EXPECT_EQ("olleh\n", w.data);
}

TEST_F(XmppSocketTlsTest, DirectTlsToAServerNotVouchedForCloses) {
  struct Case {
    bool trust;
    const char* host;  // empty: the address's own
  } cases[] = {
      {false, "vexa.test"},  // no trust anchor for the test authority
      {true, "other.test"},  // the certificate names another host
      {true, ""},            // 127.0.0.1, which the certificate names too
  };
  for (const Case& c : cases) {
    // Labels failures with the case's host; the third case's label is empty.
    SCOPED_TRACE(c.host);
    if (c.trust)
      setenv("VEXA_TLS_CA_FILE", ca_->Cert().c_str(), 1);
    else
      unsetenv("VEXA_TLS_CA_FILE");
    XmppSocket socket(0, 1);
    Watcher w(&socket);
    socket.set_tls_host(c.host);
    ASSERT_TRUE(socket.Connect(Loopback(port_)));
    ASSERT_TRUE(RunUntil(ss(), [&] { return w.connected > 0 || w.closed > 0; }, 10000));
    bool good = c.trust && std::string(c.host) != "other.test";
    EXPECT_EQ(good ? 1 : 0, w.connected);
    EXPECT_EQ(good ? 0 : 1, w.closed);
  }
}

TEST_F(XmppSocketTlsTest, StartTlsUpgradesThePlainConnection) {
  setenv("VEXA_TLS_CA_FILE", ca_->Cert().c_str(), 1);
  XmppSocket socket(0, 0);
  Watcher w(&socket);
  ASSERT_TRUE(socket.Connect(Loopback(port_)));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.connected > 0; }, 5000));
  // The plain connection to s_server is upgraded in place.
  ASSERT_TRUE(socket.StartTls("vexa.test"));
  // On loopback the handshake may even finish inside the start.
  EXPECT_TRUE(socket.state() == buzz::AsyncSocket::STATE_TLS_CONNECTING ||
              socket.state() == buzz::AsyncSocket::STATE_TLS_OPEN);
  // Written during the handshake: sent once TLS is up.
  ASSERT_TRUE(socket.Write("abc\n", 4));
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.tls > 0 || w.closed > 0; }, 10000));
  ASSERT_EQ(1, w.tls);
  EXPECT_EQ(buzz::AsyncSocket::STATE_TLS_OPEN, socket.state());
  ASSERT_TRUE(RunUntil(ss(), [&] { return w.data.find('\n') != std::string::npos; }, 10000));
  EXPECT_EQ("cba\n", w.data);
  // Close acts only on an open socket without TLS.
  EXPECT_FALSE(socket.Close());
  EXPECT_EQ(buzz::AsyncSocket::STATE_TLS_OPEN, socket.state());
  EXPECT_EQ(0, w.closed);
}

}  // namespace
