// The TCP port over the virtual network's stream sockets, in virtual time.
#include "p2p/tcp_port.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "talk/base/async_tcp_socket.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/port_test_util.h"
#include "tests/talk/base/net_peers.h"

namespace cricket {
namespace {

using namespace p2p_test;
using net_test::LogCapture;
using talk_base::SocketAddress;

// Fixture for ports on the two hosts of TwoHostTest. The destructor clears the pending-connection
// cap that WaitingConnectionsAreCapped sets in the environment, so the cap cannot carry over into
// later tests in the same process.
class TCPPortTest : public TwoHostTest {
 protected:
  TCPPortTest() : TwoHostTest(10) {}
  ~TCPPortTest() override { unsetenv("VEXA_TCP_PORT_MAX_PENDING"); }

  // Binds a port on net's IP. Port 0 leaves the choice to the socket server, while a nonzero port
  // gives a port the tests expect to be incoming only. PrepareAddress gathers the single local
  // candidate, and the caller owns the result.
  TCPPort* MakePort(talk_base::Network* net, int port = 0) {
    TCPPort* p = new TCPPort(&thread_, nullptr, net, SocketAddress(net->ip(), port));
    p->set_name("rtp");
    p->PrepareAddress();
    return p;
  }
};

TEST_F(TCPPortTest, CandidateAndConnectionRules) {
  std::unique_ptr<TCPPort> port(MakePort(&net_a_));
  ASSERT_EQ(1u, port->candidates().size());
  EXPECT_EQ("local", port->candidates()[0].type);
  EXPECT_EQ("tcp", port->candidates()[0].protocol);
  EXPECT_EQ(kIpA, port->candidates()[0].address.ip());
  EXPECT_FALSE(port->incoming_only());
  std::unique_ptr<TCPPort> fixed(MakePort(&net_b_, 4000));
  EXPECT_TRUE(fixed->incoming_only());

  // Which remote candidates get a connection: only tcp or ssltcp, never one learned from another
  // port, and ssltcp only from a message. On the incoming-only port, only a candidate learned on
  // this port gets one.
  struct Case {
    const char* protocol;
    CandidateOrigin origin;
    bool incoming_only;
    bool made;
  } cases[] = {
      {"udp", ORIGIN_MESSAGE, false, false},
      {"udp", ORIGIN_THIS_PORT, false, false},
      {"tcp", ORIGIN_OTHER_PORT, false, false},
      {"ssltcp", ORIGIN_OTHER_PORT, false, false},
      {"tcp", ORIGIN_MESSAGE, false, true},
      {"ssltcp", ORIGIN_MESSAGE, false, true},
      {"ssltcp", ORIGIN_THIS_PORT, false, false},
      {"tcp", ORIGIN_THIS_PORT, false, true},
      {"tcp", ORIGIN_MESSAGE, true, false},
      {"tcp", ORIGIN_THIS_PORT, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Candidate remote;
    remote.protocol = c.protocol;
    // A new remote port per case, so no two cases use the same remote address.
    remote.address = SocketAddress(kIpPeer, 6000 + n++);
    TCPPort* p = c.incoming_only ? fixed.get() : port.get();
    Connection* conn = p->CreateConnection(remote, c.origin);
    EXPECT_EQ(c.made, conn != nullptr) << c.protocol << " " << c.origin;
    if (conn) {
      // Outgoing connections start unconnected and cannot send yet.
      EXPECT_FALSE(conn->connected());
      EXPECT_EQ(-1, conn->Send("x", 1));
      EXPECT_EQ(EWOULDBLOCK, conn->GetError());
    }
  }
}

// A connects out to B's candidate; B learns A from the check that arrives
// on the accepted socket and answers on it, as the P2P channel does. Both
// become writable and data flow both ways; closing B's side times A's
// connection out.
TEST_F(TCPPortTest, TwoPortsBecomeWritableThroughChecks) {
  std::unique_ptr<TCPPort> a(MakePort(&net_a_));
  std::unique_ptr<TCPPort> b(MakePort(&net_b_));
  PortWatcher wa(a.get(), true);
  PortWatcher wb(b.get(), true);
  wa.protocol = wb.protocol = "tcp";
  Connection* ab = a->CreateConnection(b->candidates()[0], ORIGIN_MESSAGE);
  ASSERT_NE(nullptr, ab);
  // Once the TCP connect completes, B holds the accepted socket as waiting, since no check has yet
  // tied it to a connection.
  ASSERT_TRUE(Run([&] { return ab->connected(); }));
  EXPECT_EQ(1u, b->waiting_count());

  Connection* ba = nullptr;
  ASSERT_TRUE(CheckUntil(&thread_, {a.get(), b.get()}, [&] {
    // B's connection appears only after A's check arrives on the accepted socket.
    ba = b->connections().empty() ? nullptr : b->connections().begin()->second;
    return ab->writable() && ab->readable() && ba && ba->writable() && ba->readable();
  }, 500, 10000));
  EXPECT_EQ(0u, b->waiting_count());  // claimed by the connection
  // The check carried a username B did not know, which is how B learned of A.
  EXPECT_EQ(1u, wb.unknown_frags.size());

  struct Sink : sigslot::has_slots {
    std::vector<std::string> got;
    void OnPacket(Connection*, const char* data, size_t size) { got.emplace_back(data, size); }
  } at_a, at_b;
  // A packet sent on one connection is raised by the other connection's SignalReadPacket. at_a
  // records what ba receives from A, and at_b records what ab receives from B.
  ab->SignalReadPacket.connect(&at_b, &Sink::OnPacket);
  ba->SignalReadPacket.connect(&at_a, &Sink::OnPacket);
  EXPECT_EQ(5, ab->Send("hello", 5));
  Run([&] { return !at_a.got.empty(); });
  EXPECT_EQ(3, ba->Send("bye", 3));
  ASSERT_TRUE(Run([&] { return !at_b.got.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"hello"}, at_a.got);
  EXPECT_EQ(std::vector<std::string>{"bye"}, at_b.got);
  // Counts the bytes handed to Send on ab, five here.
  EXPECT_EQ(5u, ab->sent_total_bytes());

  // Destroying B's port closes its socket; A's connection loses its TCP connection and its write
  // state ends in timeout.
  b.reset();
  ASSERT_TRUE(Run([&] { return !ab->connected(); }));
  EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, ab->write_state());
}

TEST_F(TCPPortTest, UnknownDestinationAndBindFailure) {
  std::unique_ptr<TCPPort> port(MakePort(&net_a_, 4000));
  LogCapture log(talk_base::LS_ERROR);
  // No connection exists to this address, so SendTo fails and logs the destination.
  EXPECT_EQ(-1, port->SendTo("x", 1, SocketAddress(kIpPeer, 1), false));
  // Binding the same IP and port a second time fails; the port logs the bind error and offers no
  // candidate.
  std::unique_ptr<TCPPort> second(MakePort(&net_a_, 4000));
  std::string text = log.Finish();
  EXPECT_NE(std::string::npos, text.find("SendTo: Unknown destination: 198.51.100.7:1"));
  EXPECT_NE(std::string::npos, text.find("TCPPort: Bind error: "));
  EXPECT_TRUE(second->candidates().empty());
}

// Connections that never send a check are capped; one that closes while
// waiting leaves the list.
TEST_F(TCPPortTest, WaitingConnectionsAreCapped) {
  // Set before the port is made, with the fixture's destructor clearing it afterwards: at most 3
  // accepted sockets may wait for a check.
  setenv("VEXA_TCP_PORT_MAX_PENDING", "3", 1);
  std::unique_ptr<TCPPort> port(MakePort(&net_a_));
  const SocketAddress to = port->candidates()[0].address;
  struct Client : sigslot::has_slots {
    std::unique_ptr<talk_base::AsyncTCPSocket> socket;
    bool connected = false, closed = false;
    void OnConnect(talk_base::AsyncTCPSocket*) { connected = true; }
    void OnClose(talk_base::AsyncTCPSocket*, int) { closed = true; }
  };
  std::vector<std::unique_ptr<Client>> clients;
  // Five plain TCP clients that connect but never send a check.
  for (int i = 0; i < 5; ++i) {
    Client* c = new Client();
    c->socket.reset(new talk_base::AsyncTCPSocket(ss_.CreateAsyncSocket(SOCK_STREAM)));
    c->socket->SignalConnect.connect(c, &Client::OnConnect);
    c->socket->SignalClose.connect(c, &Client::OnClose);
    c->socket->Bind(SocketAddress(kIpPeer, 0));
    c->socket->Connect(to);
    clients.emplace_back(c);
  }
  // Of the five clients, the port closes the two beyond the cap of three.
  ASSERT_TRUE(Run([&] {
    int closed = 0;
    for (auto& c : clients) closed += c->closed;
    return closed == 2;
  }));
  EXPECT_EQ(3u, port->waiting_count());
  // Dropping a client closes its socket, and the port removes that waiting entry.
  clients[0]->socket.reset();
  ASSERT_TRUE(Run([&] { return port->waiting_count() == 2; }));
}

}  // namespace
}  // namespace cricket
