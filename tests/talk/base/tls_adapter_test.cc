// The TLS adapter and socket factory against openssl s_server and a Python
// TLS peer, with keys from a throw-away certification authority.
#include <stdlib.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/openssl_adapter.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/ssl_socket_factory.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using net_test::Peer;
using net_test::PumpUntil;
using net_test::SocketWatcher;

SocketAddress Loopback(int port) { return SocketAddress(0x7f000001, port); }

// One CA, a server key for good.test (common name other.test), a key for
// a name without alternative names, and a second CA nobody trusts.
class TlsAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitializeSSL();
    dir_ = new net_test::TempDir();
    trusted_ = new net_test::TestCA(*dir_, "trusted");
    untrusted_ = new net_test::TestCA(*dir_, "untrusted");
    trusted_->Issue("good", "other.test", "DNS:good.test,DNS:alt.test");
    trusted_->Issue("cn", "cn.test", "");
    untrusted_->Issue("rogue", "rogue", "DNS:good.test");
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete untrusted_;
    delete dir_;
  }
  void TearDown() override {
    unsetenv("VEXA_TLS_CA_FILE");
    unsetenv("VEXA_TLS_IGNORE_BAD_CERT");
  }

  // Starts openssl s_server with the key pair on a free port; it answers
  // each line reversed. The port, or 0.
  int StartServer(Peer* peer, const std::string& key) {
    return peer->StartOnFreePort([&](int port) {
      return std::vector<std::string>{"openssl", "s_server", "-accept",
                                      "127.0.0.1:" + std::to_string(port), "-cert",
                                      dir_->File(key + ".pem"), "-key",
                                      dir_->File(key + ".key"), "-rev", "-quiet"};
    });
  }

  // A stream socket from a factory that runs TLS for hostname.
  AsyncSocket* CreateTlsSocket(const std::string& hostname) {
    SslSocketFactory factory(&ss_, "vexa-test");
    factory.SetHostname(hostname);
    return factory.CreateAsyncSocket(SOCK_STREAM);
  }

  static net_test::TempDir* dir_;
  static net_test::TestCA* trusted_;
  static net_test::TestCA* untrusted_;
  PhysicalSocketServer ss_;
};

net_test::TempDir* TlsAdapterTest::dir_;
net_test::TestCA* TlsAdapterTest::trusted_;
net_test::TestCA* TlsAdapterTest::untrusted_;

TEST_F(TlsAdapterTest, VerifiesChainAndName) {
  struct Case {
    const char* name;
    const char* key;
    const char* hostname;
    bool trust;
    bool connects;
  } cases[] = {
      {"right name and CA", "good", "good.test", true, true},
      {"second alternative name", "good", "alt.test", true, true},
      {"name in other case", "good", "GOOD.Test", true, true},
      {"common name ignored when there are alternative names", "good",
       "other.test", true, false},
      {"common name without alternative names", "cn", "CN.TEST", true, true},
      {"wrong name", "good", "wrong.test", true, false},
      {"untrusted CA", "rogue", "good.test", true, false},
      {"CA not installed", "good", "good.test", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trust)
      setenv("VEXA_TLS_CA_FILE", trusted_->Cert().c_str(), 1);
    else
      unsetenv("VEXA_TLS_CA_FILE");
    Peer server;
    int port = StartServer(&server, c.key);
    ASSERT_NE(0, port);

    std::unique_ptr<AsyncSocket> socket(CreateTlsSocket(c.hostname));
    SocketWatcher watcher(socket.get());
    socket->Connect(Loopback(port));
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
    if (!c.connects) {
      EXPECT_EQ(0, watcher.connects);
      EXPECT_EQ(1, watcher.closes);
      EXPECT_NE(0, watcher.close_error);
      // Nothing passes in plain text after a failed start.
      EXPECT_EQ(-1, socket->Send("x", 1));
      continue;
    }
    ASSERT_EQ(1, watcher.connects);
    EXPECT_EQ(Socket::CS_CONNECTED, socket->GetState());
    EXPECT_EQ(0, socket->Send("", 0));
    ASSERT_EQ(6, socket->Send("hello\n", 6));
    EXPECT_TRUE(PumpUntil(&ss_, [&] { return watcher.data.size() >= 6; }));
    EXPECT_EQ("olleh\n", watcher.data);
  }
}

