// Socket streams, stream pools, the stream tap and the logging adapter.
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/logging_adapter.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_pool.h"
#include "talk/base/socket_stream.h"
#include "talk/base/stream.h"
#include "talk/base/stream_tap.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using net_test::Peer;
using net_test::PumpUntil;

SocketAddress Loopback(int port) { return SocketAddress(0x7f000001, port); }

TEST(StreamTapTest, CopiesWhatPassesUntilTheTapFails) {
  MemoryStream* tap = new MemoryStream();
  StreamTap stream(new MemoryStream("0123456789"), tap);
  char buffer[4];
  size_t read;
  int reads = 0;
  while (stream.Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS)
    ++reads;
  EXPECT_EQ(3, reads);
  int error = 5;
  EXPECT_EQ(SR_SUCCESS, stream.GetTapResult(&error));
  EXPECT_EQ(0, error);
  size_t size = 0;
  tap->GetSize(&size);
  EXPECT_EQ(10u, size);
  EXPECT_EQ("0123456789", std::string(tap->GetBuffer(), size));

  // A tap that refuses stops copying for good; the traffic goes on.
  const std::string fixed;
  StreamTap refused(new MemoryStream("abcdef"), new StringStream(fixed));
  EXPECT_EQ(SR_SUCCESS, refused.Read(buffer, 3, &read, nullptr));
  EXPECT_EQ(SR_ERROR, refused.GetTapResult(&error));
  EXPECT_EQ(-1, error);
  EXPECT_EQ(SR_SUCCESS, refused.Read(buffer, 3, &read, nullptr));
  EXPECT_EQ(3u, read);
}

TEST(LoggingAdapterTest, LogsEventsWithItsLabel) {
  net_test::LogCapture log(LS_INFO);
  MemoryStream* inner = new MemoryStream();
  LoggingAdapter adapter(inner, LS_INFO, "pool", false);
  int events = 0;
  struct Listener : sigslot::has_slots {
    int* events;
    StreamInterface* sender = nullptr;
    void On(StreamInterface* s, int e, int) {
      *events |= e;
      sender = s;
    }
  } listener;
  listener.events = &events;
  adapter.SignalEvent.connect(&listener, &Listener::On);
  inner->SignalEvent(inner, SE_OPEN | SE_CLOSE, 0);
  inner->SignalEvent(inner, SE_CLOSE, 104);
  EXPECT_EQ(SE_OPEN | SE_CLOSE, events);
  EXPECT_EQ(&adapter, listener.sender);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos, lines.find("[pool] Open"));
  EXPECT_NE(std::string::npos, lines.find("[pool] Closed with error: 104"));
  EXPECT_EQ(std::string::npos, lines.find("Closed with error: 0"));

  // Below the threshold nothing is written, everything still passes.
  net_test::LogCapture quiet(LS_ERROR);
  size_t written;
  EXPECT_EQ(SR_SUCCESS, adapter.Write("abc", 3, &written, nullptr));
  EXPECT_EQ("", quiet.Finish());
}

// An underlying pool of memory streams whose state the test sets.
class FakePool : public StreamPool {
 public:
  struct Fake : public MemoryStream {
    StreamState state = SS_OPEN;
    StreamState GetState() const override { return state; }
  };
  StreamInterface* RequestConnectedStream(const SocketAddress&,
                                          int* err) override {
    ++requests;
    if (err)
      *err = 0;
    return new Fake();
  }
  // Kept until the pool goes: a stream may come back from inside its own
  // event.
  void ReturnConnectedStream(StreamInterface* stream) override {
    ++returns;
    returned.emplace_back(stream);
  }
  int requests = 0, returns = 0;
  std::vector<std::unique_ptr<StreamInterface>> returned;
};

TEST(StreamCacheTest, KeepsOpenStreamsPerAddress) {
  FakePool underlying;
  StreamCache cache(&underlying);
  int err = -1;
  StreamInterface* a = cache.RequestConnectedStream(Loopback(1), &err);
  EXPECT_EQ(0, err);
  cache.ReturnConnectedStream(a);
  EXPECT_EQ(a, cache.RequestConnectedStream(Loopback(1), &err));
  EXPECT_EQ(1, underlying.requests);
  StreamInterface* b = cache.RequestConnectedStream(Loopback(2), &err);
  EXPECT_NE(a, b);

  // A cached stream that closes goes back at once.
  cache.ReturnConnectedStream(a);
  static_cast<FakePool::Fake*>(a)->state = SS_CLOSED;
  a->SignalEvent(a, SE_CLOSE, 0);
  EXPECT_EQ(1, underlying.returns);
  cache.RequestConnectedStream(Loopback(1), &err);
  EXPECT_EQ(3, underlying.requests);

  // A closed stream handed back goes straight through.
  static_cast<FakePool::Fake*>(b)->state = SS_CLOSED;
  cache.ReturnConnectedStream(b);
  EXPECT_EQ(2, underlying.returns);
}

