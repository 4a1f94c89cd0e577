// The HTTP relay allocator against the scripted relay-session server on
// loopback: each loopback address (127.0.0.1, .2, .3) stands for one relay
// host, all at the port the p2p_http_relay_port setting names.
#include "p2p/http_port_allocator.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "tests/p2p/allocator_test_util.h"
#include "tests/p2p/p2p_peers.h"
#include "tests/p2p/port_test_util.h"
#include "tests/session/product_log.h"

namespace cricket {
namespace {

using namespace p2p_test;

const char kToken[] = "RelayTokenSecret0042";
const char kAgent[] = "vexa-test-agent";
const char kType[] = "test-session-type";

class HttpPortAllocatorTest : public ::testing::Test {
 protected:
  HttpPortAllocatorTest() : thread_(&ss_) {
    setenv("VEXA_P2P_STUN_HOST", "127.0.0.1", 1);
    setenv("VEXA_P2P_STUN_PORT", "3478", 1);
    setenv("VEXA_P2P_RELAY_HOST", "127.0.0.1", 1);
    allocator_.reset(new HttpPortAllocator(&networks_, kAgent));
    allocator_->SetRelayToken(kToken);
    watcher_.WatchPhases(allocator_.get());
  }
  ~HttpPortAllocatorTest() override {
    // Sessions are deleted first, while the thread, allocator and server they may still touch
    // exist; the four settings are then removed so the next test starts without them.
    sessions_.clear();
    for (const char* name : {"VEXA_P2P_STUN_HOST", "VEXA_P2P_STUN_PORT",
                             "VEXA_P2P_RELAY_HOST", "VEXA_P2P_HTTP_RELAY_PORT"})
      unsetenv(name);
  }

