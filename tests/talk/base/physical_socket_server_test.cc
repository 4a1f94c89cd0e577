/*
 * Tests PhysicalSocketServer against real sockets on loopback: how Wait ends and wakes up, how
 * connects, refused connects and orderly closes are reported, when read events repeat, what
 * unconnected and closed sockets answer, and deleting one socket from another socket's handler.
 * EventLog connects to the five signals of each watched socket and appends one name per event, so
 * a test can compare the exact order and count of events. The fixture runs the server's loop
 * through RunUntil and RunFor. Its Connect helper builds a listener, a client and the accepted
 * end, and keeps the listener in listener_ for the rest of the test.
 */
#include "talk/base/physical_socket_server.h"

#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "talk/base/async_socket.h"
#include "talk/base/time_utils.h"
#include "tests/talk/base/run_loop.h"

namespace talk_base {
namespace {

// Port 0 lets each Bind pick a free port, which the tests then read back with GetLocalAddress.
const SocketAddress kLoopback(0x7f000001, 0);

// Records the events of the sockets it listens to, in order.
class EventLog : public sigslot::has_slots {
 public:
  // Connects all five signals to this log. Sigslot receivers are disconnected when they are
  // destroyed, so a socket may outlive the log.
  void Watch(AsyncSocket* s) {
    s->SignalReadEvent.connect(this, &EventLog::OnRead);
    s->SignalWriteEvent.connect(this, &EventLog::OnWrite);
    s->SignalConnectEvent.connect(this, &EventLog::OnConnect);
    s->SignalCloseEvent.connect(this, &EventLog::OnClose);
    s->SignalErrorEvent.connect(this, &EventLog::OnError);
  }
  int Count(const std::string& name) const {
    int n = 0;
    // Each comparison adds as 0 or 1, so this counts exact matches of the name.
    for (const std::string& e : events) n += e == name;
    return n;
  }
  // The hook runs after "read" is logged, so a handler already sees its own event in the log. An
  // empty function is skipped.
  void OnRead(AsyncSocket*) { events.push_back("read"); if (on_read) on_read(); }
  void OnWrite(AsyncSocket*) { events.push_back("write"); }
  void OnConnect(AsyncSocket*) { events.push_back("connect"); }
  // close_errors gets one entry per close event, in the same order, so the two vectors line up.
  void OnClose(AsyncSocket*, int err) {
    events.push_back("close");
    close_errors.push_back(err);
  }
  // The error code is not kept; only the event name is logged.
  void OnError(AsyncSocket*, int err) { events.push_back("error"); }

  std::vector<std::string> events;
  std::vector<int> close_errors;
  std::function<void()> on_read;
};

class PhysicalSocketServerTest : public ::testing::Test {
 protected:
  // Returns false if done() still fails after ms; the 10000 ms default only guards against a hang.
  bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    return talk_base::RunUntil(&ss_, done, ms);
  }
  void RunFor(int ms) { talk_base::RunFor(&ss_, ms); }

  // A listener, a client connected to it and the accepted end.
  void Connect(std::unique_ptr<AsyncSocket>* client,
               std::unique_ptr<AsyncSocket>* accepted) {
    // Kept in the fixture rather than locally, so the listener stays open while the test uses the
    // connection.
    listener_.reset(ss_.CreateAsyncSocket(SOCK_STREAM));
    ASSERT_EQ(0, listener_->Bind(kLoopback));
    ASSERT_EQ(0, listener_->Listen(5));
    client->reset(ss_.CreateAsyncSocket(SOCK_STREAM));
    // Only the client is watched, so the "connect" count below is the client's own connect event.
    log_.Watch(client->get());
    (*client)->Connect(listener_->GetLocalAddress());
    ASSERT_TRUE(RunUntil([&] { return log_.Count("connect") == 1; }));
    SocketAddress from;
    // Accept fills from with the peer's address, which must be the client's local address.
    accepted->reset(static_cast<AsyncSocket*>(listener_->Accept(&from)));
    ASSERT_TRUE(*accepted);
    EXPECT_EQ((*client)->GetLocalAddress(), from);
  }

  PhysicalSocketServer ss_;
  std::unique_ptr<AsyncSocket> listener_;
  EventLog log_;
};

TEST_F(PhysicalSocketServerTest, ThreadedWakeUpEndsAnEndlessWait) {
  uint64_t start = Time64();
  // A zero time-out with socket processing returns at once; the 1000 ms bound is loose only for
  // slow runs.
  EXPECT_TRUE(ss_.Wait(0, true));
  EXPECT_LT(Time64() - start, 1000u);  // a zero wait must not block; loose for loaded sanitizer runs

  std::atomic<bool> woken{false};
  // woken is set before WakeUp, so if the endless Wait below returns and sees it true, the return
  // came after the wake-up and not before.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    woken = true;
    ss_.WakeUp();
  });
  EXPECT_TRUE(ss_.Wait(-1, true));
  EXPECT_TRUE(woken);  // it did not return before the wake-up
  waker.join();

  // Several wake-ups before a wait leave one byte, which one pass takes.
  for (int i = 0; i < 5; ++i) ss_.WakeUp();
  // This pass takes the pending wake-up. If the five calls had left more than one, the 30 ms wait
  // below would return early and fail the 25 ms lower bound.
  EXPECT_TRUE(ss_.Wait(-1, true));
  start = Time64();
  EXPECT_TRUE(ss_.Wait(30, true));
  EXPECT_GE(Time64() - start, 25u);
}