// The name is checked inside the handshake: a trusted certificate for
// another name ends it with an alert in place of the client's Finished, so
// the server never sees a completed handshake. s_server's message trace
// (-msg) shows what it received. Both ways to start TLS: from the first
// byte (the factory, as direct TLS and HTTPS do) and on a connected socket
// (as STARTTLS does).
TEST_F(TlsAdapterTest, WrongNameEndsTheHandshakeWithAnAlert) {
  setenv("VEXA_TLS_CA_FILE", trusted_->Cert().c_str(), 1);
  for (bool on_connected : {false, true}) {
    SCOPED_TRACE(on_connected ? "started on a connected socket" : "from the first byte");
    net_test::TempDir dir;
    const std::string trace = dir.File("s_server.log");
    Peer server;
    int port = server.StartOnFreePort(
        [&](int port) {
          return std::vector<std::string>{"openssl", "s_server", "-accept",
                                          "127.0.0.1:" + std::to_string(port), "-cert",
                                          dir_->File("good.pem"), "-key",
                                          dir_->File("good.key"), "-rev", "-msg"};
        },
        trace);
    ASSERT_NE(0, port);
    std::unique_ptr<AsyncSocket> socket;
    if (on_connected) {
      socket.reset(SSLAdapter::Create(ss_.CreateAsyncSocket(SOCK_STREAM)));
    } else {
      socket.reset(CreateTlsSocket("wrong.test"));
    }
    SocketWatcher watcher(socket.get());
    socket->Connect(Loopback(port));
    bool failed_at_once = false;
    if (on_connected) {
      ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
      ASSERT_EQ(1, watcher.connects);  // plain TCP so far
      watcher.connects = 0;
      // A fast server lets the whole handshake run inside StartSSL, which
      // then reports the failure itself instead of a close.
      failed_at_once =
          static_cast<SSLAdapter*>(socket.get())->StartSSL("wrong.test", false) != 0;
    }
    if (!failed_at_once) {
      ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
      EXPECT_EQ(1, watcher.closes);
    }
    EXPECT_EQ(0, watcher.connects);

    // What the server received from the client, once the handshake's end
    // (an alert or a Finished) has reached the trace.
    std::string received;
    auto ended = [&] {
      received.clear();
      std::ifstream in(trace);
      std::string line;
      while (std::getline(in, line))
        if (line.compare(0, 4, "<<< ") == 0) received += line + "\n";
      return received.find("Alert") != std::string::npos ||
             received.find(", Finished") != std::string::npos;
    };
    EXPECT_TRUE(PumpUntil(&ss_, ended, 10000)) << received;
    EXPECT_NE(std::string::npos, received.find("ClientHello")) << received;
    EXPECT_NE(std::string::npos, received.find("Alert")) << received;
    EXPECT_EQ(std::string::npos, received.find(", Finished")) << received;
  }
}

TEST_F(TlsAdapterTest, IgnoreSettingAcceptsAndLogs) {
  setenv("VEXA_TLS_IGNORE_BAD_CERT", "1", 1);
  Peer server;
  int port = StartServer(&server, "rogue");
  ASSERT_NE(0, port);
  net_test::LogCapture log(LS_INFO);
  std::unique_ptr<AsyncSocket> socket(CreateTlsSocket("wrong.test"));
  SocketWatcher watcher(socket.get());
  socket->Connect(Loopback(port));
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
  EXPECT_EQ(1, watcher.connects);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos,
            lines.find("Ignoring cert error while verifying cert chain"));
  EXPECT_NE(std::string::npos, lines.find("TLS certificate check FAILED."));
  EXPECT_NE(std::string::npos,
            lines.find("Other TLS post connection checks failed."));
}