  // Starts the server on the three addresses; the port setting follows it.
  bool StartServer(std::vector<std::string> options) {
    std::vector<std::string> argv = {net_test::kPython,
                                     ToolPath("http_relay_server.py"),
                                     "--hosts", "127.0.0.1,127.0.0.2,127.0.0.3"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The server picks its own port and names it on its ready line, so the port setting can only
    // be written after Start returns.
    if (!server_.Start(argv)) return false;
    setenv("VEXA_P2P_HTTP_RELAY_PORT",
           std::to_string(server_.ReadyValue("port")).c_str(), 1);
    return true;
  }
  HttpPortAllocatorSession* Create() {
    sessions_.emplace_back(allocator_->CreateSession("rtp", kType));
    return static_cast<HttpPortAllocatorSession*>(sessions_.back().get());
  }
  // Begins the session and waits for its one configuration.
  const PortConfiguration* Configure(HttpPortAllocatorSession* session) {
    session->BeginAllocation();
    // Times out after twice the hang guard and then yields null; only the first configuration is
    // returned, since each session is expected to give exactly one.
    if (!RunUntil(&thread_, [&] { return !session->configs().empty(); },
                  kHangGuardMs * 2))
      return nullptr;
    return session->configs()[0];
  }
  // The host of every request the server saw, in order.
  std::vector<std::string> RequestHosts() {
    std::vector<std::string> hosts;
    for (const std::string& line : server_.Events("request host=")) {
      size_t end = line.find(' ', 13);
      hosts.push_back(line.substr(13, end - 13));
    }
    return hosts;
  }

  talk_base::PhysicalSocketServer ss_;
  talk_base::AutoThread thread_;
  FakeNetworkManager networks_;  // none: configurations only, no ports
  std::unique_ptr<HttpPortAllocator> allocator_;
  AllocationWatcher watcher_;
  ScriptPeer server_;
  std::vector<std::unique_ptr<PortAllocatorSession>> sessions_;
};

// Two failing hosts (in the session's shuffled order), then a reply with
// blanks, repeated and malformed lines and no TCP port.
TEST_F(HttpPortAllocatorTest, FailingHostsInOrderThenTheReply) {
  allocator_->SetRelayHosts({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  HttpPortAllocatorSession* session = Create();
  // The session's own (shuffled) host order decides which hosts fail, so the statuses below are
  // tied to order[0] and order[1] rather than to fixed addresses.
  std::vector<std::string> order = session->relay_hosts();
  ASSERT_EQ(3u, order.size());
  // Each odd line tests the parser: spaces and tabs around key and value are trimmed, the later
  // password replaces "first", blank lines and "\r\r\n" endings are skipped, an empty tcp_port
  // gives no TCP address, and keyless, equals-less and unknown lines are ignored.
  server_.dir().Write("reply",
                      "password=first\r\n"
                      " username =\tRelayUserAbc \r\n"
                      "password = RelayPassXyz\n\n"
                      "magic_cookie=c00k1e\r\r\n"
                      "relay.ip=203.0.113.9\n"
                      "relay.udp_port=40001\n"
                      "relay.tcp_port=\n"
                      "relay.ssltcp_port= 443\n"
                      "=no key\n"
                      "no equals sign\n"
                      "other.key=ignored");
  // order[0] answers 404 and order[1] answers 500, so only the third host returns the reply file.
  ASSERT_TRUE(StartServer({"--status", order[0] + "=404", "--status",
                           order[1] + "=500", "--reply",
                           server_.dir().File("reply")}));
  ProductLog log;
  net_test::LogCapture capture;
  const PortConfiguration* config = Configure(session);
  ASSERT_NE(nullptr, config);
  std::string logged = capture.Finish();

  // Each host is asked once, in the session's order, and the two failures come before the success.
  EXPECT_EQ(order, RequestHosts());
  for (const std::string& line : server_.Events("request host=")) {
    EXPECT_NE(std::string::npos,
              line.find(std::string("path=/create_session talk-auth=") + kToken +
                        " google-auth=" + kToken + " session-type=" + kType +
                        " agent=" + kAgent))
        << line;
  }
  EXPECT_EQ((std::vector<int>{0, 0, 0}), watcher_.phases);
  // The product log prints the HTTP status in hex: 404 appears as 194 and 500 as 1f4.
  EXPECT_EQ(1, log.Count("0xa2000101:HTTP port allocator request  received error 194"));
  EXPECT_EQ(1, log.Count("0xa2000101:HTTP port allocator request  received error 1f4"));
  EXPECT_EQ(1, log.Count("HTTP port allocator get a UDP relay port203.0.113.9:40001"));
  EXPECT_EQ(1, log.Count("HTTP port allocator get a SSLTCP relay port203.0.113.9:443"));

  EXPECT_EQ("RelayUserAbc", config->username);
  EXPECT_EQ("RelayPassXyz", config->password);
  EXPECT_EQ("c00k1e", config->magic_cookie);
  EXPECT_EQ(talk_base::SocketAddress(0x7F000001, 3478), config->stun_address);
  ASSERT_EQ(1u, config->relays.size());
  const std::vector<ProtocolAddress>& addresses = config->relays[0].addresses;
  ASSERT_EQ(2u, addresses.size());
  // 0xCB007109 is the reply's relay.ip 203.0.113.9. UDP comes first, then SSLTCP, with no TCP
  // entry in between.
  EXPECT_EQ(talk_base::SocketAddress(0xCB007109, 40001), addresses[0].address);
  EXPECT_EQ(PROTO_UDP, addresses[0].proto);
  EXPECT_EQ(talk_base::SocketAddress(0xCB007109, 443), addresses[1].address);
  EXPECT_EQ(PROTO_SSLTCP, addresses[1].proto);
  EXPECT_EQ(0.0f, config->relays[0].preference_modifier);

  // The token is in no log line.
  EXPECT_EQ(std::string::npos, logged.find(kToken));
  // The token must be missing from both the general log and the product log.
  for (const std::string& line : log.Lines())
    EXPECT_EQ(std::string::npos, line.find(kToken)) << line;
}

// A failing status and a refused connection (no server at .4): then the
// STUN-only configuration and code 1.
TEST_F(HttpPortAllocatorTest, EveryHostFailingGivesStunOnly) {
  ASSERT_TRUE(StartServer({"--status", "127.0.0.1=500"}));
  allocator_->SetRelayHosts({"127.0.0.1", "127.0.0.4"});
  ProductLog log;
  const PortConfiguration* config = Configure(Create());
  ASSERT_NE(nullptr, config);
  EXPECT_EQ((std::vector<int>{0, 0, 1}), watcher_.phases);
  EXPECT_EQ(1, log.Count("0xa2000101:HttpPortAllocator: maximum number of requests reached"));
  EXPECT_EQ(talk_base::SocketAddress(0x7F000001, 3478), config->stun_address);
  EXPECT_TRUE(config->username.empty());
  EXPECT_TRUE(config->relays.empty());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, RequestHosts());
}

// With no relay hosts, the session reports phase 1 at once without any request, and with no STUN
// hosts the STUN address stays at the any address.
TEST_F(HttpPortAllocatorTest, NoRelayHostsAndNoStunHost) {
  allocator_->SetRelayHosts({});
  allocator_->SetStunHosts({});
  const PortConfiguration* config = Configure(Create());
  ASSERT_NE(nullptr, config);
  EXPECT_EQ(std::vector<int>{1}, watcher_.phases);
  EXPECT_EQ(0u, config->stun_address.ip());
  EXPECT_TRUE(config->relays.empty());

  // A host but no STUN server: the any address stands in for it.
  ASSERT_TRUE(StartServer({}));
  allocator_->SetRelayHosts({"127.0.0.2"});
  ProductLog log;
  config = Configure(Create());
  ASSERT_NE(nullptr, config);
  EXPECT_EQ(1, log.Count("0xa2000102:HTTP port allocator: Stun Address is empty!"));
  EXPECT_EQ(0u, config->stun_address.ip());
  EXPECT_EQ("RelayUserAbc", config->username);
  // A reply without relay ports still gives one (empty) relay server.
  ASSERT_EQ(1u, config->relays.size());
  EXPECT_TRUE(config->relays[0].addresses.empty());
}

// Each session copies the host list at creation, so a later SetRelayHosts does not change a
// session that already exists.
TEST_F(HttpPortAllocatorTest, SessionsKeepTheListsOfTheirCreation) {
  ASSERT_TRUE(StartServer({}));
  allocator_->SetRelayHosts({"127.0.0.2"});
  HttpPortAllocatorSession* before = Create();
  allocator_->SetRelayHosts({"127.0.0.3"});
  HttpPortAllocatorSession* after = Create();
  EXPECT_EQ(std::vector<std::string>{"127.0.0.2"}, before->relay_hosts());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.3"}, after->relay_hosts());
  ASSERT_NE(nullptr, Configure(before));
  ASSERT_NE(nullptr, Configure(after));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.3"}), RequestHosts());
}

// The session goes while its request waits for the answer, which the
// server holds back until then; the late answer reaches nobody.
TEST_F(HttpPortAllocatorTest, SessionGoneBeforeTheAnswer) {
  const std::string gate = server_.dir().File("answer-now");
  ASSERT_TRUE(StartServer({"--hold", "127.0.0.1=" + gate}));
  allocator_->SetRelayHosts({"127.0.0.1"});
  HttpPortAllocatorSession* session = Create();
  session->BeginAllocation();
  ASSERT_TRUE(RunUntil(&thread_, [&] { return !RequestHosts().empty(); },
                       kHangGuardMs));
  // Deleting the session here, after the request was seen but before any answer was sent, is the
  // case under test.
  sessions_.clear();
  // Creating the gate file releases the held answer.
  server_.dir().Write("answer-now", "");
  ASSERT_TRUE(RunUntil(
      &thread_, [&] { return !server_.Events("answer").empty(); },
      kHangGuardMs));
  // An extra 300 ms gives a late answer time to arrive; phases must still hold only the entry from
  // before the deletion.
  RunUntil(&thread_, [] { return false; }, 300);
  EXPECT_EQ(std::vector<int>{0}, watcher_.phases);
}

}  // namespace
}  // namespace cricket
