// Connections of UDP ports over the virtual network, in virtual time:
// checks between two ports, the read and write states and their time-outs,
// the data path, counters, texts and the lifetimes of ports and
// connections.
#include "p2p/connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/stun.h"
#include "p2p/udp_port.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/helpers.h"
#include "talk/base/network.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/port_test_util.h"
#include "tests/talk/base/net_peers.h"

namespace cricket {
namespace {

using namespace p2p_test;
using net_test::LogCapture;
using talk_base::SocketAddress;
const char kPeerFrag[] = "peerFRAG";

// Data and state changes of one connection, with virtual times.
class ConnWatcher : public sigslot::has_slots {
 public:
  explicit ConnWatcher(Connection* conn) {
    conn->SignalReadPacket.connect(this, &ConnWatcher::OnPacket);
    conn->SignalStateChange.connect(this, &ConnWatcher::OnState);
    conn->SignalDestroyed.connect(this, &ConnWatcher::OnDestroyed);
  }
  std::vector<std::string> packets;
  // "R0@t" read state 0 at time t, "W2@t" write state 2 at t.
  std::vector<std::string> states;
  bool destroyed = false;
  int read = 1, write = 1;

 private:
  void OnPacket(Connection*, const char* data, size_t len) {
    packets.emplace_back(data, len);
  }
  void OnState(Connection* conn) {
    std::string t = "@" + std::to_string(talk_base::Time64() - base);
    if (conn->read_state() != read) states.push_back("R" + std::to_string(conn->read_state()) + t);
    if (conn->write_state() != write) states.push_back("W" + std::to_string(conn->write_state()) + t);
    read = conn->read_state();
    write = conn->write_state();
  }
  void OnDestroyed(Connection*) { destroyed = true; }

 public:
  uint64_t base = talk_base::Time64();
};

// A UDP endpoint playing the remote side by hand: it answers or ignores
// checks and sends its own.
class FakePeer : public sigslot::has_slots {
 public:
  FakePeer(talk_base::SocketFactory* factory)
      : socket_(new talk_base::AsyncUDPSocket(factory->CreateAsyncSocket(SOCK_DGRAM))) {
    socket_->Bind(SocketAddress(kIpPeer, 6000));
    socket_->SignalReadPacket.connect(this, &FakePeer::OnPacket);
  }
  SocketAddress address() const { return socket_->GetLocalAddress(); }

  // How to answer checks: 0 not at all, a message type otherwise, with an
  // error code (0: none) for error answers.
  int answer_type = 0;
  int error_code = 0;
  std::vector<std::unique_ptr<StunMessage>> requests;
  std::vector<std::unique_ptr<StunMessage>> answers;
  std::vector<std::string> data;

  void SendRaw(const std::string& bytes, const SocketAddress& to) {
    socket_->SendTo(bytes.data(), bytes.size(), to);
  }
  void SendCheck(const std::string& username, const SocketAddress& to) {
    StunMessage msg;
    msg.SetType(STUN_BINDING_REQUEST);
    msg.SetTransactionID(CreateRandomString(16));
    StunByteStringAttribute* attr = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    attr->CopyBytes(username.data(), username.size());
    msg.AddAttribute(attr);
    Send(msg, to);
  }

