// Ports and connections over the virtual network, in virtual time: the
// common port behaviour through the UDP port, and connections checked by
// a hand-made peer or by a second port.
#include "p2p/udp_port.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/connection.h"
#include "p2p/stun.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/helpers.h"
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

// A bare UDP endpoint that sends hand-made packets and keeps what it gets.
class RawPeer : public sigslot::has_slots {
 public:
  RawPeer(talk_base::SocketFactory* factory, const SocketAddress& addr)
      : socket_(new talk_base::AsyncUDPSocket(factory->CreateAsyncSocket(SOCK_DGRAM))) {
    socket_->Bind(addr);
    socket_->SignalReadPacket.connect(this, &RawPeer::OnPacket);
  }
  SocketAddress address() const { return socket_->GetLocalAddress(); }
  // Serializes the message into a buffer first, so each call sends exactly one datagram holding
  // the whole message.
  void Send(const StunMessage& msg, const SocketAddress& to) {
    talk_base::ByteBuffer buf;
    msg.Write(&buf);
    socket_->SendTo(buf.Data(), buf.Length(), to);
  }
  // Sends the bytes unchanged, for packets that must not be valid STUN or must carry bytes after a
  // message.
  void SendRaw(const std::string& bytes, const SocketAddress& to) {
    socket_->SendTo(bytes.data(), bytes.size(), to);
  }
  // The received packets that parse as STUN.
  std::vector<std::unique_ptr<StunMessage>> messages;
  // Every received packet in arrival order, whether or not it parses as STUN.
  std::vector<std::string> raw;

 private:
  // Keeps the raw copy first, then adds to messages only what StunMessage::Read accepts; a failed
  // parse is dropped silently.
  void OnPacket(const char* data, size_t len, const SocketAddress&,
                talk_base::AsyncPacketSocket*) {
    raw.emplace_back(data, len);
    talk_base::ByteBuffer buf(data, len);
    std::unique_ptr<StunMessage> msg(new StunMessage());
    if (msg->Read(&buf)) messages.push_back(std::move(msg));
  }
  std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
};

// The caller owns the returned message. The transaction ID is 16 random characters, and an empty
// username leaves out the USERNAME attribute, which gives the "without username" case.
StunMessage* BindingRequest(const std::string& username) {
  StunMessage* msg = new StunMessage();
  msg->SetType(STUN_BINDING_REQUEST);
  msg->SetTransactionID(CreateRandomString(16));
  if (!username.empty()) {
    StunByteStringAttribute* attr =
        StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    attr->CopyBytes(username.data(), username.size());
    msg->AddAttribute(attr);
  }
  return msg;
}

// Packets on the virtual network take 20 ms each way.
class PortTest : public TwoHostTest {
 protected:
  PortTest() : TwoHostTest(20) {}
  // Clears the loopback setting that a test may set, so it cannot leak into later tests.
  ~PortTest() override { unsetenv("VEXA_P2P_ALLOW_LOOPBACK"); }

  // Port 0 lets the socket server choose the port. Generation 3 and preference 0.5 are the values
  // the candidate test checks for.
  UDPPort* MakePort(talk_base::Network* net, const std::string& name = "rtp",
                    int port = 0) {
    UDPPort* p = new UDPPort(&thread_, nullptr, net,
                             SocketAddress(net->ip(), port));
    p->set_name(name);
    p->set_generation(3);
    p->set_preference(0.5f);
    return p;
  }
};

// Matching is case-sensitive: "UDP" and the prefix "ssl" are both rejected.
TEST(ProtocolNameTest, CodesAndTexts) {
  struct Case {
    const char* text;
    bool known;
    ProtocolType proto;
  } cases[] = {
      {"udp", true, PROTO_UDP},     {"tcp", true, PROTO_TCP},
      {"ssltcp", true, PROTO_SSLTCP}, {"UDP", false, PROTO_UDP},
      {"", false, PROTO_UDP},       {"ssl", false, PROTO_UDP},
  };
  for (const Case& c : cases) {
    // An unknown text leaves the output as it was.
    ProtocolType proto = c.known ? PROTO_SSLTCP : PROTO_TCP;
    // For unknown texts, proto starts as PROTO_TCP, unlike each case's proto, so the check below
    // shows StringToProto left it alone.
    EXPECT_EQ(c.known, StringToProto(c.text, &proto)) << c.text;
    if (c.known) {
      EXPECT_EQ(c.proto, proto);
      // Known texts round-trip: converting the code back gives the same text.
      EXPECT_STREQ(c.text, ProtoToString(proto));
    } else {
      EXPECT_EQ(PROTO_TCP, proto);
    }
  }
}

