// The P2P channel with ports and connections under the test's control: a
// fake allocator hands out one UDP port on the virtual network whose
// connections let the test set their round-trip times; remote candidates
// arrive as candidate elements. Sorting, switching, announcing and pruning,
// sends, options, generations, the unknown-address answers and the
// re-allocation schedule.
#include "p2p/p2p_transport_channel.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/connection.h"
#include "p2p/p2p_transport.h"
#include "p2p/stun.h"
#include "p2p/udp_port.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/byte_buffer.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/fake_port_allocator.h"
#include "tests/p2p/port_test_util.h"
#include "tests/p2p/transport_test_util.h"

namespace cricket {
namespace {

using namespace p2p_test;
using talk_base::SocketAddress;

const char kFrag[] = "LocalFrag0000001";

// A connection whose round-trip time the test sets.
class TestConnection : public ProxyConnection {
 public:
  TestConnection(Port* port, const Candidate& remote)
      : ProxyConnection(port, 0, remote) {}
  void set_rtt(uint32_t rtt) { rtt_ = rtt; }
};

// A UDP port that records the options it is given and makes test
// connections.
class TestPort : public UDPPort {
 public:
  TestPort(talk_base::Thread* thread, talk_base::Network* network,
           const SocketAddress& address)
      : UDPPort(thread, nullptr, network, address) {
    set_username_fragment(kFrag);
  }
  Connection* CreateConnection(const Candidate& remote,
                               CandidateOrigin origin) override {
    if (remote.protocol != "udp") return nullptr;
    origins.push_back(origin);
    TestConnection* conn = new TestConnection(this, remote);
    AddConnection(conn);
    return conn;
  }
  int SetOption(talk_base::Socket::Option opt, int value) override {
    options.push_back(std::make_pair(static_cast<int>(opt), value));
    return 0;
  }
  std::vector<std::pair<int, int>> options;
  std::vector<CandidateOrigin> origins;
};

class Listener : public sigslot::has_slots {
 public:
  explicit Listener(P2PTransportChannel* channel) {
    channel->SignalBestConnectChanged.connect(this, &Listener::OnBest);
    channel->SignalRouteChange.connect(this, &Listener::OnRoute);
    channel->SignalConnectionMonitor.connect(this, &Listener::OnMonitor);
  }
  std::vector<std::string> best;
  std::vector<SocketAddress> routes;
  int sorts = 0;

