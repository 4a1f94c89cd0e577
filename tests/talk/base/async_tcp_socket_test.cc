#include "talk/base/async_tcp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "talk/base/physical_socket_server.h"
#include "talk/base/time_utils.h"
#include "tests/talk/base/fake_async_socket.h"
#include "tests/talk/base/net_peers.h"
#include "tests/talk/base/run_loop.h"

namespace talk_base {
namespace {

std::string Frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(payload.size() >> 8));
  f.push_back(static_cast<char>(payload.size() & 0xff));
  return f + payload;
}

// A payload whose bytes depend on its size, so a mix-up shows.
std::string Payload(size_t size) {
  std::string p(size, '\0');
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<char>((i * 7 + size) & 0xff);
  return p;
}

class PacketLog : public sigslot::has_slots {
 public:
  void Watch(AsyncTCPSocket* s) {
    s->SignalReadPacket.connect(this, &PacketLog::OnPacket);
    s->SignalConnect.connect(this, &PacketLog::OnConnect);
    s->SignalClose.connect(this, &PacketLog::OnClose);
    s->SignalReadyToSend.connect(this, &PacketLog::OnReadyToSend);
  }
  void OnPacket(const char* data, size_t len, const SocketAddress& from,
                AsyncPacketSocket*) {
    packets.emplace_back(data, len);
    senders.push_back(from);
  }
  void OnConnect(AsyncTCPSocket*) { ++connects; }
  void OnReadyToSend(AsyncPacketSocket*) { ++ready_to_send; }
  void OnClose(AsyncTCPSocket*, int err) {
    closes.push_back(err);
    if (!first_close_at) first_close_at = Time64();
  }
  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  int connects = 0;
  int ready_to_send = 0;
  std::vector<int> closes;
  uint64_t first_close_at = 0;
};

// Framing over a scripted socket.
class AsyncTCPSocketFramingTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // A fresh socket and log, for each row of a table.
  void Reset() {
    socket_.reset();
    log_ = std::make_unique<PacketLog>();
    fake_ = new FakeAsyncSocket();
    fake_->remote = SocketAddress(0x0a000001, 4000);
    socket_ = std::make_unique<AsyncTCPSocket>(fake_);
    log_->Watch(socket_.get());
  }
  // Delivers each chunk as one read.
  void Feed(const std::vector<std::string>& chunks) {
    for (const std::string& c : chunks) {
      fake_->QueueData(c);
      fake_->SignalReadEvent(fake_);
    }
  }
  FakeAsyncSocket* fake_;
  std::unique_ptr<PacketLog> log_;
  std::unique_ptr<AsyncTCPSocket> socket_;
};

TEST_F(AsyncTCPSocketFramingTest, EveryPrefixOfAFrame) {
  const std::string frame = Frame("hello");
  const std::string stream = frame + std::string("\x00\x03" "ab", 4);
  for (size_t n = 1; n <= stream.size(); ++n) {
    Reset();
    Feed({stream.substr(0, n)});
    if (n < frame.size()) {
      EXPECT_TRUE(log_->packets.empty()) << n;
    } else {
      ASSERT_EQ(1u, log_->packets.size()) << n;
      EXPECT_EQ("hello", log_->packets[0]);
      EXPECT_EQ(fake_->remote, log_->senders[0]);
    }
  }
}

TEST_F(AsyncTCPSocketFramingTest, ReadsSplitAndJoinFrames) {
  const std::string a = Frame("first"), b = Frame(""), c = Frame(Payload(300));
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> packets;
  } cases[] = {
      {{a + b}, {"first", ""}},
      {{c.substr(0, 1), c.substr(1, 100), c.substr(101)}, {Payload(300)}},
      {{a.substr(0, 1), a.substr(1) + c.substr(0, 5), c.substr(5) + b},
       {"first", Payload(300), ""}},
  };
  for (const Case& cs : cases) {
    Reset();
    Feed(cs.chunks);
    EXPECT_EQ(cs.packets, log_->packets);
  }
}

TEST_F(AsyncTCPSocketFramingTest, SendFramesAndRefusesOversize) {
  EXPECT_EQ(0, socket_->Send("", 0));
  EXPECT_EQ(std::string("\x00\x00", 2), fake_->sent);
  fake_->sent.clear();
  std::string big = Payload(65535);
  EXPECT_EQ(65535, socket_->Send(big.data(), big.size()));
  EXPECT_EQ("\xff\xff", fake_->sent.substr(0, 2));
  EXPECT_EQ(big, fake_->sent.substr(2));
  fake_->sent.clear();
  std::string over = Payload(65536);
  EXPECT_EQ(-1, socket_->Send(over.data(), over.size()));
  EXPECT_EQ(EMSGSIZE, socket_->GetError());
  EXPECT_TRUE(fake_->sent.empty());
}