TEST(LoggingPoolAdapterTest, RecyclesAdapters) {
  FakePool underlying;
  LoggingPoolAdapter pool(&underlying, LS_VERBOSE, "pool", false);
  StreamInterface* first = pool.RequestConnectedStream(Loopback(1), nullptr);
  pool.ReturnConnectedStream(first);
  EXPECT_EQ(1, underlying.returns);
  StreamInterface* second = pool.RequestConnectedStream(Loopback(1), nullptr);
  EXPECT_EQ(first, second);
  pool.ReturnConnectedStream(second);
}

class SocketPoolTest : public ::testing::Test {
 protected:
  PhysicalSocketServer ss_;
};

TEST_F(SocketPoolTest, ReuseSocketPoolReusesAndReconnects) {
  Peer one, two;
  int port1 = net_test::FreePort(), port2 = net_test::FreePort();
  ASSERT_TRUE(net_test::StartEcho(&one, port1));
  ASSERT_TRUE(net_test::StartEcho(&two, port2));
  ReuseSocketPool pool(&ss_);
  int err = -1;
  net_test::LogCapture log(LS_INFO);
  StreamInterface* stream = pool.RequestConnectedStream(Loopback(port1), &err);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(0, err);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
  EXPECT_EQ(stream, pool.RequestConnectedStream(Loopback(port1), &err));
  EXPECT_EQ(stream, pool.RequestConnectedStream(Loopback(port2), &err));
  EXPECT_EQ(SS_OPENING, stream->GetState());
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
  size_t written;
  EXPECT_EQ(SR_SUCCESS, stream->Write("hi", 2, &written, nullptr));
  char buffer[8];
  size_t read = 0;
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    return stream->Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS;
  }));
  EXPECT_EQ(2u, read);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos, lines.find("ReuseSocketPool - Reusing connection to: 127.0.0.1:" + std::to_string(port1)));
  EXPECT_NE(std::string::npos, lines.find("ReuseSocketPool - Opening connection to: 127.0.0.1:" + std::to_string(port2)));
}

TEST_F(SocketPoolTest, FactoryWithoutSockets) {
  struct NoSockets : SocketFactory {
    Socket* CreateSocket(int) override { return nullptr; }
    AsyncSocket* CreateAsyncSocket(int) override { return nullptr; }
  } factory;
  ReuseSocketPool reuse(&factory);
  NewSocketPool fresh(&factory);
  int err = 0;
  EXPECT_EQ(nullptr, reuse.RequestConnectedStream(Loopback(1), &err));
  EXPECT_EQ(-1, err);
  err = 0;
  EXPECT_EQ(nullptr, fresh.RequestConnectedStream(Loopback(1), &err));
  EXPECT_EQ(-1, err);
}

TEST_F(SocketPoolTest, SocketStreamEventsAndEndOfStream) {
  Peer peer;
  int port = net_test::FreePort();
  ASSERT_TRUE(peer.Start({"socat", "TCP-LISTEN:" + std::to_string(port) +
                                       ",bind=127.0.0.1,reuseaddr,fork",
                          "SYSTEM:echo bye"},
                         port));
  NewSocketPool pool(&ss_);
  int err = -1;
  StreamInterface* stream = pool.RequestConnectedStream(Loopback(port), &err);
  ASSERT_NE(nullptr, stream);
  int events = 0;
  struct Listener : sigslot::has_slots {
    int* events;
    void On(StreamInterface*, int e, int) { *events |= e; }
  } listener;
  listener.events = &events;
  stream->SignalEvent.connect(&listener, &Listener::On);
  // The peer's close shows as the end of the stream after its data.
  std::string data;
  StreamResult last = SR_BLOCK;
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    char buffer[16];
    size_t read = 0;
    last = stream->Read(buffer, sizeof(buffer), &read, nullptr);
    if (last == SR_SUCCESS)
      data.append(buffer, read);
    return last == SR_EOS || last == SR_ERROR;
  }));
  EXPECT_EQ(SR_EOS, last);
  EXPECT_EQ("bye\n", data);
  EXPECT_EQ(SE_OPEN | SE_READ | SE_WRITE, events & (SE_OPEN | SE_READ | SE_WRITE));
  pool.ReturnConnectedStream(stream);
}

}  // namespace
}  // namespace talk_base