 private:
  void OnBest(std::string text) { best.push_back(text); }
  void OnRoute(TransportChannel*, const SocketAddress& addr) {
    routes.push_back(addr);
  }
  void OnMonitor(P2PTransportChannel*) { ++sorts; }
};

class P2PTransportChannelTest : public ::testing::Test,
                                public sigslot::has_slots {
 protected:
  P2PTransportChannelTest()
      : ss_(true), thread_(&ss_), net_("eth0", kIpA), net2_("eth1", kIpB),
        transport_(new P2PTransport(&thread_, nullptr, &allocator_)),
        transport_listener_(transport_.get()) {
    transport_->SignalRequestSignaling.connect(
        this, &P2PTransportChannelTest::OnRequestSignaling);
    channel_ = static_cast<P2PTransportChannel*>(
        transport_->CreateChannel("rtp", "t"));
    listener_.reset(new Listener(channel_));
  }
  ~P2PTransportChannelTest() override {
    unsetenv("VEXA_CONN_WRITE_TIMEOUT_MS");
    unsetenv("VEXA_CONN_UNWRITABLE_MS");
    listener_.reset();
    transport_.reset();
    ports_.clear();
  }

  void OnRequestSignaling(Transport* t) { t->OnSignalingReady(); }
  // Sorts now, as the channel's sort message does.
  void Sort() {
    talk_base::Message msg;
    msg.message_id = P2PTransportChannel::MSG_SORT;
    channel_->OnMessage(&msg);
  }
  void RunFor(int ms) { RunUntil(&thread_, [] { return false; }, ms); }

  // Connects and gives the channel one ready port on the network.
  TestPort* Start(talk_base::Network* net = nullptr) {
    transport_->ConnectChannels();
    RunFor(1);
    return AddPort(net);
  }
  TestPort* AddPort(talk_base::Network* net = nullptr) {
    net = net ? net : &net_;
    ports_.emplace_back(new TestPort(&thread_, net, SocketAddress(net->ip(), 0)));
    TestPort* port = ports_.back().get();
    port->set_name("rtp");
    port->set_preference(1.0f);
    port->PrepareAddress();
    FakeAllocatorSession* session = allocator_.sessions.back();
    session->SignalPortReady(session, port);
    return port;
  }
  // A remote candidate through the transport, as the peer's message.
  void Remote(int port, float pref, uint32_t generation = 0,
              const std::string& username = "PeerFrag00000001") {
    Candidate c;
    c.name = "rtp";
    c.protocol = "udp";
    c.address = SocketAddress(0xC6336400 + port % 100, port);  // 198.51.100.x
    c.preference = pref;
    c.username = username;
    c.type = "local";
    c.generation = generation;
    buzz::XmlElement msg(kQnP2pTransport, true);
    msg.AddElement(transport_->WriteCandidate(c));
    std::unique_ptr<buzz::XmlElement> parsed(
        buzz::XmlElement::FromString(msg.ToString()));
    EXPECT_TRUE(transport_->OnTransportMessage(parsed.get(), &stanza_));
    RunFor(1);
  }
  TestConnection* Conn(int remote_port) {
    for (Connection* c : channel_->connections())
      if (c->remote_candidate().address.port() == remote_port)
        return static_cast<TestConnection*>(c);
    return nullptr;
  }
  std::vector<int> Order() {
    std::vector<int> order;
    for (Connection* c : channel_->connections())
      order.push_back(c->remote_candidate().address.port());
    return order;
  }

  talk_base::VirtualSocketServer ss_;
  talk_base::AutoThread thread_;
  talk_base::Network net_;
  talk_base::Network net2_;
  FakePortAllocator allocator_;
  std::unique_ptr<P2PTransport> transport_;
  TransportListener transport_listener_;
  P2PTransportChannel* channel_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<TestPort>> ports_;
  buzz::XmlElement stanza_{buzz::QName(true, "", "iq")};
};

TEST_F(P2PTransportChannelTest, OrderWritableThenPreferenceThenRoundTrip) {
  Start();
  Remote(5001, 0.5f);
  Remote(5002, 1.0f);
  Remote(5003, 1.0f);
  Remote(5004, 0.2f);
  // Equal write states: the larger preference product first; equal
  // products keep their order.
  EXPECT_EQ((std::vector<int>{5002, 5003, 5001, 5004}), Order());

  // The lower round-trip time wins between equal products.
  Conn(5002)->set_rtt(200);
  Conn(5003)->set_rtt(100);
  Sort();
  EXPECT_EQ((std::vector<int>{5003, 5002, 5001, 5004}), Order());

  // Writable comes first whatever the preference and round-trip time.
  Conn(5004)->set_rtt(900);
  Conn(5004)->set_write_state(Connection::STATE_WRITABLE);
  RunFor(1);
  EXPECT_EQ(5004, Order()[0]);
  EXPECT_EQ(Conn(5004), channel_->best_connection());
  Conn(5001)->ReceivedPing();  // readable: a timed-out writer stays
  Conn(5001)->set_write_state(Connection::STATE_WRITE_TIMEOUT);
  RunFor(1);
  EXPECT_EQ(5001, Order().back());
}

// Two ports on two networks and one remote candidate: two connections of
// equal preference that do not prune each other.
TEST_F(P2PTransportChannelTest, SwitchFollowsTheSortAndIsAnnouncedOnce) {
  Start();
  EXPECT_EQ(-1, channel_->SendPacket("x", 1));
  EXPECT_EQ(EWOULDBLOCK, channel_->GetError());
  AddPort(&net2_);
  Remote(5001, 1.0f);
  ASSERT_EQ(2u, channel_->connections().size());
  TestConnection* a = nullptr;
  TestConnection* b = nullptr;
  for (Connection* c : channel_->connections())
    (c->port()->network() == &net_ ? a : b) = static_cast<TestConnection*>(c);
  ASSERT_TRUE(a && b);
  ASSERT_NE(nullptr, channel_->best_connection());
  EXPECT_TRUE(listener_->best.empty());
  EXPECT_EQ(1u, listener_->routes.size());
  // A best connection that is not writable takes the packet and answers
  // for itself.
  EXPECT_EQ(-1, channel_->SendPacket("x", 1));
  EXPECT_EQ(EWOULDBLOCK, channel_->GetError());

  a->set_rtt(100);
  b->set_rtt(95);
  a->set_write_state(Connection::STATE_WRITABLE);
  RunFor(1);
  EXPECT_EQ(a, channel_->best_connection());
  EXPECT_EQ(std::vector<std::string>{a->ToPathString()}, listener_->best);
  EXPECT_EQ(1, channel_->SendPacket("x", 1));
  EXPECT_TRUE(channel_->writable());

  // Equal preference, 5 ms faster: the best moves, and is announced.
  b->set_write_state(Connection::STATE_WRITABLE);
  RunFor(1);
  EXPECT_EQ(b, channel_->best_connection());
  EXPECT_EQ(2u, listener_->best.size());
  a->set_rtt(90);
  Sort();
  EXPECT_EQ(a, channel_->best_connection());
  EXPECT_EQ(3u, listener_->best.size());
  // Other changes of the best connection announce nothing more.
  a->ReceivedPing();
  RunFor(1);
  EXPECT_TRUE(channel_->readable());
  EXPECT_EQ(3u, listener_->best.size());
  EXPECT_FALSE(a->pruned());
  EXPECT_FALSE(b->pruned());

  // The best one goes: the next sort picks the other, which is announced.
  a->Destroy();
  RunFor(1);
  EXPECT_EQ(b, channel_->best_connection());
  EXPECT_EQ(4u, listener_->best.size());
  EXPECT_EQ(b->ToPathString(), listener_->best.back());
}

// On one network a writable premier prunes what is no better; another
// network is left alone.
TEST_F(P2PTransportChannelTest, PruneOnlyOnThePremiersNetwork) {
  Start();
  AddPort(&net2_);
  Remote(5001, 1.0f);
  Remote(5002, 0.5f);
  Remote(5003, 2.0f);
  std::vector<Connection*> on_eth0, on_eth1;
  for (Connection* c : channel_->connections()) {
    c->ReceivedPing();  // readable: a pruned connection stays to be seen
    (c->port()->network() == &net_ ? on_eth0 : on_eth1).push_back(c);
  }
  ASSERT_EQ(3u, on_eth0.size());
  ASSERT_EQ(3u, on_eth1.size());
  Connection* premier = nullptr;
  for (Connection* c : on_eth0)
    if (c->remote_candidate().address.port() == 5001) premier = c;
  premier->set_write_state(Connection::STATE_WRITABLE);
  RunFor(1);
  for (Connection* c : on_eth0) {
    int port = c->remote_candidate().address.port();
    // 5002 is no better than the premier; 5003 is.
    EXPECT_EQ(port == 5002, c->pruned()) << port;
  }
  for (Connection* c : on_eth1) EXPECT_FALSE(c->pruned());
}

TEST_F(P2PTransportChannelTest, GenerationsAndDuplicates) {
  Start();
  Remote(5001, 1.0f, 0);
  Remote(5002, 1.0f, 0);
  Remote(5002, 1.0f, 0);  // the same again
  EXPECT_EQ(2u, channel_->remote_candidates().size());
  Remote(5003, 1.0f, 1);
  ASSERT_EQ(1u, channel_->remote_candidates().size());
  EXPECT_EQ(1u, channel_->remote_candidates()[0].generation);
  // The connections to the old candidates live on.
  EXPECT_EQ(3u, channel_->connections().size());
  Remote(5004, 1.0f, 0);
  EXPECT_EQ(2u, channel_->remote_candidates().size());
  // A new port pairs with every remembered candidate.
  TestPort* later = AddPort(&net2_);
  EXPECT_EQ(2u, later->connections().size());
  EXPECT_EQ((std::vector<CandidateOrigin>{ORIGIN_MESSAGE, ORIGIN_MESSAGE}),
            later->origins);
}

TEST_F(P2PTransportChannelTest, OptionsReachEveryPortOnce) {
  TestPort* first = Start();
  // The option type holds the codes 0 and 1.
  const talk_base::Socket::Option opt_a = static_cast<talk_base::Socket::Option>(1);
  const talk_base::Socket::Option opt_b = talk_base::Socket::OPT_DONTFRAGMENT;
  EXPECT_EQ(0, channel_->SetOption(opt_a, 1));
  EXPECT_EQ(0, channel_->SetOption(opt_a, 1));  // unchanged: ports untouched
  EXPECT_EQ(0, channel_->SetOption(opt_b, 7));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {0, 7}}), first->options);
  // A new port gets every option in ascending option order.
  TestPort* second = AddPort(&net2_);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 7}, {1, 1}}), second->options);
}

