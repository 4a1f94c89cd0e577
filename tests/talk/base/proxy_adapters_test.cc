// The proxy and pseudo-TLS adapters against real peers on loopback: the
// scripted relay, microsocks and tinyproxy.
#include <errno.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/async_https_proxy_socket.h"
#include "talk/base/async_socks_proxy_socket.h"
#include "talk/base/async_ssl_socket.h"
#include "talk/base/crypt_string.h"
#include "talk/base/logging_socket_adapter.h"
#include "talk/base/physical_socket_server.h"
#include "tests/talk/base/fake_async_socket.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using net_test::Peer;
using net_test::PumpUntil;
using net_test::SocketWatcher;

// Wraps plain text in a CryptString, so the cases can give passwords as ordinary strings.
CryptString Secret(const std::string& text) {
  return CryptString(InsecureCryptStringImpl(text));
}

SocketAddress Loopback(int port) { return SocketAddress(0x7f000001, port); }

class ProxyAdaptersTest : public ::testing::Test {
 protected:
  // Connects socket to dest and pumps until it connects or closes.
  void ConnectAndWait(AsyncSocket* socket, SocketWatcher* watcher,
                      const SocketAddress& dest) {
    socket->Connect(dest);
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher->done(); }));
  }

  // After a connect: the tunnel carries data both ways.
  void ExpectEcho(AsyncSocket* socket, SocketWatcher* watcher) {
    // The echo peer sends the four bytes back through the tunnel, and they collect in
    // watcher->data.
    ASSERT_EQ(4, socket->Send("ping", 4));
    EXPECT_TRUE(PumpUntil(&ss_, [&] { return watcher->data.size() >= 4; }));
    EXPECT_EQ("ping", watcher->data);
  }

  PhysicalSocketServer ss_;
};

// mode selects the scripted relay's behaviour; early_data is what must arrive before anything is
// sent.
TEST_F(ProxyAdaptersTest, PseudoTlsGreeting) {
  struct Case {
    const char* mode;
    bool connects;
    const char* early_data;
  } cases[] = {
      {"good", true, ""},
      {"split", true, ""},          // the answer in two reads
      {"extra", true, "0123456789"},  // data right behind the answer
      {"corrupt", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Peer relay;
    // Each case starts its own relay with its mode as the argument, on a port of its own.
    int port = net_test::StartScriptPeer(&relay, "relay", {c.mode});
    ASSERT_NE(0, port);
    std::unique_ptr<AsyncSocket> socket(
        new AsyncSSLSocket(ss_.CreateAsyncSocket(SOCK_STREAM)));
    SocketWatcher watcher(socket.get());
    ConnectAndWait(socket.get(), &watcher, Loopback(port));
    // A corrupt answer ends in one close with error 0 and no connect.
    if (!c.connects) {
      EXPECT_EQ(0, watcher.connects);
      EXPECT_EQ(1, watcher.closes);
      EXPECT_EQ(0, watcher.close_error);
      continue;
    }
    // The relay closes at once on a wrong greeting, so a connect proves the
    // 72 bytes went out exactly.
    ASSERT_EQ(1, watcher.connects);
    // Events reach the watcher with the adapter as sender, not the socket it wraps.
    EXPECT_EQ(socket.get(), watcher.last_sender);
    // True only for a non-empty early_data.
    if (*c.early_data) {
      EXPECT_TRUE(PumpUntil(&ss_, [&] { return !watcher.data.empty(); }));
      EXPECT_EQ(c.early_data, watcher.data);
      // Cleared so that the echo check sees only the echoed bytes.
      watcher.data.clear();
    }
    ExpectEcho(socket.get(), &watcher);
  }
}

// Send and Recv are tried right after Connect, with no pumping, so the greeting cannot have been
// answered yet. Both must refuse with EWOULDBLOCK.
TEST_F(ProxyAdaptersTest, SendAndRecvBlockDuringTheHandshake) {
  Peer echo;
  int port = net_test::StartEcho(&echo);
  ASSERT_NE(0, port);
  AsyncSSLSocket socket(ss_.CreateAsyncSocket(SOCK_STREAM));
  socket.Connect(Loopback(port));
  char buffer[8];
  EXPECT_EQ(-1, socket.Send("x", 1));
  EXPECT_EQ(EWOULDBLOCK, socket.GetError());
  EXPECT_EQ(-1, socket.Recv(buffer, sizeof(buffer)));
  EXPECT_EQ(EWOULDBLOCK, socket.GetError());
}

TEST_F(ProxyAdaptersTest, Socks5ThroughMicrosocks) {
  Peer echo, proxy;
  int echo_port = net_test::StartEcho(&echo);
  ASSERT_NE(0, echo_port);
  // StartOnFreePort hands the chosen port to the lambda, which builds the microsocks command line
  // with the credentials the cases test.
  int proxy_port = proxy.StartOnFreePort([](int port) {
    return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p",
                                    std::to_string(port), "-u", "vexa", "-P", "s3cret"};
  });
  ASSERT_NE(0, proxy_port);
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool by_name;
    bool connects;
    // close_error is what the close event carries; the two failing cases differ here (13 and 0).
    int close_error;
  } cases[] = {
      {"right credentials", "vexa", "s3cret", false, true, 0},
      {"destination by name", "vexa", "s3cret", true, true, 0},
      {"wrong password", "vexa", "wrong", false, false, 13},
      // Without a user only "no authentication" is offered, which this
      // proxy refuses (method FF).
      {"no user", "", "", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw pointer is kept to read state() later, after the unique_ptr has taken the socket.
    AsyncSocksProxySocket* socks = new AsyncSocksProxySocket(
        ss_.CreateAsyncSocket(SOCK_STREAM), Loopback(proxy_port), c.user,
        Secret(c.password));
    std::unique_ptr<AsyncSocket> socket(socks);
    SocketWatcher watcher(socket.get());
    // by_name passes the destination as the name localhost instead of as an address.
    SocketAddress dest = c.by_name ? SocketAddress("localhost", echo_port, false)
                                   : Loopback(echo_port);
    ConnectAndWait(socket.get(), &watcher, dest);
    // The remote address is the destination, not the proxy, even when the connect fails.
    EXPECT_EQ(dest, socket->GetRemoteAddress());
    if (!c.connects) {
      EXPECT_EQ(0, watcher.connects);
      EXPECT_EQ(c.close_error, watcher.close_error);
      // Both failures leave 13 on the socket, whatever error their close event carried.
      EXPECT_EQ(13, socket->GetError());
      continue;
    }
    ASSERT_EQ(1, watcher.connects);
    EXPECT_EQ(AsyncSocksProxySocket::SOCKS_TUNNEL, socks->state());
    ExpectEcho(socket.get(), &watcher);
  }
}

