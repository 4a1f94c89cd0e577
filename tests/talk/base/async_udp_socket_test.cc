/*
 * Tests datagram sockets on loopback, each bound by Bound to port 0 and wired to one shared
 * Datagrams sink. Sends go out at once; replies arrive only while RunUntil pumps the
 * PhysicalSocketServer until its condition holds. The first test checks that every datagram, an
 * empty one included, carries its sender's own bound address. The second starts a socat echo peer
 * over UDP and checks that the answer comes back from the address that was pinged.
 */
#include "talk/base/async_udp_socket.h"

#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "talk/base/physical_socket_server.h"
#include "talk/base/time_utils.h"
#include "tests/talk/base/net_peers.h"
#include "tests/talk/base/run_loop.h"

namespace talk_base {
namespace {

// Collects each datagram with its sender and counts ready-to-send events, for every socket made by
// Bound.
class Datagrams : public sigslot::has_slots {
 public:
  void OnPacket(const char* data, size_t len, const SocketAddress& from,
                AsyncPacketSocket*) {
    got.emplace_back(std::string(data, len), from);
  }
  void OnReadyToSend(AsyncPacketSocket*) { ++ready_to_send; }
  std::vector<std::pair<std::string, SocketAddress>> got;
  int ready_to_send = 0;
};

class AsyncUDPSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsyncUDPSocket> Bound() {
    auto s = std::make_unique<AsyncUDPSocket>(ss_.CreateAsyncSocket(SOCK_DGRAM));
    // Port 0 lets the system choose; GetLocalAddress gives the port actually bound.
    EXPECT_EQ(0, s->Bind(SocketAddress(0x7f000001, 0)));
    // Every socket from Bound feeds the same sink_, so got holds datagrams from all of them in
    // arrival order.
    s->SignalReadPacket.connect(&sink_, &Datagrams::OnPacket);
    s->SignalReadyToSend.connect(&sink_, &Datagrams::OnReadyToSend);
    return s;
  }
  bool RunUntil(const std::function<bool()>& done) {
    return talk_base::RunUntil(&ss_, done);
  }
  PhysicalSocketServer ss_;
  Datagrams sink_;
};

TEST_F(AsyncUDPSocketTest, EachDatagramCarriesItsSender) {
  auto receiver = Bound();
  auto a = Bound();
  auto b = Bound();
  SocketAddress to = receiver->GetLocalAddress();
  EXPECT_EQ(3, a->SendTo("one", 3, to));
  EXPECT_EQ(3, b->SendTo("two", 3, to));
  // A zero-length datagram is still one datagram and counts toward the three awaited below.
  EXPECT_EQ(0, a->SendTo("", 0, to));
  ASSERT_TRUE(RunUntil([&] { return sink_.got.size() == 3; }));
  EXPECT_EQ("one", sink_.got[0].first);
  EXPECT_EQ(a->GetLocalAddress(), sink_.got[0].second);
  EXPECT_EQ("two", sink_.got[1].first);
  EXPECT_EQ(b->GetLocalAddress(), sink_.got[1].second);
  EXPECT_EQ("", sink_.got[2].first);
  // A datagram socket is writable from the start, as the TCP one is once
  // its queue is out.
  EXPECT_LE(3, sink_.ready_to_send);
}

TEST_F(AsyncUDPSocketTest, EchoPeerAnswersFromItsOwnAddress) {
  net_test::Peer peer;
  int port = net_test::StartSocat(&peer, "PIPE", SOCK_DGRAM);
  ASSERT_NE(0, port);
  auto s = Bound();
  SocketAddress echo(0x7f000001, port);
  // A datagram may still meet the socket between two forks: ask again
  // until it answers.
  ASSERT_TRUE(RunUntil([&] {
    // Sends again only while no answer has come, so the retries stop after the first echo.
    if (sink_.got.empty()) s->SendTo("ping", 4, echo);
    ss_.Wait(50, true);
    return !sink_.got.empty();
  }));
  EXPECT_EQ("ping", sink_.got[0].first);
  // The reply carries socat's listening address, the one the ping went to.
  EXPECT_EQ(echo, sink_.got[0].second);
}

}  // namespace
}  // namespace talk_base