// An unknown address with an unknown user name gets 430 and nothing is
// made; with a known one the sender becomes a readable connection and is
// answered.
TEST_F(P2PTransportChannelTest, UnknownAddressAnswers) {
  TestPort* port = Start();
  Remote(5001, 1.0f);
  const SocketAddress local = port->candidates()[0].address;
  talk_base::AsyncUDPSocket peer(ss_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, peer.Bind(SocketAddress(0xC6336409, 7001)));
  struct Collector : public sigslot::has_slots {
    std::vector<int> types;
    std::vector<int> codes;
    void OnPacket(const char* data, size_t len, const SocketAddress&,
                  talk_base::AsyncPacketSocket*) {
      talk_base::ByteBuffer buf(data, len);
      StunMessage msg;
      // Answers only: the channel also checks a connection it made.
      if (!msg.Read(&buf) || msg.type() == STUN_BINDING_REQUEST) return;
      types.push_back(msg.type());
      codes.push_back(msg.GetErrorCode() ? msg.GetErrorCode()->error_code() : 0);
    }
  } collector;
  peer.SignalReadPacket.connect(&collector, &Collector::OnPacket);
  auto ask = [&](const std::string& remote_frag) {
    StunMessage request;
    request.SetType(STUN_BINDING_REQUEST);
    request.SetTransactionID("0123456789abcdef");
    StunByteStringAttribute* name =
        StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    std::string text = std::string(kFrag) + remote_frag;
    name->CopyBytes(text.data(), text.size());
    request.AddAttribute(name);
    talk_base::ByteBuffer out;
    request.Write(&out);
    peer.SendTo(out.Data(), out.Length(), local);
    RunFor(50);
  };
  ask("StrangerFrag0001");
  ASSERT_EQ(std::vector<int>{STUN_BINDING_ERROR_RESPONSE}, collector.types);
  EXPECT_EQ(430, collector.codes[0]);
  EXPECT_EQ(1u, channel_->connections().size());

  ask("PeerFrag00000001");
  ASSERT_EQ(2u, collector.types.size());
  EXPECT_EQ(STUN_BINDING_RESPONSE, collector.types[1]);
  TestConnection* learned = Conn(7001);
  ASSERT_NE(nullptr, learned);
  EXPECT_TRUE(learned->readable());
  EXPECT_EQ(ORIGIN_THIS_PORT, port->origins.back());
  EXPECT_TRUE(channel_->readable());
}