// SOCKS5 carries the user name, the password and a destination name each
// behind one length byte: 255 bytes go out as they are; one more is refused
// at Connect, before the proxy is even reached.
TEST(Socks5LengthTest, FieldsOver255BytesAreRefusedBeforeAnythingIsSent) {
  // Runs against a FakeAsyncSocket, with no proxy: 255 is the largest length that fits, 256 the
  // first one refused.
  const std::string b255(255, 'u'), b256(256, 'u');
  struct Case {
    const char* name;
    std::string user, password, host;
    bool refused;
  } cases[] = {
      {"255-byte fields", b255, std::string(255, 'p'), std::string(255, 'h'), false},
      {"256-byte user name", b256, "p", "h", true},
      {"256-byte password", "u", std::string(256, 'p'), "h", true},
      {"256-byte destination name", "u", "p", std::string(256, 'h'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The adapter is given the fake; the raw pointer is kept to inspect what was dialled and what
    // was sent.
    FakeAsyncSocket* fake = new FakeAsyncSocket();
    AsyncSocksProxySocket socks(fake, Loopback(1080), c.user, Secret(c.password));
    SocketAddress dest(c.host, 443, false);
    if (c.refused) {
      // Refused cases fail at Connect with EINVAL, leave the fake's remote address empty and send
      // no bytes.
      EXPECT_EQ(-1, socks.Connect(dest));
      EXPECT_EQ(EINVAL, socks.GetError());
      EXPECT_EQ(SocketAddress(), fake->remote);  // the proxy was not dialled
      EXPECT_TRUE(fake->sent.empty());
      continue;
    }
    ASSERT_EQ(0, socks.Connect(dest));
    // Drives the handshake by hand. A connect event comes first, then each proxy answer is queued
    // and followed by a read event.
    fake->SignalConnectEvent(fake);
    fake->QueueData("\x05\x02");  // user/password, please
    fake->SignalReadEvent(fake);
    fake->QueueData(std::string("\x01\x00", 2));  // accepted
    fake->SignalReadEvent(fake);
    // The greeting, the credentials message and the connect request, with each variable field
    // written after its length byte, so the 255-byte fields go out whole.
    EXPECT_EQ(std::string("\x05\x02\x00\x02", 4) + "\x01\xff" + c.user + "\xff" +
                  c.password + std::string("\x05\x01\x00\x03\xff", 5) + c.host +
                  "\x01\xbb",
              fake->sent);
  }
}

TEST_F(ProxyAdaptersTest, HttpConnectThroughTinyproxy) {
  net_test::TempDir dir;
  Peer echo, proxy;
  int echo_port = net_test::StartEcho(&echo);
  ASSERT_NE(0, echo_port);
  // The lambda writes a tinyproxy config for the chosen port, with basic authentication and access
  // from loopback only, and returns its command line.
  int proxy_port = proxy.StartOnFreePort([&](int port) {
    dir.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                    "\nListen 127.0.0.1\nTimeout 10\n"
                                    "MaxClients 20\nBasicAuth vexa s3cret\n"
                                    "Allow 127.0.0.1\nLogLevel Critical\n");
    return std::vector<std::string>{"tinyproxy", "-d", "-c", dir.File("tinyproxy.conf")};
  });
  ASSERT_NE(0, proxy_port);
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool connects;
    int close_error;
  } cases[] = {
      // 407, answered on a new connection (tinyproxy closes), then the tunnel.
      {"right credentials", "vexa", "s3cret", true, 0},
      // tinyproxy refuses wrong credentials with 401: a status other than
      // 200 and 407 fails with 0.
      {"wrong password", "vexa", "wrong", false, 0},
      {"no user", "", "", false, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log lines are captured separately for each case.
    net_test::LogCapture log;
    // The second argument is passed through as given.
    std::unique_ptr<AsyncSocket> socket(new AsyncHttpsProxySocket(
        ss_.CreateAsyncSocket(SOCK_STREAM), "vexa-test", Loopback(proxy_port),
        c.user, Secret(c.password)));
    SocketWatcher watcher(socket.get());
    ConnectAndWait(socket.get(), &watcher, Loopback(echo_port));
    EXPECT_EQ(Loopback(echo_port), socket->GetRemoteAddress());
    if (c.connects) {
      ASSERT_EQ(1, watcher.connects);
      ExpectEcho(socket.get(), &watcher);
    } else {
      EXPECT_EQ(0, watcher.connects);
      EXPECT_EQ(c.close_error, watcher.close_error);
    }
    // Finish returns the captured lines, which are then searched for the response line and for any
    // trace of the password.
    std::string lines = log.Finish();
    EXPECT_NE(std::string::npos, lines.find("AsyncHttpsProxySocket << HTTP/1"));
    // Neither the password nor its encoding reaches a log line.
    if (*c.password) {
      EXPECT_EQ(std::string::npos, lines.find(c.password));
      EXPECT_EQ(std::string::npos, lines.find("dmV4YTpz"));  // "vexa:s..."
      EXPECT_EQ(std::string::npos, lines.find("dmV4YTp3"));  // "vexa:w..."
    }
  }
}

TEST_F(ProxyAdaptersTest, LoggingAdapterLogsOnlyWhatPassed) {
  Peer echo;
  int port = net_test::StartEcho(&echo);
  ASSERT_NE(0, port);
  net_test::LogCapture log;
  // The label "wire" prefixes each logged line, as the checks below expect.
  std::unique_ptr<AsyncSocket> socket(new LoggingSocketAdapter(
      ss_.CreateAsyncSocket(SOCK_STREAM), LS_INFO, "wire", false));
  SocketWatcher watcher(socket.get());
  ConnectAndWait(socket.get(), &watcher, Loopback(port));
  ASSERT_EQ(1, watcher.connects);
  // As with the other adapters, events carry the adapter as sender.
  EXPECT_EQ(socket.get(), watcher.last_sender);
  ASSERT_EQ(6, socket->Send("hello\n", 6));
  EXPECT_TRUE(PumpUntil(&ss_, [&] { return watcher.data.size() >= 6; }));
  // The socket is destroyed before the captured lines are read.
  socket.reset();
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos, lines.find("[wire] Connected"));
  // ">>" marks data sent and "<<" data received, each followed by the text itself.
  EXPECT_NE(std::string::npos, lines.find("[wire] >> hello"));
  EXPECT_NE(std::string::npos, lines.find("[wire] << hello"));
}

}  // namespace
}  // namespace talk_base