TEST_F(AsyncTCPSocketFramingTest, QueuedPacketBlocksTheNextUntilItIsOut) {
  fake_->send_limit = 10;
  std::string p1 = Payload(100), p2 = Payload(50);
  EXPECT_EQ(100, socket_->Send(p1.data(), p1.size()));
  EXPECT_EQ(10u, fake_->sent.size());
  // Not taken: nothing of it may go out, and the caller must know.
  EXPECT_EQ(-1, socket_->Send(p2.data(), p2.size()));
  EXPECT_EQ(EWOULDBLOCK, socket_->GetError());
  fake_->send_limit = 1000;
  fake_->SignalWriteEvent(fake_);
  EXPECT_EQ(Frame(p1), fake_->sent);
  EXPECT_EQ(50, socket_->Send(p2.data(), p2.size()));
  EXPECT_EQ(Frame(p1) + Frame(p2), fake_->sent);
}

// A caller whose packet was refused learns when to send again: once the
// queued packet is wholly out, not while part of it still waits.
TEST_F(AsyncTCPSocketFramingTest, RefusedSenderHearsWhenTheQueueIsOut) {
  fake_->send_limit = 10;
  std::string p1 = Payload(100), p2 = Payload(50);
  EXPECT_EQ(100, socket_->Send(p1.data(), p1.size()));
  EXPECT_EQ(-1, socket_->Send(p2.data(), p2.size()));
  EXPECT_EQ(EWOULDBLOCK, socket_->GetError());
  fake_->send_limit = 20;
  fake_->SignalWriteEvent(fake_);
  EXPECT_EQ(30u, fake_->sent.size());
  EXPECT_EQ(0, log_->ready_to_send);
  fake_->send_limit = 1000;
  fake_->SignalWriteEvent(fake_);
  EXPECT_EQ(Frame(p1), fake_->sent);
  EXPECT_EQ(1, log_->ready_to_send);
  EXPECT_EQ(50, socket_->Send(p2.data(), p2.size()));
  EXPECT_EQ(Frame(p1) + Frame(p2), fake_->sent);
}

TEST_F(AsyncTCPSocketFramingTest, BlockedSocketKeepsThePacketAndBrokenOneFails) {
  fake_->send_limit = 0;  // would block
  EXPECT_EQ(3, socket_->Send("abc", 3));
  fake_->send_limit = 100;
  fake_->SignalWriteEvent(fake_);
  EXPECT_EQ(Frame("abc"), fake_->sent);

  fake_->send_error = EPIPE;
  EXPECT_EQ(-1, socket_->Send("def", 3));
  EXPECT_EQ(EPIPE, socket_->GetError());
  fake_->send_error = 0;
  EXPECT_EQ(3, socket_->Send("ghi", 3));  // the failed one is not queued
  EXPECT_EQ(Frame("abc") + Frame("ghi"), fake_->sent);
}

TEST_F(AsyncTCPSocketFramingTest, SendToOnlyToThePeer) {
  EXPECT_EQ(1, socket_->SendTo("x", 1, fake_->remote));
  EXPECT_EQ(Frame("x"), fake_->sent);
  EXPECT_EQ(-1, socket_->SendTo("y", 1, SocketAddress(0x0a000001, 4001)));
  EXPECT_EQ(ENOTCONN, socket_->GetError());
}

TEST_F(AsyncTCPSocketFramingTest, ReceiveErrorIsReportedOnceAsClose) {
  fake_->QueueError(ECONNRESET);
  fake_->SignalReadEvent(fake_);
  fake_->SignalCloseEvent(fake_, ECONNRESET);
  EXPECT_EQ((std::vector<int>{ECONNRESET}), log_->closes);
  // Would-block is no error.
  Reset();
  fake_->SignalReadEvent(fake_);
  EXPECT_TRUE(log_->closes.empty());
}

