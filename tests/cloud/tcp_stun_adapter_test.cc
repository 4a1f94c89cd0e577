// The server mode's STUN bindings: over TCP against the scripted STUN server
// of tools/cloud_peers, over UDP through the packet test client against the
// scripted STUN server of tools/p2p_peers and coturn. (coturn answers only
// RFC 5389 requests on TCP, so it cannot serve the TCP probe.) The
// process's server list, which every login adds to.
#include "cloud/tcp_stun_adapter.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/test_client.h"
#include "p2p/stun.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/thread.h"
#include "tests/cloud/server_mode_support.h"

namespace {

using server_mode_test::Field;
using server_mode_test::Loopback;
using server_mode_test::PortOf;
using server_mode_test::ScopedSettings;
using server_mode_test::ScriptPeer;
using server_mode_test::StartPeer;
using server_mode_test::UseStunPorts;

// The fixed id a naive client would send ("0123456789abcdef"), in hex.
const char kFixedIdHex[] = "30313233343536373839616263646566";

// The TCP probe's time-out where only an answer may end it: the guard.
const int kAnswerMs = cloud_test::kHangGuardMs;
// The UDP client's wait for each of its five requests where only an answer
// may end it: all five within the guard.
const int kUdpAnswerMs = cloud_test::kHangGuardMs / 5;

TEST(TcpStun, AnswersThatCountAndAnswersThatDoNot) {
  const struct {
    std::vector<std::string> options;
    bool ok;
    const char* mapped_ip;  // with ok: the address read
    const char* why;        // without: a word of the refusal's log line
    int timeout_ms;         // the probe's time-out
  } cases[] = {
      // Every answer is taken or refused for what it is, never for its
      // time: the probe waits as long as the guard for it.
      {{}, true, "127.0.0.1", "", kAnswerMs},
      {{"--mapped-ip", "198.51.100.7"}, true, "198.51.100.7", "", kAnswerMs},
      {{"--split"}, true, "127.0.0.1", "", kAnswerMs},
      {{"--wrong-id"}, false, "", "another transaction id", kAnswerMs},
      {{"--wrong-type"}, false, "", "type 0x0111", kAnswerMs},
      {{"--no-mapped"}, false, "", "MAPPED-ADDRESS", kAnswerMs},
      {{"--oversize"}, false, "", "longer than 1024", kAnswerMs},
      {{"--close"}, false, "", "no whole answer", kAnswerMs},
      // Only the time-out ends this one.
      {{"--silent"}, false, "", "no whole answer", 400},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    ScopedSettings settings;
    settings.Set("CLOUD_TCP_STUN_TIMEOUT_MS", std::to_string(c.timeout_ms));
    ScriptPeer server;
    int port = StartPeer(&server, "tcp_stun_server.py", c.options);
    ASSERT_NE(0, port) << label;
    ProductLog log;
    uint32_t address = 0, mapped_port = 0;
    buzz::TCPStunAdapter probe("127.0.0.1");
    EXPECT_EQ(c.ok, probe.TryTCPStunOnce(Loopback(port), &address, &mapped_port)) << label;
    // The silent server notes the request whenever it gets to it.
    std::vector<std::string> requests = server.WaitForEvents("request ", 1);
    ASSERT_EQ(1u, requests.size()) << label;
    EXPECT_NE(kFixedIdHex, Field(requests[0], "id")) << label;
    if (c.ok) {
      EXPECT_EQ(c.mapped_ip, talk_base::SocketAddress::IPToString(address)) << label;
      // The public port is the one the request came from.
      EXPECT_EQ(PortOf(Field(requests[0], "from")), static_cast<int>(mapped_port)) << label;
    } else {
      EXPECT_EQ(1, log.Count(c.why)) << label << log.Text();
    }
  }
}

TEST(TcpStun, EachRequestHasItsOwnIdAndLeavesFromTheAdapter) {
  ScriptPeer server;
  int port = StartPeer(&server, "tcp_stun_server.py");
  ASSERT_NE(0, port);
  buzz::TCPStunAdapter probe("127.0.0.5");
  uint32_t address = 0, mapped_port = 0;
  ASSERT_TRUE(probe.TryTCPStunOnce(Loopback(port), &address, &mapped_port));
  ASSERT_TRUE(probe.TryTCPStunOnce(Loopback(port), &address, &mapped_port));
  EXPECT_EQ("127.0.0.5", talk_base::SocketAddress::IPToString(address));
  std::vector<std::string> requests = server.Events("request ");
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(Field(requests[0], "id"), Field(requests[1], "id"));
  EXPECT_EQ(32u, Field(requests[0], "id").size());
  EXPECT_EQ(0u, Field(requests[0], "from").find("127.0.0.5:"));
}

TEST(TcpStun, TriesTheFirstServersInListOrder) {
  ScriptPeer answering;
  int port = StartPeer(&answering, "tcp_stun_server.py", {"--mapped-ip", "203.0.113.9"});
  ASSERT_NE(0, port);
  int refused = cloud_test::RefusedPort();
  uint32_t address = 0, mapped_port = 0;
  buzz::TCPStunAdapter probe("127.0.0.1");

  UseStunPorts({});
  EXPECT_FALSE(probe.TryTCPStun(2, &address, &mapped_port));
  UseStunPorts({refused, port});
  EXPECT_FALSE(probe.TryTCPStun(1, &address, &mapped_port));
  EXPECT_TRUE(answering.Events("request ").empty());
  EXPECT_TRUE(probe.TryTCPStun(2, &address, &mapped_port));
  EXPECT_EQ("203.0.113.9", talk_base::SocketAddress::IPToString(address));
  EXPECT_EQ(1u, answering.Events("request ").size());
}

// The servers of the list as texts, in order.
std::vector<std::string> Listed() {
  std::vector<std::string> texts;
  for (const talk_base::SocketAddress& server : buzz::TCPStunAdapter::StunList())
    texts.push_back(server.ToString() + "=" + server.IPAsString());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Every login adds the same servers again: the list keeps one entry per
// server (its name or address, and its port), with the address its name
// last resolved to.
TEST(TcpStun, TheServerListKeepsOneEntryPerServer) {
  using talk_base::SocketAddress;
  UseStunPorts({});
  const SocketAddress first("127.0.0.1", 19302, false);
  const SocketAddress second("127.0.0.2", 19302, false);
  for (int login = 0; login < 3; ++login) buzz::TCPStunAdapter::AddStunServers({first, second});
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:19302=127.0.0.1", "127.0.0.2:19302=127.0.0.2"}),
            Listed());

  // Another port is another server. A name that did not resolve at one
  // login and did at the next is one server, at the address it has now.
  SocketAddress named("stun.vexa.test", 19302, false);
  buzz::TCPStunAdapter::AddStunServers({named, SocketAddress("127.0.0.1", 19303, false)});
  named.SetResolvedIP(0x7F000003);
  buzz::TCPStunAdapter::AddStunServers({first, named});
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:19302=127.0.0.1", "127.0.0.1:19303=127.0.0.1",
                                      "127.0.0.2:19302=127.0.0.2",
                                      "stun.vexa.test:19302=127.0.0.3"}),
            Listed());

  // A later login where the name does not resolve keeps the address it
  // resolved to before, so the probes can still use the server.
  buzz::TCPStunAdapter::AddStunServers({SocketAddress("stun.vexa.test", 19302, false), first});
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:19302=127.0.0.1", "127.0.0.1:19303=127.0.0.1",
                                      "127.0.0.2:19302=127.0.0.2",
                                      "stun.vexa.test:19302=127.0.0.3"}),
            Listed());
  UseStunPorts({});
}