 private:
  void Send(const StunMessage& msg, const SocketAddress& to) {
    talk_base::ByteBuffer buf;
    msg.Write(&buf);
    socket_->SendTo(buf.Data(), buf.Length(), to);
  }
  void OnPacket(const char* bytes, size_t len, const SocketAddress& from,
                talk_base::AsyncPacketSocket*) {
    talk_base::ByteBuffer buf(bytes, len);
    std::unique_ptr<StunMessage> msg(new StunMessage());
    if (!msg->Read(&buf)) {
      data.emplace_back(bytes, len);
      return;
    }
    if (msg->type() != STUN_BINDING_REQUEST) {
      answers.push_back(std::move(msg));
      return;
    }
    if (answer_type != 0) {
      StunMessage answer;
      answer.SetType(answer_type);
      answer.SetTransactionID(msg->transaction_id());
      const StunByteStringAttribute* user = msg->GetByteString(STUN_ATTR_USERNAME);
      StunByteStringAttribute* copy = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
      copy->CopyBytes(user->bytes(), user->length());
      answer.AddAttribute(copy);
      if (error_code != 0) {
        StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
        error->SetErrorCode(error_code);
        error->SetReason("x");
        answer.AddAttribute(error);
      }
      Send(answer, from);
    }
    requests.push_back(std::move(msg));
  }
  std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
};

class ConnectionTest : public TwoHostTest {
 protected:
  ConnectionTest() : TwoHostTest(20) {}  // 40 ms round trips

  UDPPort* MakePort(talk_base::Network* net, int port = 0) {
    UDPPort* p = new UDPPort(&thread_, nullptr, net, SocketAddress(net->ip(), port));
    p->set_name("rtp");
    p->PrepareAddress();
    return p;
  }

  Candidate PeerCandidate(const FakePeer& peer, const std::string& type = "local") {
    Candidate c;
    c.name = "rtp";
    c.protocol = "udp";
    c.type = type;
    c.address = peer.address();
    c.username = kPeerFrag;
    return c;
  }

  void RunFor(int ms) { Run([] { return false; }, ms); }
};

// A knows B's candidate from signalling; B learns A from A's first check
// and answers it as the P2P channel would. Both sides end up readable and
// writable, and data flows both ways.
TEST_F(ConnectionTest, TwoPortsBecomeWritableThroughChecks) {
  std::unique_ptr<UDPPort> a(MakePort(&net_a_));
  std::unique_ptr<UDPPort> b(MakePort(&net_b_));
  PortWatcher wa(a.get(), true);
  PortWatcher wb(b.get(), true);
  Connection* ab = a->CreateConnection(b->candidates()[0], ORIGIN_MESSAGE);
  ASSERT_NE(nullptr, ab);
  EXPECT_EQ(-1, ab->Send("early", 5));
  EXPECT_EQ(EWOULDBLOCK, ab->GetError());

  ASSERT_TRUE(CheckUntil(&thread_, {a.get(), b.get()}, [&] {
    Connection* ba = b->GetConnection(a->candidates()[0].address);
    return ab->writable() && ab->readable() && ba && ba->writable() &&
           ba->readable();
  }, 1000, 10000));
  Connection* ba = b->GetConnection(a->candidates()[0].address);
  EXPECT_EQ(a->username_fragment(), ba->remote_candidate().username);
  EXPECT_EQ(1u, wb.unknown_frags.size());
  EXPECT_GT(ab->rtt(), 0u);

  ConnWatcher rx_a(ab), rx_b(ba);
  EXPECT_EQ(5, ab->Send("hello", 5));
  EXPECT_EQ(3, ba->Send("bye", 3));
  ASSERT_TRUE(Run([&] { return !rx_a.packets.empty() && !rx_b.packets.empty(); }));
  EXPECT_EQ("hello", rx_b.packets[0]);
  EXPECT_EQ("bye", rx_a.packets[0]);
  EXPECT_EQ(5u, ab->sent_total_bytes());
  EXPECT_EQ(3u, ab->recv_total_bytes());
}

TEST_F(ConnectionTest, ErrorAnswersToChecks) {
  struct Case {
    int code;
    int write_state;
  } cases[] = {
      {401, Connection::STATE_WRITE_CONNECTING},
      {420, Connection::STATE_WRITE_CONNECTING},
      {430, Connection::STATE_WRITE_CONNECTING},
      {500, Connection::STATE_WRITE_CONNECTING},
      {400, Connection::STATE_WRITE_TIMEOUT},
      {600, Connection::STATE_WRITE_TIMEOUT},
      // Without an ERROR-CODE the port drops the answer before the
      // connection sees it.
      {0, Connection::STATE_WRITE_CONNECTING},
  };
  FakePeer peer(&ss_);
  peer.answer_type = STUN_BINDING_ERROR_RESPONSE;
  for (const Case& c : cases) {
    std::unique_ptr<UDPPort> port(MakePort(&net_a_));
    peer.error_code = c.code;
    Connection* conn = port->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
    // Never readable: timed out both ways, the connection deletes itself,
    // so its state is followed through its signal.
    ConnWatcher w(conn);
    size_t before = peer.requests.size();
    conn->Ping(talk_base::Time());
    RunFor(200);
    EXPECT_EQ(before + 1, peer.requests.size());
    EXPECT_EQ(c.write_state, w.write) << c.code;
    EXPECT_EQ(c.write_state == Connection::STATE_WRITE_TIMEOUT, w.destroyed);
  }
}

// After one answer the checks go unanswered, one a second. rtt_ is 10 ms
// (one 40 ms sample), so the estimate E is held at its 100 ms floor.
TEST_F(ConnectionTest, WriteTimeoutsOfUnansweredChecks) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  FakePeer peer(&ss_);
  peer.answer_type = STUN_BINDING_RESPONSE;
  Connection* conn = port->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
  conn->Ping(talk_base::Time());
  ASSERT_TRUE(Run([&] { return conn->writable(); }));
  EXPECT_EQ(10u, conn->rtt());
  peer.answer_type = 0;