// Against socat on loopback.
class AsyncTCPSocketPeerTest : public ::testing::Test {
 protected:
  bool RunUntil(const std::function<bool()>& done) {
    return talk_base::RunUntil(&ss_, done);
  }
  // Starts socat on a free port with this right-hand address and connects
  // a packet socket to it; connect_started_at_ is stamped just before the
  // connect, since a peer may close before the connect event is seen.
  void ConnectToPeer(const std::string& right) {
    int port = net_test::StartSocat(&peer_, right);
    ASSERT_NE(0, port);
    peer_address_ = SocketAddress(0x7f000001, port);
    socket_ = std::make_unique<AsyncTCPSocket>(ss_.CreateAsyncSocket(SOCK_STREAM));
    log_.Watch(socket_.get());
    connect_started_at_ = Time64();
    socket_->Connect(peer_address_);
    ASSERT_TRUE(RunUntil([&] { return log_.connects == 1; }));
  }
  uint64_t connect_started_at_ = 0;
  PhysicalSocketServer ss_;
  net_test::Peer peer_;
  SocketAddress peer_address_;
  std::unique_ptr<AsyncTCPSocket> socket_;
  PacketLog log_;
};

TEST_F(AsyncTCPSocketPeerTest, FramesRoundTripThroughAnEchoPeer) {
  ConnectToPeer("PIPE");

  std::string over = Payload(65536);
  EXPECT_EQ(-1, socket_->Send(over.data(), over.size()));
  EXPECT_EQ(EMSGSIZE, socket_->GetError());

  const size_t sizes[] = {0, 1, 1400, 65535, 1, 0};
  for (size_t size : sizes) {
    std::string p = Payload(size);
    // A packet that is not taken must be sent again once the last is out.
    ASSERT_TRUE(RunUntil([&] {
      return socket_->Send(p.data(), p.size()) == static_cast<int>(size);
    }));
  }
  ASSERT_TRUE(RunUntil([&] { return log_.packets.size() == 6; }));
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Payload(sizes[i]), log_.packets[i]) << i;
    EXPECT_EQ(peer_address_, log_.senders[i]);
  }
  EXPECT_TRUE(log_.closes.empty());
}

// A peer that closes at once may be seen closing while the connect is still
// being waited for: the window is measured from the connect, signed.
TEST_F(AsyncTCPSocketPeerTest, PeerCloseIsOneCloseEventWithinASecond) {
  ConnectToPeer("EXEC:true");
  ASSERT_TRUE(RunUntil([&] { return !log_.closes.empty(); }));
  RunFor(&ss_, 300);  // no second close event follows
  EXPECT_EQ((std::vector<int>{0}), log_.closes);
  const int64_t close_after_ms =
      static_cast<int64_t>(log_.first_close_at) - static_cast<int64_t>(connect_started_at_);
  EXPECT_GE(close_after_ms, 0);
  EXPECT_LT(close_after_ms, 1000);
}

// Against a loopback peer that reads nothing until the sender is refused:
// the sender fills the connection, is refused, hears SignalReadyToSend once
// the peer has drained it, and every frame arrives whole.
TEST(AsyncTCPSocketFlowTest, RefusedSenderResumesOnReadyToSend) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int small = 4096;  // a small window fills after a few frames
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(listener, 1));
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  PhysicalSocketServer ss;
  PacketLog log;
  AsyncTCPSocket sender(ss.CreateAsyncSocket(SOCK_STREAM));
  log.Watch(&sender);
  sender.Connect(SocketAddress(0x7f000001, ntohs(addr.sin_port)));
  ASSERT_TRUE(RunUntil(&ss, [&] { return log.connects == 1; }));
  int peer = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer, 0);
  fcntl(peer, F_SETFL, O_NONBLOCK);

  std::string expected;
  int sent = 0;
  for (; sent < 10000; ++sent) {
    std::string p = Payload(60000 + sent);
    if (sender.Send(p.data(), p.size()) < 0) break;
    expected += Frame(p);
  }
  ASSERT_EQ(EWOULDBLOCK, sender.GetError());
  ASSERT_LT(sent, 10000);

  std::string received;
  auto drain = [&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer, buf, sizeof(buf), 0)) > 0) received.append(buf, n);
  };
  ASSERT_TRUE(RunUntil(&ss, [&] {
    drain();
    return log.ready_to_send > 0;
  }));
  std::string last = Payload(7);
  ASSERT_EQ(7, sender.Send(last.data(), last.size()));
  expected += Frame(last);
  EXPECT_TRUE(RunUntil(&ss, [&] {
    drain();
    return received.size() >= expected.size();
  }));
  EXPECT_TRUE(received == expected);
  close(peer);
}

}  // namespace
}  // namespace talk_base