TEST_F(PortTest, CandidateCarriesThePortsFields) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  PortWatcher watcher(port.get());
  port->PrepareAddress();
  ASSERT_EQ(1u, port->candidates().size());
  EXPECT_EQ(1, watcher.ready);
  const Candidate& c = port->candidates()[0];
  EXPECT_EQ("rtp", c.name);
  EXPECT_EQ("udp", c.protocol);
  EXPECT_EQ("local", c.type);
  EXPECT_EQ(kIpA, c.address.ip());
  EXPECT_NE(0, c.address.port());
  EXPECT_EQ(0.5f, c.preference);
  EXPECT_EQ("eth0", c.network_name);
  EXPECT_EQ(3u, c.generation);
  // Both credentials are 16 characters and base64, and they differ from each other.
  EXPECT_EQ(16u, c.username.size());
  EXPECT_EQ(16u, c.password.size());
  EXPECT_TRUE(IsBase64String(c.username + c.password));
  EXPECT_NE(c.username, c.password);
  EXPECT_EQ("Port[rtp:local:Net[eth0:10.0.0.1]]", port->ToString());

  // Two ports never share credentials.
  std::unique_ptr<UDPPort> other(MakePort(&net_b_));
  // Credentials are random per port, even for ports with the same name.
  EXPECT_NE(port->username_fragment(), other->username_fragment());
  EXPECT_NE(port->password(), other->password());
}

// 0x7F000001 is 127.0.0.1. Without the environment setting, PrepareAddress yields no candidate and
// no ready signal.
TEST_F(PortTest, LoopbackAddressesOnlyWithTheSetting) {
  talk_base::Network lo("lo", 0x7F000001);
  std::unique_ptr<UDPPort> port(MakePort(&lo));
  PortWatcher watcher(port.get());
  port->PrepareAddress();
  EXPECT_TRUE(port->candidates().empty());
  EXPECT_EQ(0, watcher.ready);

  // The third argument overwrites any value that is already set.
  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  port->PrepareAddress();
  port->PrepareAddress();  // the same address twice: two candidates
  EXPECT_EQ(2u, port->candidates().size());
  EXPECT_EQ(2, watcher.ready);
}

TEST_F(PortTest, PortWhoseSocketFailedToBindOffersNothing) {
  std::unique_ptr<UDPPort> first(MakePort(&net_a_, "rtp", 4000));
  LogCapture log(talk_base::LS_ERROR);
  std::unique_ptr<UDPPort> second(MakePort(&net_a_, "rtp", 4000));
  EXPECT_NE(std::string::npos, log.Finish().find("bind"));
  EXPECT_TRUE(first->bound());
  EXPECT_FALSE(second->bound());
  // The watcher is attached after construction, so it counts only what PrepareAddress signals: one
  // error and no ready.
  PortWatcher watcher(second.get());
  second->PrepareAddress();
  EXPECT_TRUE(second->candidates().empty());
  EXPECT_EQ(0, watcher.ready);
  EXPECT_EQ(1, watcher.errors);
}

// TCP and SSL-TCP candidates get nullptr whatever the origin; only "udp" gets a connection.
TEST_F(PortTest, ConnectionsOnlyToUdpCandidates) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  port->PrepareAddress();
  Candidate remote;
  remote.address = SocketAddress(kIpPeer, 6000);
  for (const char* proto : {"tcp", "ssltcp"}) {
    remote.protocol = proto;
    EXPECT_EQ(nullptr, port->CreateConnection(remote, ORIGIN_MESSAGE));
  }
  remote.protocol = "udp";
  // A new connection starts in read timeout and write connecting, yet counts as connected.
  // GetConnection finds it by the remote address.
  Connection* conn = port->CreateConnection(remote, ORIGIN_OTHER_PORT);
  ASSERT_NE(nullptr, conn);
  EXPECT_EQ(conn, port->GetConnection(remote.address));
  EXPECT_EQ(port->candidates()[0].address, conn->local_candidate().address);
  EXPECT_EQ(Connection::STATE_READ_TIMEOUT, conn->read_state());
  EXPECT_EQ(Connection::STATE_WRITE_CONNECTING, conn->write_state());
  EXPECT_TRUE(conn->connected());
}