  ConnWatcher w(conn);
  w.read = conn->read_state();
  w.write = conn->write_state();
  // Never readable: once timed out both ways it deletes itself.
  for (int s = 1; s <= 20; ++s) {
    RunFor(1000);
    if (w.destroyed) break;
    conn->UpdateState(talk_base::Time());
    if (conn->write_state() != Connection::STATE_WRITE_TIMEOUT)
      conn->Ping(talk_base::Time());
  }
  // Checks at 1 s to 5 s: connecting at 7 s (6 s is not past 1 s + 5000);
  // timed out at 17 s (16 s is not past 1 s + 15000).
  EXPECT_EQ((std::vector<std::string>{"W1@7000", "W2@17000"}), w.states);
}

TEST_F(ConnectionTest, ReadTimeoutAndDeletion) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  PortWatcher pw(port.get());
  FakePeer peer(&ss_);
  Connection* conn = port->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
  ConnWatcher w(conn);
  peer.SendCheck(port->username_fragment() + kPeerFrag, port->candidates()[0].address);
  ASSERT_TRUE(Run([&] { return conn->readable(); }));
  uint32_t t = conn->last_ping_received();
  // The check was answered with the peer's own address.
  ASSERT_TRUE(Run([&] { return !peer.answers.empty(); }));
  const StunAddressAttribute* mapped = peer.answers[0]->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
  EXPECT_EQ(peer.address(), SocketAddress(mapped->ip(), mapped->port()));

  conn->UpdateState(t + 29999);
  EXPECT_TRUE(conn->readable());
  conn->UpdateState(t + 30000);
  EXPECT_FALSE(conn->readable());
  EXPECT_FALSE(w.destroyed);
  conn->Prune();
  conn->Prune();
  EXPECT_TRUE(conn->pruned());
  ASSERT_TRUE(Run([&] { return w.destroyed; }));
  EXPECT_EQ(nullptr, port->GetConnection(peer.address()));
}