TEST_F(PhysicalSocketServerTest, ThreadedWaitWithoutIoIgnoresSockets) {
  // The socket sends to its own address, so it has both a datagram to read and room to write.
  std::unique_ptr<AsyncSocket> udp(ss_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, udp->Bind(kLoopback));
  log_.Watch(udp.get());
  udp->SendTo("x", 1, udp->GetLocalAddress());  // readable and writable now
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    woken = true;
    ss_.WakeUp();
  });
  // With socket processing off, only the wake-up ends the wait, and no socket event is delivered.
  EXPECT_TRUE(ss_.Wait(-1, false));
  EXPECT_TRUE(woken);
  waker.join();
  EXPECT_TRUE(log_.events.empty());
  // With socket processing both show up, the datagram socket being
  // writable from the start.
  RunUntil([&] { return log_.events.size() >= 2; });
  EXPECT_EQ(1, log_.Count("read"));
  EXPECT_EQ(1, log_.Count("write"));
}

TEST_F(PhysicalSocketServerTest, ConnectReportsConnectNotWrite) {
  std::unique_ptr<AsyncSocket> client, accepted;
  listener_.reset(ss_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, listener_->Bind(kLoopback));
  ASSERT_EQ(0, listener_->Listen(5));
  // A socket that is listening reports CS_CONNECTING, not CS_CONNECTED.
  EXPECT_EQ(Socket::CS_CONNECTING, listener_->GetState());
  client.reset(ss_.CreateAsyncSocket(SOCK_STREAM));
  log_.Watch(client.get());
  EXPECT_EQ(Socket::CS_CLOSED, client->GetState());
  int rc = client->Connect(listener_->GetLocalAddress());
  // On loopback the connect may finish at once (rc 0) or still be under way; in the second case
  // the state and error must show it is pending.
  if (rc < 0) {
    EXPECT_EQ(EINPROGRESS, client->GetError());
    EXPECT_EQ(Socket::CS_CONNECTING, client->GetState());
  }
  ASSERT_TRUE(RunUntil([&] { return !log_.events.empty(); }));
  // The first event must be "connect": reporting a writable socket as "write" here would fail.
  EXPECT_EQ("connect", log_.events[0]);
  EXPECT_EQ(Socket::CS_CONNECTED, client->GetState());
  EXPECT_EQ(listener_->GetLocalAddress(), client->GetRemoteAddress());
}

// probe holds the port without listening, so any connect to it is refused.
TEST_F(PhysicalSocketServerTest, FailedConnectIsOneCloseEventWithTheError) {
  // Bound and never listening, for the whole test: nobody else takes the
  // port meanwhile.
  std::unique_ptr<AsyncSocket> probe(ss_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, probe->Bind(kLoopback));
  const int port = probe->GetLocalAddress().port();
  std::unique_ptr<AsyncSocket> client(ss_.CreateAsyncSocket(SOCK_STREAM));
  log_.Watch(client.get());
  int rc = client->Connect(SocketAddress(0x7f000001, port));
  // Either the refusal arrives later as an event, or Connect reports ECONNREFUSED at once; both
  // paths are accepted.
  if (rc == 0 || client->GetError() == EINPROGRESS) {
    ASSERT_TRUE(RunUntil([&] { return !log_.events.empty(); }));
    // Keeps the loop running so that a second close, or a late write or connect, would show up in
    // the log.
    RunFor(100);
    EXPECT_EQ((std::vector<std::string>{"close"}), log_.events);
    EXPECT_EQ((std::vector<int>{ECONNREFUSED}), log_.close_errors);
    EXPECT_NE(Socket::CS_CONNECTED, client->GetState());
  } else {
    EXPECT_EQ(ECONNREFUSED, client->GetError());
  }
}

// A socket bound to a port and connected to that same port reaches itself on
// loopback (a simultaneous open) and no server: its connect is refused, as
// one close event on an asynchronous socket and at once on a plain one.
TEST_F(PhysicalSocketServerTest, AConnectionToItselfIsRefused) {
  std::unique_ptr<AsyncSocket> client(ss_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, client->Bind(kLoopback));
  log_.Watch(client.get());
  // Same two outcomes as a refused connect: a single close event later, or ECONNREFUSED at once.
  if (client->Connect(client->GetLocalAddress()) == 0 || client->GetError() == EINPROGRESS) {
    ASSERT_TRUE(RunUntil([&] { return !log_.events.empty(); }));
    RunFor(100);
    EXPECT_EQ((std::vector<std::string>{"close"}), log_.events);
    EXPECT_EQ((std::vector<int>{ECONNREFUSED}), log_.close_errors);
  } else {
    EXPECT_EQ(ECONNREFUSED, client->GetError());
  }
  EXPECT_NE(Socket::CS_CONNECTED, client->GetState());

  // CreateSocket gives a plain socket, whose Connect returns its result right away instead of
  // through events.
  std::unique_ptr<Socket> plain(ss_.CreateSocket(SOCK_STREAM));
  ASSERT_EQ(0, plain->Bind(kLoopback));
  EXPECT_EQ(-1, plain->Connect(plain->GetLocalAddress()));
  EXPECT_EQ(ECONNREFUSED, plain->GetError());
  EXPECT_NE(Socket::CS_CONNECTED, plain->GetState());
}