TEST(TcpStun, CancelEndsAWaitingProbe) {
  ScriptPeer server;
  int port = StartPeer(&server, "tcp_stun_server.py", {"--silent"});
  ASSERT_NE(0, port);
  ScopedSettings settings;
  settings.Set("CLOUD_TCP_STUN_TIMEOUT_MS", "60000");
  std::atomic<bool> cancel(false);
  std::thread stopper([&] {
    server_mode_test::WaitUntil([&] { return !server.Events("request ").empty(); });
    cancel.store(true);
  });
  auto start = std::chrono::steady_clock::now();
  uint32_t address = 0, mapped_port = 0;
  buzz::TCPStunAdapter probe("127.0.0.1", &cancel);
  EXPECT_FALSE(probe.TryTCPStunOnce(Loopback(port), &address, &mapped_port));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A packet test client on 127.0.0.1 on the test's own message thread. Its
// wait for each answer is long unless a test shortens it.
class UdpStunTest : public ::testing::Test {
 protected:
  UdpStunTest() {
    settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", std::to_string(kUdpAnswerMs));
    talk_base::AsyncUDPSocket* socket =
        new talk_base::AsyncUDPSocket(thread_.socketserver()->CreateAsyncSocket(SOCK_DGRAM));
    socket->Bind(talk_base::SocketAddress("127.0.0.1", 0, false));
    client_.reset(new talk_base::TestClient(socket));
  }

  ScopedSettings settings_;
  talk_base::AutoThread thread_;
  std::unique_ptr<talk_base::TestClient> client_;
};

TEST_F(UdpStunTest, AnswersThatCountAndAnswersThatDoNot) {
  const struct {
    std::vector<std::string> options;
    bool ok;
    size_t requests;  // that the server saw
    int wait_ms;      // for each answer
  } cases[] = {
      {{}, true, 1, kUdpAnswerMs},
      // Two waits run out, and the answer to a later request is taken
      // within the waits that are left (a late answer to one request
      // answers the next as well: they share the id).
      {{"--silent", "2"}, true, 3, 1000},
      {{"--optional-attr"}, true, 1, kUdpAnswerMs},
      // Whatever comes, every wait runs out.
      {{"--silent", "-1"}, false, 5, 200},
      {{"--wrong-id"}, false, 5, 200},
      {{"--error", "400"}, false, 5, 200},
      {{"--other-port"}, false, 5, 200},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", std::to_string(c.wait_ms));
    ScriptPeer server;
    int port = p2p_test::StartStunServer(&server, c.options);
    ASSERT_NE(0, port) << label;
    std::unique_ptr<cricket::StunMessage> answer(
        buzz::TCPStunAdapter::TryUdpStun(client_.get(), Loopback(port)));
    EXPECT_EQ(c.ok, answer != nullptr) << label;
    // The requests have all gone out; the server notes them when it gets
    // to them.
    std::vector<std::string> requests = server.WaitForEvents("request ", c.requests);
    // A slow answer may let one more request out.
    if (c.ok) {
      EXPECT_LE(c.requests, requests.size()) << label;
      ASSERT_NE(nullptr, answer) << label;
      const cricket::StunAddressAttribute* mapped =
          answer->GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS);
      ASSERT_NE(nullptr, mapped) << label;
      EXPECT_EQ(client_->socket()->GetLocalAddress().port(), mapped->port()) << label;
    } else {
      EXPECT_EQ(c.requests, requests.size()) << label;
    }
    // One transaction: every request carries the same random id.
    for (const std::string& request : requests) {
      EXPECT_EQ(Field(requests[0], "id"), Field(request, "id")) << label;
      EXPECT_NE(kFixedIdHex, Field(request, "id")) << label;
    }
  }
}

TEST_F(UdpStunTest, Coturn) {
  ScriptPeer coturn;
  int port = p2p_test::StartCoturn(&coturn);
  ASSERT_NE(0, port) << "coturn did not come up";
  std::unique_ptr<cricket::StunMessage> answer(
      buzz::TCPStunAdapter::TryUdpStun(client_.get(), Loopback(port)));
  ASSERT_NE(nullptr, answer);
  const cricket::StunAddressAttribute* mapped =
      answer->GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS);
  ASSERT_NE(nullptr, mapped);
  EXPECT_EQ(client_->socket()->GetLocalAddress().port(), mapped->port());
}

}  // namespace
