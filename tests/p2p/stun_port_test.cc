// The STUN port: its binding and keep-alive schedule against an in-process
// server on the virtual network (virtual time), and against the scripted
// STUN server and coturn on real loopback sockets.
#include "p2p/stun_port.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/connection.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/network.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/p2p_peers.h"
#include "tests/p2p/port_test_util.h"

namespace cricket {
namespace {

using namespace p2p_test;
using net_test::LogCapture;
using talk_base::SocketAddress;

const SocketAddress kServer(0xCB007101, 3478);  // 203.0.113.1:3478
const SocketAddress kMapped(0xCB007163, 61000);  // 203.0.113.99:61000

// A STUN server on the virtual network that answers as told and keeps the
// virtual times of the requests it saw.
class FakeStunServer : public sigslot::has_slots {
 public:
  FakeStunServer(talk_base::SocketFactory* factory, const SocketAddress& addr)
      : socket_(new talk_base::AsyncUDPSocket(factory->CreateAsyncSocket(SOCK_DGRAM))) {
    socket_->Bind(addr);
    socket_->SignalReadPacket.connect(this, &FakeStunServer::OnPacket);
  }
  bool silent = false;
  int error_code = 0;
  int family = STUN_ADDRESS_IPV4;
  SocketAddress mapped = kMapped;
  std::vector<uint64_t> requests;  // virtual times
  std::string last_id;

  // An answer to the request with that id, sent to addr.
  void Answer(const std::string& id, const SocketAddress& to) {
    StunMessage answer;
    answer.SetTransactionID(id);
    answer.SetType(STUN_BINDING_RESPONSE);
    StunAddressAttribute* addr = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
    addr->SetFamily(static_cast<uint8_t>(family));
    addr->SetIP(mapped.ip());
    addr->SetPort(mapped.port());
    answer.AddAttribute(addr);
    Send(answer, to);
  }

 private:
  void OnPacket(const char* data, size_t len, const SocketAddress& from,
                talk_base::AsyncPacketSocket*) {
    talk_base::ByteBuffer in(data, len);
    StunMessage request;
    if (!request.Read(&in) || request.type() != STUN_BINDING_REQUEST) return;
    requests.push_back(talk_base::Time64());
    last_id = request.transaction_id();
    if (silent) return;
    if (error_code == 0) {
      Answer(request.transaction_id(), from);
      return;
    }
    StunMessage answer;
    answer.SetTransactionID(request.transaction_id());
    answer.SetType(STUN_BINDING_ERROR_RESPONSE);
    StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
    error->SetErrorCode(error_code);
    error->SetReason("NO");
    answer.AddAttribute(error);
    Send(answer, from);
  }
  void Send(const StunMessage& msg, const SocketAddress& to) {
    talk_base::ByteBuffer out;
    msg.Write(&out);
    socket_->SendTo(out.Data(), out.Length(), to);
  }
  std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
};

class StunPortTest : public ::testing::Test {
 protected:
  StunPortTest() : ss_(true), thread_(&ss_), net_("eth0", kIpA), server_(&ss_, kServer) {
    ss_.SetDelay(20);
    start_ = talk_base::Time64();
  }

  StunPort* MakePort(int local_port = 0) {
    StunPort* port = new StunPort(&thread_, nullptr, &net_,
                                  SocketAddress(kIpA, local_port), kServer);
    port->set_name("rtp");
    return port;
  }
  // Request times relative to the test's start.
  std::vector<uint64_t> Requests() {
    std::vector<uint64_t> times;
    for (uint64_t t : server_.requests) times.push_back(t - start_);
    return times;
  }
  void RunFor(int ms) { RunUntil(&thread_, [] { return false; }, ms); }