// Data before the peer has proved itself are dropped; a binding request
// with the wrong fragment is refused and changes nothing.
TEST_F(ConnectionTest, DataOnlyFromAProvenPeer) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  FakePeer peer(&ss_);
  Connection* conn = port->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
  ConnWatcher w(conn);
  const SocketAddress to = port->candidates()[0].address;

  LogCapture log(talk_base::LS_WARNING);
  peer.SendRaw("too early", to);
  peer.SendCheck(port->username_fragment() + "otherFRG", to);
  RunFor(200);
  std::string text = log.Finish();
  EXPECT_NE(std::string::npos,
            text.find("Received non-STUN packet from an unreadable connection."));
  EXPECT_NE(std::string::npos, text.find("Received STUN packet on wrong address."));
  EXPECT_TRUE(w.packets.empty());
  EXPECT_FALSE(conn->readable());
  ASSERT_EQ(1u, peer.answers.size());
  EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, peer.answers[0]->type());
  EXPECT_EQ(400, peer.answers[0]->GetErrorCode()->error_code());

  peer.SendCheck(port->username_fragment() + kPeerFrag, to);
  peer.SendRaw("welcome", to);
  ASSERT_TRUE(Run([&] { return !w.packets.empty() && peer.answers.size() == 2; }));
  EXPECT_EQ("welcome", w.packets[0]);
  EXPECT_EQ(7u, conn->recv_total_bytes());
  EXPECT_EQ(STUN_BINDING_RESPONSE, peer.answers[1]->type());

  // Traffic revives a timed-out connection's checks.
  conn->set_write_state(Connection::STATE_WRITE_TIMEOUT);
  peer.SendRaw("again", to);
  ASSERT_TRUE(Run([&] { return w.packets.size() == 2; }));
  EXPECT_EQ(Connection::STATE_WRITE_CONNECTING, conn->write_state());
}

TEST_F(ConnectionTest, SendRatesAreWorkedOutOncePerSecond) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  FakePeer peer(&ss_);
  Connection* conn = port->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
  conn->set_write_state(Connection::STATE_WRITABLE);
  EXPECT_EQ(0u, conn->sent_bytes_second());
  std::string chunk(1000, 'x');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1000, conn->Send(chunk.data(), chunk.size()));
  RunFor(1500);
  EXPECT_EQ(1333u, conn->sent_bytes_second());
  // The rate's time base is now 500 ms back: 499 ms later it stands.
  for (int i = 0; i < 3; ++i) conn->Send(chunk.data(), chunk.size());
  RunFor(499);
  EXPECT_EQ(1333u, conn->sent_bytes_second());
  EXPECT_EQ(6000u, conn->sent_total_bytes());
  EXPECT_EQ(0u, conn->recv_bytes_second());

  // Rates of a busy connection do not overflow.
  std::string big(60000, 'y');
  for (int i = 0; i < 200; ++i) conn->Send(big.data(), big.size());
  RunFor(2000);
  uint32_t rate = conn->sent_bytes_second();
  EXPECT_GT(rate, 4000000u);
  EXPECT_LT(rate, 12000000u);
}

// A port with a chosen type, candidates and socket address, for the texts.
class FakePort : public Port {
 public:
  FakePort(talk_base::Thread* thread, const std::string& type,
           talk_base::Network* net)
      : Port(thread, type, nullptr, net) {}
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin) override {
    Connection* conn = new ProxyConnection(this, 0, remote);
    AddConnection(conn);
    return conn;
  }
  int SendTo(const void*, size_t size, const SocketAddress&, bool) override {
    return static_cast<int>(size);
  }
  int SetOption(talk_base::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }
};