// Until it is writable the channel starts a new generation every 10 s,
// stopping the one before; writability ends that.
TEST_F(P2PTransportChannelTest, ReallocatesUntilWritable) {
  // Nobody answers the checks: keep the connection from timing out.
  setenv("VEXA_CONN_WRITE_TIMEOUT_MS", "120000", 1);
  setenv("VEXA_CONN_UNWRITABLE_MS", "120000", 1);
  Start();
  ASSERT_EQ(1u, allocator_.sessions.size());
  EXPECT_EQ(0u, allocator_.sessions[0]->generation());
  EXPECT_EQ(0, allocator_.sessions[0]->starts);
  Remote(5001, 1.0f);  // pinging starts: the session gathers
  EXPECT_EQ(1, allocator_.sessions[0]->starts);
  RunFor(10500);
  ASSERT_EQ(2u, allocator_.sessions.size());
  EXPECT_EQ(1u, allocator_.sessions[1]->generation());
  EXPECT_EQ(1, allocator_.sessions[0]->stops);
  EXPECT_EQ(1, allocator_.sessions[1]->starts);
  RunFor(10000);
  ASSERT_EQ(3u, allocator_.sessions.size());
  EXPECT_EQ(1, allocator_.sessions[1]->stops);

  Conn(5001)->set_write_state(Connection::STATE_WRITABLE);
  RunFor(1);
  EXPECT_TRUE(channel_->writable());
  EXPECT_EQ(1, allocator_.sessions[2]->stops);
  RunFor(15000);
  EXPECT_EQ(3u, allocator_.sessions.size());
}

TEST_F(P2PTransportChannelTest, ResetReturnsToTheStart) {
  Start();
  Remote(5001, 1.0f);
  Conn(5001)->set_write_state(Connection::STATE_WRITABLE);
  Conn(5001)->set_read_state(Connection::STATE_READABLE);
  RunFor(1);
  ASSERT_TRUE(channel_->writable());
  channel_->Reset();
  EXPECT_FALSE(channel_->writable());
  EXPECT_FALSE(channel_->readable());
  EXPECT_EQ(nullptr, channel_->best_connection());
  EXPECT_TRUE(channel_->connections().empty());
  EXPECT_TRUE(channel_->remote_candidates().empty());
  EXPECT_EQ(-1, channel_->SendPacket("x", 1));
  // The transport asked to connect: a new allocation at once.
  RunFor(1);
  EXPECT_EQ(1u, allocator_.sessions.size());
  EXPECT_EQ(0u, allocator_.sessions[0]->generation());
}

// Without connections every sort takes the all-timed-out path, which
// starts no allocation while the channel has never been writable.
TEST_F(P2PTransportChannelTest, NoConnectionsNeitherReadableNorWritable) {
  Start();
  EXPECT_GE(listener_->sorts, 1);
  Sort();
  RunFor(5000);
  EXPECT_FALSE(channel_->readable());
  EXPECT_FALSE(channel_->writable());
  EXPECT_EQ(0, channel_->NumPingableConnections());
  EXPECT_EQ(1u, allocator_.sessions.size());
  EXPECT_EQ(1, transport_listener_.requests);
}

}  // namespace
}  // namespace cricket