  talk_base::VirtualSocketServer ss_;
  talk_base::AutoThread thread_;
  talk_base::Network net_;
  FakeStunServer server_;
  uint64_t start_;
};

// The answer gives the candidate; the keep-alive leaves 10 s after it and
// repeats the same mapping, which adds nothing; a new mapping is a new
// candidate.
TEST_F(StunPortTest, CandidateAndKeepAlive) {
  std::unique_ptr<StunPort> port(MakePort());
  PortWatcher watcher(port.get());
  EXPECT_EQ(port->socket()->GetLocalAddress(), port->local_socket_address());
  port->PrepareAddress();
  RunFor(10100);
  ASSERT_EQ(1u, port->candidates().size());
  const Candidate& c = port->candidates()[0];
  EXPECT_EQ("stun", c.type);
  EXPECT_EQ("udp", c.protocol);
  EXPECT_EQ(kMapped, c.address);
  EXPECT_EQ(1, watcher.ready);
  // Sent at 0 (at the server 20 ms later), answered at 40, the next one
  // 10 s after the answer.
  EXPECT_EQ((std::vector<uint64_t>{20, 10060}), Requests());

  server_.mapped = SocketAddress(0xCB007163, 61001);
  RunFor(10040);
  EXPECT_EQ((std::vector<uint64_t>{20, 10060, 20100}), Requests());
  ASSERT_EQ(2u, port->candidates().size());
  EXPECT_EQ(61001, port->candidates()[1].address.port());
  EXPECT_EQ(2, watcher.ready);
  EXPECT_EQ(0, watcher.errors);
}

TEST_F(StunPortTest, ServerThatNeverAnswers) {
  server_.silent = true;
  std::unique_ptr<StunPort> port(MakePort());
  PortWatcher watcher(port.get());
  LogCapture log(talk_base::LS_ERROR);
  port->PrepareAddress();
  RunFor(19100);
  std::string text = log.Finish();
  // Nine transmissions, the time-out at 9500, the next request 50 ms later,
  // and so on.
  std::vector<uint64_t> expected = {0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900};
  for (int i = 0; i < 9; ++i) expected.push_back(9550 + expected[i]);
  for (uint64_t& t : expected) t += 20;  // one-way delay to the server
  EXPECT_EQ(expected, Requests());
  EXPECT_EQ(2, watcher.errors);
  EXPECT_TRUE(port->candidates().empty());
  std::string line = "0xa2000201:Binding request timed out from " +
                     port->socket()->GetLocalAddress().ToString() + " (eth0)";
  EXPECT_NE(std::string::npos, text.find(line)) << text;
}

TEST_F(StunPortTest, UnusableAnswersKeepTheCycle) {
  struct Case {
    int error_code;
    int family;
    std::string log;
  } cases[] = {
      {420, STUN_ADDRESS_IPV4, "0xa2000200:Binding error response: class="},
      {0, 2, "0xa2000200:Binding address has bad family"},
  };
  for (const Case& c : cases) {
    server_.requests.clear();
    server_.error_code = c.error_code;
    server_.family = c.family;
    start_ = talk_base::Time64();
    std::unique_ptr<StunPort> port(MakePort());
    PortWatcher watcher(port.get());
    LogCapture log(talk_base::LS_ERROR);
    port->PrepareAddress();
    RunFor(10070);
    EXPECT_NE(std::string::npos, log.Finish().find(c.log));
    EXPECT_EQ((std::vector<uint64_t>{20, 10060}), Requests());
    EXPECT_TRUE(port->candidates().empty());
    EXPECT_EQ(c.error_code ? 1 : 0, watcher.errors);
  }
}

// Only the server's answers count: one from elsewhere with the pending
// id takes the UDP port's path, where it is a response without a username.
TEST_F(StunPortTest, AnswersFromElsewhereDoNotCount) {
  FakeStunServer impostor(&ss_, SocketAddress(kIpPeer, 3478));
  server_.silent = true;
  std::unique_ptr<StunPort> port(MakePort());
  port->PrepareAddress();
  RunFor(30);
  ASSERT_FALSE(server_.last_id.empty());
  LogCapture log(talk_base::LS_ERROR);
  impostor.Answer(server_.last_id, port->socket()->GetLocalAddress());
  RunFor(50);
  EXPECT_NE(std::string::npos,
            log.Finish().find("Received STUN response without username from 198.51.100.7:3478"));
  EXPECT_TRUE(port->candidates().empty());
  // The request is still pending: the server's answer to a retransmission
  // is taken.
  server_.silent = false;
  RunFor(300);
  EXPECT_EQ(1u, port->candidates().size());
}

TEST_F(StunPortTest, PortWhoseSocketFailedToBindAsksNothing) {
  std::unique_ptr<StunPort> first(MakePort(5000));
  std::unique_ptr<StunPort> second(MakePort(5000));
  PortWatcher watcher(second.get());
  second->PrepareAddress();
  RunFor(1000);
  EXPECT_TRUE(server_.requests.empty());
  EXPECT_TRUE(second->candidates().empty());
  EXPECT_EQ(1, watcher.errors);
}

// A STUN port on real loopback sockets, asking the server on 127.0.0.1 at
// server_port, and the thread that serves it.
struct LoopbackStunPort {
  explicit LoopbackStunPort(int server_port)
      : thread(&ss),
        lo("lo", 0x7F000001),
        port(new StunPort(&thread, nullptr, &lo, SocketAddress(0x7F000001, 0),
                          SocketAddress(0x7F000001, server_port))) {}
  talk_base::PhysicalSocketServer ss;
  talk_base::AutoThread thread;
  talk_base::Network lo;
  std::unique_ptr<StunPort> port;
};

// Real sockets against the scripted server: the mapped address it reports
// becomes the candidate without the loopback setting; the keep-alive
// (shortened to 300 ms) repeats it without a second candidate. The server's
// second answer is the keep-alive's: the binding request is not sent again
// however slowly the first answer comes.
TEST(StunPortLoopbackTest, ScriptedServer) {
  setenv("VEXA_STUN_KEEPALIVE_MS", "300", 1);
  setenv("VEXA_STUN_RETRANSMIT_MS", "600000", 1);
  ScriptPeer server;
  int port_number = StartStunServer(&server, {"--mapped", "203.0.113.9:5000"});
  ASSERT_NE(0, port_number);
  LoopbackStunPort loopback(port_number);
  talk_base::AutoThread& thread = loopback.thread;
  StunPort* port = loopback.port.get();
  PortWatcher watcher(port);
  uint64_t start = talk_base::Time64();
  port->PrepareAddress();
  ASSERT_TRUE(RunUntil(&thread, [&] { return server.Events("answer").size() >= 2; },
                       kHangGuardMs));
  uint64_t elapsed = talk_base::Time64() - start;
  EXPECT_GE(elapsed, 300u);
  RunUntil(&thread, [] { return false; }, 50);
  ASSERT_EQ(1u, port->candidates().size());
  EXPECT_EQ(SocketAddress(0xCB007109, 5000), port->candidates()[0].address);
  EXPECT_EQ(1, watcher.ready);
  std::string from = "from=" + port->socket()->GetLocalAddress().ToString();
  for (const std::string& line : server.Events("request "))
    EXPECT_NE(std::string::npos, line.find(from)) << line;
  unsetenv("VEXA_STUN_KEEPALIVE_MS");
  unsetenv("VEXA_STUN_RETRANSMIT_MS");
}

TEST(StunPortLoopbackTest, Coturn) {
  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  ScriptPeer coturn;
  int port_number = StartCoturn(&coturn);
  ASSERT_NE(0, port_number);
  LoopbackStunPort loopback(port_number);
  talk_base::AutoThread& thread = loopback.thread;
  StunPort* port = loopback.port.get();
  port->PrepareAddress();
  ASSERT_TRUE(RunUntil(&thread, [&] { return !port->candidates().empty(); },
                       kHangGuardMs));
  EXPECT_EQ(port->socket()->GetLocalAddress(), port->candidates()[0].address);
  EXPECT_EQ("stun", port->candidates()[0].type);
  unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
}

}  // namespace
}  // namespace cricket
