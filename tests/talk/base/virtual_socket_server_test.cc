/*
 * Tests VirtualSocketServer, a simulated network with settable delay, jitter, loss and send
 * buffer. Receiver records what a socket gets, together with who sent it and when. UdpPair and
 * StreamPair build two connected ends, and RunVirtual pumps the server until a condition holds. A
 * server built with true runs on a virtual clock, so Time64 jumps straight to the next event and
 * the tests can compare exact arrival times. The cases cover datagram delay and addresses, bind
 * rules, seeded loss, stream order and close, a refused connect, a full send buffer, thread timers
 * driven by virtual time, and delivery in real time.
 */
#include "talk/base/virtual_socket_server.h"

#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "talk/base/async_tcp_socket.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace talk_base {
namespace {

const uint32_t kHostA = 0x0A000001;  // 10.0.0.1
// 10.0.0.2.
const uint32_t kHostB = 0x0A000002;

// Packets and events as the receiving side sees them, with their
// (virtual) arrival times.
class Receiver : public sigslot::has_slots {
 public:
  void OnPacket(const char* data, size_t len, const SocketAddress& from,
                AsyncPacketSocket*) {
    packets.emplace_back(data, len);
    senders.push_back(from);
    // On a virtual-time server this is the virtual arrival time.
    times.push_back(Time64());
  }
  void OnConnect(AsyncTCPSocket*) { ++connects; }
  // err is 0 for an orderly close; a refused connect gives ECONNREFUSED.
  void OnClose(AsyncTCPSocket*, int err) { closes.push_back(err); }

  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  std::vector<uint64_t> times;
  int connects = 0;
  std::vector<int> closes;
};

AsyncUDPSocket* UdpAt(VirtualSocketServer* ss, const SocketAddress& addr) {
  AsyncUDPSocket* socket = new AsyncUDPSocket(ss->CreateAsyncSocket(SOCK_DGRAM));
  // EXPECT and not ASSERT, since this helper returns a value; the socket is returned even if Bind
  // fails.
  EXPECT_EQ(0, socket->Bind(addr));
  return socket;
}

// A sender at a and a receiver at b, whose packets rb records.
struct UdpPair {
  UdpPair(VirtualSocketServer* ss, const SocketAddress& from,
          const SocketAddress& to)
      : a(UdpAt(ss, from)), b(UdpAt(ss, to)) {
    b->SignalReadPacket.connect(&rb, &Receiver::OnPacket);
  }
  std::unique_ptr<AsyncUDPSocket> a;
  std::unique_ptr<AsyncUDPSocket> b;
  Receiver rb;
};

// Waits in virtual time until done() holds or limit_ms of virtual time
// have passed.
template <class Done>
bool RunVirtual(VirtualSocketServer* ss, Done done, int limit_ms = 60000) {
  // The limit is counted on the same clock Wait advances. For example, starting at 1000 with the
  // default 60000, the wait gives up at 61000.
  uint64_t end = Time64() + limit_ms;
  while (!done()) {
    if (Time64() >= end) return false;
    // Waits at most until the limit, so a virtual clock never runs past it.
    ss->Wait(static_cast<int>(end - Time64()), true);
  }
  return true;
}

TEST(VirtualSocketServerTest, DatagramsArriveAfterTheDelayFromTheSender) {
  // Virtual time: the 40 ms delay costs no wall time.
  VirtualSocketServer ss(true);
  ss.SetDelay(40);
  UdpPair pair(&ss, SocketAddress(kHostA, 5000), SocketAddress(kHostB, 0));
  AsyncUDPSocket* a = pair.a.get();
  AsyncUDPSocket* b = pair.b.get();
  Receiver& rb = pair.rb;
  EXPECT_EQ(kHostB, b->GetLocalAddress().ip());
  // Binding port 0 gave an ephemeral port of 49152 or above.
  EXPECT_GE(b->GetLocalAddress().port(), 49152);

  uint64_t start = Time64();
  EXPECT_EQ(5, a->SendTo("hello", 5, b->GetLocalAddress()));
  // Sending to a port with no socket still reports all bytes sent; the datagram is dropped.
  EXPECT_EQ(3, a->SendTo("abc", 3, SocketAddress(kHostB, 9)));  // nobody there
  ASSERT_TRUE(RunVirtual(&ss, [&] { return rb.packets.size() == 1; }));
  EXPECT_EQ("hello", rb.packets[0]);
  EXPECT_EQ(SocketAddress(kHostA, 5000), rb.senders[0]);
  // Arrival is exactly the set delay after the send.
  EXPECT_EQ(start + 40, rb.times[0]);
  // The other datagram went nowhere, and nothing more comes.
  ss.Wait(1000, true);
  EXPECT_EQ(1u, rb.packets.size());
}

TEST(VirtualSocketServerTest, BindRulesAndTheHostAddress) {
  VirtualSocketServer ss(true);
  ss.SetHostIP(kHostB);
  std::unique_ptr<AsyncSocket> any(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> same(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> stream(ss.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, any->Bind(SocketAddress(0u, 7000)));
  // The any address holds the port on every address; the stream side is
  // separate.
  EXPECT_EQ(-1, same->Bind(SocketAddress(kHostA, 7000)));
  // The any address already holds 7000 for datagrams, so a specific address on that port is
  // refused.
  EXPECT_EQ(EADDRINUSE, same->GetError());
  // Stream sockets have their own ports, so 7000 is free for them.
  EXPECT_EQ(0, stream->Bind(SocketAddress(kHostA, 7000)));
  // A second Bind on a bound socket fails with EINVAL.
  EXPECT_EQ(-1, stream->Bind(SocketAddress(kHostA, 7001)));
  EXPECT_EQ(EINVAL, stream->GetError());

  std::unique_ptr<AsyncUDPSocket> peer(UdpAt(&ss, SocketAddress(kHostA, 0)));
  Receiver rp;
  peer->SignalReadPacket.connect(&rp, &Receiver::OnPacket);
  ASSERT_EQ(1, any->SendTo("x", 1, peer->GetLocalAddress()));
  ASSERT_TRUE(RunVirtual(&ss, [&] { return !rp.packets.empty(); }));
  // A datagram sent from the any address shows the host address set above as its source.
  EXPECT_EQ(SocketAddress(kHostB, 7000), rp.senders[0]);
}

// Two runs with one seed lose the same datagrams; the share lost is near
// the rate.
TEST(VirtualSocketServerTest, SeededLossIsRepeatable) {
  auto run = [](uint32_t seed) {
    // The seed fixes the loss pattern: 7 twice gives the same losses, and 8 gives different ones.
    VirtualSocketServer ss(true, seed);
    ss.SetLoss(0.3);
    // Delay varies between 5 and 10 ms.
    ss.SetDelay(5, 10);
    UdpPair pair(&ss, SocketAddress(kHostA, 0), SocketAddress(kHostB, 0));
    AsyncUDPSocket* a = pair.a.get();
    AsyncUDPSocket* b = pair.b.get();
    Receiver& rb = pair.rb;
    for (int i = 0; i < 1000; ++i) {
      std::string payload = std::to_string(i);
      a->SendTo(payload.data(), payload.size(), b->GetLocalAddress());
    }
    ss.Wait(100, true);
    // The condition never holds, so this runs 100 ms of virtual time, well past the 10 ms maximum
    // delay.
    RunVirtual(&ss, [] { return false; }, 100);
    EXPECT_EQ(1000u, ss.datagrams_sent());
    // Every datagram not counted as lost arrived.
    EXPECT_EQ(1000u - ss.datagrams_lost(), rb.packets.size());
    return rb.packets;
  };
  std::vector<std::string> first = run(7);
  std::vector<std::string> second = run(7);
  std::vector<std::string> other = run(8);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  // A 0.3 loss rate leaves about 700 of 1000; 630 to 770 is the accepted range.
  EXPECT_GT(first.size(), 630u);
  EXPECT_LT(first.size(), 770u);
}

class StreamPair : public sigslot::has_slots {
 public:
  explicit StreamPair(VirtualSocketServer* ss) : ss_(ss) {
    listener_.reset(ss->CreateAsyncSocket(SOCK_STREAM));
    EXPECT_EQ(0, listener_->Bind(SocketAddress(kHostB, 443)));
    EXPECT_EQ(0, listener_->Listen(5));
    // A read event on the listener means a connection is waiting to be accepted.
    listener_->SignalReadEvent.connect(this, &StreamPair::OnAccept);
  }
  void OnAccept(AsyncSocket* listener) {
    SocketAddress remote;
    Socket* s = listener->Accept(&remote);
    ASSERT_NE(nullptr, s);
    accepted_remote = remote;
    server.reset(new AsyncTCPSocket(static_cast<AsyncSocket*>(s)));
    server->SignalReadPacket.connect(&server_rx, &Receiver::OnPacket);
    server->SignalClose.connect(&server_rx, &Receiver::OnClose);
  }
  AsyncTCPSocket* Connect() {
    client.reset(new AsyncTCPSocket(ss_->CreateAsyncSocket(SOCK_STREAM)));
    client->SignalConnect.connect(&client_rx, &Receiver::OnConnect);
    client->SignalClose.connect(&client_rx, &Receiver::OnClose);
    client->SignalReadPacket.connect(&client_rx, &Receiver::OnPacket);
    EXPECT_EQ(0, client->Bind(SocketAddress(kHostA, 0)));
    // A connect is never complete at once: -1 with EINPROGRESS, and SignalConnect follows later.
    EXPECT_EQ(-1, client->Connect(SocketAddress(kHostB, 443)));
    EXPECT_EQ(EINPROGRESS, client->GetError());
    return client.get();
  }

  VirtualSocketServer* ss_;
  std::unique_ptr<AsyncSocket> listener_;
  std::unique_ptr<AsyncTCPSocket> client;
  std::unique_ptr<AsyncTCPSocket> server;
  SocketAddress accepted_remote;
  Receiver client_rx;
  Receiver server_rx;
};

TEST(VirtualSocketServerTest, StreamConnectsCarriesFramesInOrderAndCloses) {
  VirtualSocketServer ss(true);
  ss.SetDelay(10, 30);  // jitter must not reorder a stream
  StreamPair pair(&ss);
  uint64_t start = Time64();
  AsyncTCPSocket* client = pair.Connect();
  // Sent while still connecting: queued and sent once connected.
  EXPECT_EQ(5, client->Send("first", 5));
  ASSERT_TRUE(RunVirtual(&ss, [&] { return pair.client_rx.connects == 1; }));
  // Connecting takes a round trip, with at least 10 ms each way.
  EXPECT_GE(Time64() - start, 20u);  // one round trip at least
  // The server sees the client's own bound address as the remote.
  EXPECT_EQ(client->GetLocalAddress(), pair.accepted_remote);

  for (int i = 0; i < 50; ++i) {
    std::string payload = "packet " + std::to_string(i);
    // One frame at a time: wait until the previous one has left.
    while (client->Send(payload.data(), payload.size()) < 0) {
      ASSERT_EQ(EWOULDBLOCK, client->GetError());
      ss.Wait(1, true);
    }
  }
  // 51 is "first" plus the 50 numbered frames.
  ASSERT_TRUE(RunVirtual(&ss, [&] { return pair.server_rx.packets.size() == 51; }));
  EXPECT_EQ("first", pair.server_rx.packets[0]);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ("packet " + std::to_string(i), pair.server_rx.packets[i + 1]);

  pair.server->Send("bye", 3);
  // Destroying the server ends the connection. The client still gets "bye" first, then a close
  // with error 0.
  pair.server.reset();
  ASSERT_TRUE(RunVirtual(&ss, [&] { return !pair.client_rx.closes.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"bye"}, pair.client_rx.packets);
  EXPECT_EQ(0, pair.client_rx.closes[0]);
}

TEST(VirtualSocketServerTest, ConnectWithoutListenerIsRefused) {
  VirtualSocketServer ss(true);
  ss.SetDelay(15);
  std::unique_ptr<AsyncTCPSocket> client(
      new AsyncTCPSocket(ss.CreateAsyncSocket(SOCK_STREAM)));
  Receiver rx;
  client->SignalClose.connect(&rx, &Receiver::OnClose);
  uint64_t start = Time64();
  client->Connect(SocketAddress(kHostB, 80));
  ASSERT_TRUE(RunVirtual(&ss, [&] { return !rx.closes.empty(); }));
  EXPECT_EQ(ECONNREFUSED, rx.closes[0]);
  // 30 is twice the 15 ms delay: the connect goes out and the refusal comes back.
  EXPECT_EQ(start + 30, Time64());
}

// A sender that outruns the send buffer is held back and resumes on the
// write event; nothing is lost.
TEST(VirtualSocketServerTest, FullSendBufferBlocksUntilDrained) {
  VirtualSocketServer ss(true);
  ss.SetDelay(20);
  // The send buffer holds 1000 bytes, so a 5000-byte write is split up.
  ss.SetSendBuffer(1000);
  std::unique_ptr<AsyncSocket> listener(ss.CreateAsyncSocket(SOCK_STREAM));
  listener->Bind(SocketAddress(kHostB, 80));
  listener->Listen(1);
  std::unique_ptr<AsyncSocket> client(ss.CreateAsyncSocket(SOCK_STREAM));
  client->Connect(SocketAddress(kHostB, 80));
  std::unique_ptr<Socket> accepted;
  ASSERT_TRUE(RunVirtual(&ss, [&] {
    if (!accepted) accepted.reset(listener->Accept(nullptr));
    return accepted && client->GetState() == Socket::CS_CONNECTED;
  }));

  std::string data(5000, 'x');
  // The bytes follow a pattern, so a lost or reordered byte shows in the final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  EXPECT_EQ(1000, client->Send(data.data(), data.size()));
  // The buffer is full, so the rest is refused until it drains.
  EXPECT_EQ(-1, client->Send(data.data() + 1000, 4000));
  EXPECT_EQ(EWOULDBLOCK, client->GetError());

  size_t sent = 1000;
  int writes = 0;
  struct Writer : sigslot::has_slots {
    std::function<void()> fn;
    void OnWrite(AsyncSocket*) { fn(); }
  } writer;
  // On each write event, sends as much as the buffer takes until it stops accepting or all is
  // sent.
  writer.fn = [&] {
    ++writes;
    int n;
    while (sent < data.size() &&
           (n = client->Send(data.data() + sent, data.size() - sent)) > 0)
      sent += n;
  };
  client->SignalWriteEvent.connect(&writer, &Writer::OnWrite);
  std::string got;
  ASSERT_TRUE(RunVirtual(&ss, [&] {
    char buf[700];
    int n;
    while ((n = accepted->Recv(buf, sizeof(buf))) > 0) got.append(buf, n);
    return got.size() == data.size();
  }));
  EXPECT_EQ(data, got);
  // The 4000 remaining bytes, at 1000 per drain, need at least 4 write events.
  EXPECT_GE(writes, 4);
}

// Delayed messages of a thread on a virtual-time server run at their exact
// times without the wall clock passing them.
TEST(VirtualSocketServerTest, VirtualTimeDrivesThreadTimers) {
  VirtualSocketServer ss(true);
  // The thread waits through the virtual server, so its timers run on virtual time.
  AutoThread thread(&ss);
  struct Handler : MessageHandler {
    std::vector<uint64_t> times;
    void OnMessage(Message*) override { times.push_back(Time64()); }
  } handler;
  auto wall = std::chrono::steady_clock::now();
  uint64_t start = Time64();
  // Posted out of order, they run in time order: 250 first, then 60000.
  thread.PostDelayed(60000, &handler);
  thread.PostDelayed(250, &handler);
  // Processing for 61000 ms of virtual time leaves the clock at exactly start + 61000.
  thread.ProcessMessages(61000);
  ASSERT_EQ(2u, handler.times.size());
  EXPECT_EQ(start + 250, handler.times[0]);
  EXPECT_EQ(start + 60000, handler.times[1]);
  EXPECT_EQ(start + 61000, Time64());
  // The 61 virtual seconds take far less wall time.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(30));
}

// In real time the delay is waited for, and a send from another thread
// reaches a reader waiting without a limit.
TEST(VirtualSocketServerTest, ThreadedRealTimeDelivery) {
  // Real time: the 30 ms delay is actually waited for.
  VirtualSocketServer ss(false);
  ss.SetDelay(30);
  UdpPair pair(&ss, SocketAddress(kHostA, 0), SocketAddress(kHostB, 0));
  AsyncUDPSocket* a = pair.a.get();
  Receiver& rb = pair.rb;
  SocketAddress to = pair.b->GetLocalAddress();
  uint64_t start = Time64();
  std::thread sender([&] { a->SendTo("late", 4, to); });
  while (rb.packets.empty()) ss.Wait(-1, true);
  sender.join();
  EXPECT_EQ("late", rb.packets[0]);
  // The packet arrives no sooner than the 30 ms delay.
  EXPECT_GE(rb.times[0] - start, 30u);
}

}  // namespace
}  // namespace talk_base