TEST_F(TlsAdapterTest, SendsSniAndReportsCloseNotifyAsClose) {
  setenv("VEXA_TLS_CA_FILE", trusted_->Cert().c_str(), 1);
  Peer peer;
  int port =
      net_test::StartScriptPeer(&peer, "tls", {dir_->File("good.pem"), dir_->File("good.key")});
  ASSERT_NE(0, port);
  std::unique_ptr<AsyncSocket> socket(CreateTlsSocket("good.test"));
  SocketWatcher watcher(socket.get());
  socket->Connect(Loopback(port));
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.connects > 0; }));
  // The peer holds TCP open for two minutes after its close_notify: a
  // close within 30 s comes from the close_notify itself.
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.closes > 0; }, 30000));
  EXPECT_EQ("sni:good.test\n", watcher.data);
  EXPECT_EQ(0, watcher.close_error);
  EXPECT_EQ(1, watcher.closes);
}

TEST_F(TlsAdapterTest, StartAndRestartRules) {
  setenv("VEXA_TLS_CA_FILE", trusted_->Cert().c_str(), 1);
  Peer server;
  int port = StartServer(&server, "good");
  ASSERT_NE(0, port);

  OpenSSLAdapter* adapter = new OpenSSLAdapter(ss_.CreateAsyncSocket(SOCK_STREAM));
  std::unique_ptr<AsyncSocket> owner(adapter);
  SocketWatcher watcher(adapter);
  ASSERT_EQ(0, adapter->StartSSL("good.test", true));
  EXPECT_EQ(OpenSSLAdapter::TLS_WAIT, adapter->ssl_state());
  EXPECT_EQ(-1, adapter->StartSSL("other.test", false));
  EXPECT_EQ(OpenSSLAdapter::TLS_WAIT, adapter->ssl_state());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    watcher.connects = 0;
    watcher.data.clear();
    adapter->Connect(Loopback(port));
    EXPECT_EQ(Socket::CS_CONNECTING, adapter->GetState());
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
    ASSERT_EQ(1, watcher.connects);
    ASSERT_EQ(3, adapter->Send("ab\n", 3));
    EXPECT_TRUE(PumpUntil(&ss_, [&] { return watcher.data.size() >= 3; }));
    EXPECT_EQ("ba\n", watcher.data);
    // A restartable adapter waits for the next connection.
    adapter->Close();
    EXPECT_EQ(OpenSSLAdapter::TLS_WAIT, adapter->ssl_state());
  }
}

TEST_F(TlsAdapterTest, FactoryStacksProxyAndLogging) {
  setenv("VEXA_TLS_CA_FILE", trusted_->Cert().c_str(), 1);
  Peer server, proxy;
  int port = StartServer(&server, "good");
  ASSERT_NE(0, port);
  int proxy_port = proxy.StartOnFreePort([](int port) {
    return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
  });
  ASSERT_NE(0, proxy_port);
  SslSocketFactory factory(&ss_, "vexa-test");
  ProxyInfo info;
  info.type = PROXY_SOCKS5;
  info.address = Loopback(proxy_port);
  factory.SetProxy(info);
  factory.SetHostname("good.test");
  factory.SetLogging(LS_INFO, "tls", false);

  net_test::LogCapture log(LS_INFO);
  std::unique_ptr<AsyncSocket> socket(factory.CreateAsyncSocket(SOCK_STREAM));
  SocketWatcher watcher(socket.get());
  socket->Connect(Loopback(port));
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return watcher.done(); }));
  ASSERT_EQ(1, watcher.connects);
  EXPECT_EQ(socket.get(), watcher.last_sender);
  ASSERT_EQ(4, socket->Send("xyz\n", 4));
  EXPECT_TRUE(PumpUntil(&ss_, [&] { return watcher.data.size() >= 4; }));
  EXPECT_EQ("zyx\n", watcher.data);
  std::string lines = log.Finish();
  // Above TLS the logging adapter sees plain text.
  EXPECT_NE(std::string::npos, lines.find("[tls] >> xyz"));
  EXPECT_NE(std::string::npos, lines.find("[tls] << zyx"));
}

}  // namespace
}  // namespace talk_base