TEST_F(PhysicalSocketServerTest, OrderlyCloseAfterDataIsOneCloseEvent) {
  std::unique_ptr<AsyncSocket> client, accepted;
  Connect(&client, &accepted);
  std::string got;
  // Drains the socket on each read event until Recv returns 0 (end of stream) or -1 (nothing left
  // for now).
  log_.on_read = [&] {
    char buf[16];
    int n;
    while ((n = client->Recv(buf, sizeof(buf))) > 0) got.append(buf, n);
  };
  ASSERT_EQ(3, accepted->Send("abc", 3));
  // Destroying the accepted end closes the peer side, after its three bytes were sent.
  accepted.reset();  // the peer closes in order
  ASSERT_TRUE(RunUntil([&] { return log_.Count("close") > 0; }));
  RunFor(100);
  EXPECT_EQ("abc", got);
  EXPECT_EQ(1, log_.Count("close"));
  // Close error 0 marks the orderly close; a reset would carry a non-zero error.
  EXPECT_EQ((std::vector<int>{0}), log_.close_errors);
  EXPECT_EQ(0, log_.Count("error"));
  EXPECT_EQ(Socket::CS_CLOSED, client->GetState());
  char buf[4];
  EXPECT_EQ(0, client->Recv(buf, sizeof(buf)));  // end of stream, not EAGAIN
}

// A read event is not repeated while data waits unread; it comes again only after a Recv while
// data remains.
TEST_F(PhysicalSocketServerTest, ReadEventWaitsForRecv) {
  std::unique_ptr<AsyncSocket> client, accepted;
  Connect(&client, &accepted);
  ASSERT_EQ(2, accepted->Send("hi", 2));
  ASSERT_TRUE(RunUntil([&] { return log_.Count("read") == 1; }));
  // 50 ms with two unread bytes must bring no second read event.
  RunFor(50);
  EXPECT_EQ(1, log_.Count("read"));
  char buf[1];
  // Reads one of the two bytes, so one byte is still there and the socket must signal read again.
  EXPECT_EQ(1, client->Recv(buf, 1));  // one byte left: readable again
  ASSERT_TRUE(RunUntil([&] { return log_.Count("read") == 2; }));
}

TEST_F(PhysicalSocketServerTest, UnconnectedAndClosedSockets) {
  std::unique_ptr<AsyncSocket> udp(ss_.CreateAsyncSocket(SOCK_DGRAM));
  uint16_t mtu = 0;
  // An unconnected datagram socket fails with ENOTCONN, yet still writes 1492 into mtu.
  EXPECT_EQ(-1, udp->EstimateMTU(&mtu));
  EXPECT_EQ(ENOTCONN, udp->GetError());
  EXPECT_EQ(1492, mtu);
  // Closing a socket that never had a connection returns 0 and leaves it CS_CLOSED.
  EXPECT_EQ(0, udp->Close());
  EXPECT_EQ(Socket::CS_CLOSED, udp->GetState());
  EXPECT_EQ(0, udp->Close());  // no descriptor: nothing happens

  std::unique_ptr<AsyncSocket> client, accepted;
  Connect(&client, &accepted);
  // A connected stream socket gives a positive estimate.
  EXPECT_EQ(0, client->EstimateMTU(&mtu));
  EXPECT_GT(mtu, 0);
}

TEST_F(PhysicalSocketServerTest, HandlerMayDestroyAnotherSocketOfTheServer) {
  std::unique_ptr<AsyncSocket> a(ss_.CreateAsyncSocket(SOCK_DGRAM));
  // b is a raw pointer so that a's read handler can delete it in the middle of a pass.
  AsyncSocket* b = ss_.CreateAsyncSocket(SOCK_DGRAM);
  ASSERT_EQ(0, a->Bind(kLoopback));
  ASSERT_EQ(0, b->Bind(kLoopback));
  EventLog log_b;
  log_b.Watch(b);
  log_.Watch(a.get());
  log_.on_read = [&] {
    delete b;  // its events of this pass must not be delivered
    b = nullptr;
  };
  // Each socket sends to itself, so both are readable in the same pass.
  a->SendTo("1", 1, a->GetLocalAddress());
  b->SendTo("2", 1, b->GetLocalAddress());
  ASSERT_TRUE(RunUntil([&] { return b == nullptr; }));
  // Keeps serving the server after the deletion, so any later handling of b's freed socket would
  // show up.
  RunFor(30);
}

}  // namespace
}  // namespace talk_base