// What a port does with packets from addresses it has no connection for.
TEST_F(PortTest, PacketsFromUnknownAddresses) {
  std::unique_ptr<UDPPort> port(MakePort(&net_a_));
  port->PrepareAddress();
  PortWatcher watcher(port.get());
  RawPeer peer(&ss_, SocketAddress(kIpPeer, 7000));
  const SocketAddress to = port->candidates()[0].address;
  const std::string frag = port->username_fragment();
  // A first letter the random fragment does not start with.
  const std::string bad_first = frag[0] == 'X' ? "Y" : "X";

  // unknown_reports is a running total over the cases, because the watcher is never reset and only
  // peer.messages is cleared per case.
  struct Case {
    std::string username;
    size_t unknown_reports;
    int answer_type;  // 0: no answer
    std::string log;
  } cases[] = {
      // Exactly the local fragment: accepted with an empty remote fragment.
      {frag, 1, 0, ""},
      {frag + "peerFRAG", 2, 0, ""},
      {frag.substr(0, 12), 2, 0, "Received STUN request without username from 198.51.100.7:7000"},
      {"", 2, 0, "Received STUN request without username from"},
      {bad_first + frag.substr(1) + "peer", 2, STUN_BINDING_ERROR_RESPONSE,
       "Received STUN request with bad local username " + bad_first},
  };
  // The username is the local fragment followed by the remote one. An exact match reports an empty
  // remote fragment. A username shorter than the local fragment is logged like a missing one. A
  // wrong first letter gets an error response instead of a report.
  for (const Case& c : cases) {
    peer.messages.clear();
    LogCapture log(talk_base::LS_ERROR);
    std::unique_ptr<StunMessage> request(BindingRequest(c.username));
    peer.Send(*request, to);
    // The predicate is never true, so this always runs the full 100 virtual ms, enough for the 20
    // ms trip each way.
    Run([] { return false; }, 100);
    std::string text = log.Finish();
    EXPECT_EQ(c.unknown_reports, watcher.unknown_frags.size()) << c.username;
    // An empty expected log is always found, because find("") returns 0.
    EXPECT_NE(std::string::npos, text.find(c.log)) << text;
    if (c.answer_type == 0) {
      EXPECT_TRUE(peer.messages.empty()) << c.username;
      continue;
    }
    // Only the bad-username case reaches here, and it expects exactly one answer.
    ASSERT_EQ(1u, peer.messages.size());
    const StunMessage& answer = *peer.messages[0];
    EXPECT_EQ(c.answer_type, answer.type());
    EXPECT_EQ(request->transaction_id(), answer.transaction_id());
    // The error response echoes the request's username and transaction ID.
    EXPECT_EQ(c.username, answer.GetByteString(STUN_ATTR_USERNAME)->GetString());
    EXPECT_EQ(400, answer.GetErrorCode()->error_code());
    EXPECT_EQ("BAD REQUEST", answer.GetErrorCode()->reason());
  }
  // Only the first two cases were reported: the exact fragment with an empty remote part, then
  // "peerFRAG".
  EXPECT_EQ("", watcher.unknown_frags[0]);
  EXPECT_EQ("peerFRAG", watcher.unknown_frags[1]);
  EXPECT_EQ(SocketAddress(kIpPeer, 7000), watcher.unknown_addrs[1]);

  // A response, non-STUN bytes and a message followed by extra bytes.
  LogCapture log(talk_base::LS_ERROR);
  // A response from an unknown address is logged as an unexpected type, and is not reported as an
  // unknown address.
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  StunByteStringAttribute* user = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  std::string text = "peerFRAG" + frag;
  user->CopyBytes(text.data(), text.size());
  response.AddAttribute(user);
  peer.Send(response, to);
  peer.SendRaw("hello there", to);
  talk_base::ByteBuffer buf;
  std::unique_ptr<StunMessage> request(BindingRequest(frag + "peerFRAG"));
  request->Write(&buf);
  // A valid request followed by one extra byte fails to parse, so it is logged as non-STUN, just
  // like "hello there".
  peer.SendRaw(std::string(buf.Data(), buf.Length()) + "x", to);
  Run([] { return false; }, 100);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos,
            lines.find("Jingle:Port[rtp:local:Net[eth0:10.0.0.1]]: Received "
                       "unexpected STUN message type (257) from unknown "
                       "address (198.51.100.7:7000)"))
      << lines;
  // Both the plain bytes and the message with a byte after it are not STUN.
  const std::string non_stun =
      "Received non-STUN packet from unknown address (198.51.100.7:7000)";
  // The second search starts after the first match, so it requires two separate non-STUN log
  // lines.
  size_t first = lines.find(non_stun);
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, lines.find(non_stun, first + 1));
  // None of the three packets reached SignalUnknownAddress, so the count stays at 2.
  EXPECT_EQ(2u, watcher.unknown_frags.size());
}

}  // namespace
}  // namespace cricket