TEST_F(ConnectionTest, LogAndPathTexts) {
  talk_base::Network net("eth0", 0xC0000201);
  struct Case {
    std::string local_type, local_proto, name, remote_type, remote_proto;
    std::string text, path;
  } cases[] = {
      {"local", "udp", "rtp", "stun", "udp",
       "Conn[0:rtp:local:192.0.2.1:5000->rtp:stun:198.51.100.7:6000|CRw]",
       "audio:local:192.0.2.1:5000 -> audio:stun:198.51.100.7:6000"},
      {"stun", "udp", "rtp", "local", "udp",
       "Conn[0:rtp:stun:192.0.2.1:5000->rtp:local:198.51.100.7:6000|CRw]",
       "audio:local:10.1.1.1:4000 -> audio:local:198.51.100.7:6000"},
      {"local", "tcp", "video", "relay", "ssltcp",
       "Conn[0:video:local:192.0.2.1:5000->video:relay:198.51.100.7:6000|CRw]",
       "video:local:192.0.2.1:5000 -> video:relay[ssltcp]:198.51.100.7:6000"},
      {"relay", "tcp", "rtp", "relay", "udp",
       "Conn[0:rtp:relay:192.0.2.1:5000->rtp:relay:198.51.100.7:6000|CRw]",
       "audio:local:10.1.1.1:4000 -> audio:relay[tcp]:192.0.2.1:5000"},
  };
  for (const Case& c : cases) {
    FakePort port(&thread_, c.local_type, &net);
    port.set_name(c.name);
    port.set_local_socket_address(SocketAddress(0x0A010101, 4000));
    port.AddAddress(SocketAddress(0xC0000201, 5000), c.local_proto, true);
    Candidate remote;
    remote.name = c.name;
    remote.type = c.remote_type;
    remote.protocol = c.remote_proto;
    remote.address = SocketAddress(kIpPeer, 6000);
    Connection* conn = port.CreateConnection(remote, ORIGIN_MESSAGE);
    conn->ReceivedPing();
    EXPECT_EQ(c.text, conn->ToString());
    EXPECT_EQ(c.path, conn->ToPathString());
    conn->set_connected(false);
    conn->set_write_state(Connection::STATE_WRITE_TIMEOUT);
    EXPECT_EQ(c.text.substr(0, c.text.size() - 5) + "|-R-]", conn->ToString());
  }
}

// A started port lives its minimum lifetime and then until its last
// connection is gone; it deletes itself.
TEST_F(ConnectionTest, PortLifetime) {
  UDPPort* idle = MakePort(&net_a_);
  PortWatcher wi(idle);
  uint64_t start = talk_base::Time64();
  idle->Start();
  LogCapture log(talk_base::LS_WARNING);
  idle->Start();
  EXPECT_NE(std::string::npos, log.Finish().find("Port restart attempted"));
  RunFor(29999);
  EXPECT_FALSE(wi.destroyed);
  ASSERT_TRUE(Run([&] { return wi.destroyed; }));
  EXPECT_EQ(start + 30000, wi.destroyed_at);

  UDPPort* busy = MakePort(&net_b_);
  PortWatcher wb(busy);
  FakePeer peer(&ss_);
  Connection* conn = busy->CreateConnection(PeerCandidate(peer), ORIGIN_MESSAGE);
  busy->Start();
  RunFor(40000);
  EXPECT_FALSE(wb.destroyed);
  conn->Destroy();
  ASSERT_TRUE(Run([&] { return wb.destroyed; }));
}

}  // namespace
}  // namespace cricket

namespace cricket {
namespace {

// Two UDP ports on real loopback sockets: with the loopback setting they
// offer candidates and become writable to each other through checks.
TEST(LoopbackPortsTest, TwoUdpPortsBecomeWritable) {
  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  talk_base::PhysicalSocketServer ss;
  talk_base::AutoThread thread(&ss);
  talk_base::Network lo("lo", 0x7F000001);
  std::unique_ptr<UDPPort> a(new UDPPort(&thread, nullptr, &lo, SocketAddress(0x7F000001, 0)));
  std::unique_ptr<UDPPort> b(new UDPPort(&thread, nullptr, &lo, SocketAddress(0x7F000001, 0)));
  a->PrepareAddress();
  b->PrepareAddress();
  ASSERT_EQ(1u, a->candidates().size());
  ASSERT_EQ(1u, b->candidates().size());
  PortWatcher wa(a.get(), true);
  PortWatcher wb(b.get(), true);
  Connection* ab = a->CreateConnection(b->candidates()[0], ORIGIN_MESSAGE);
  ASSERT_TRUE(CheckUntil(&thread, {a.get(), b.get()}, [&] {
    Connection* ba = b->GetConnection(a->candidates()[0].address);
    return ab->writable() && ab->readable() && ba && ba->writable() && ba->readable();
  }, 50, kHangGuardMs));
  unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
}

}  // namespace
}  // namespace cricket
