// Socket streams, stream pools, the stream tap and the logging adapter.
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/firewall_socket_server.h"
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

// Gathers the event flags a stream raises.
struct EventFlags : sigslot::has_slots {
  // Subscribes when built; the has_slots base drops the connection when this object is destroyed.
  explicit EventFlags(StreamInterface* stream) {
    stream->SignalEvent.connect(this, &EventFlags::On);
  }
  // ORs in every mask it receives, so tests can check which flags were ever raised. It also
  // records the last sender, to show that adapters re-raise events as themselves.
  void On(StreamInterface* s, int e, int) {
    events |= e;
    sender = s;
  }
  int events = 0;
  StreamInterface* sender = nullptr;
};

TEST(StreamTapTest, CopiesWhatPassesUntilTheTapFails) {
  MemoryStream* tap = new MemoryStream();
  StreamTap stream(new MemoryStream("0123456789"), tap);
  char buffer[4];
  size_t read;
  // With a 4-byte buffer the ten source bytes arrive as 4 + 4 + 2. The fourth read reaches the end
  // and stops the loop, leaving reads at 3.
  int reads = 0;
  while (stream.Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS)
    ++reads;
  EXPECT_EQ(3, reads);
  int error = 5;
  // error starts at 5 so that the reset to 0 can be seen.
  EXPECT_EQ(SR_SUCCESS, stream.GetTapResult(&error));
  EXPECT_EQ(0, error);
  size_t size = 0;
  tap->GetSize(&size);
  EXPECT_EQ(10u, size);
  EXPECT_EQ("0123456789", std::string(tap->GetBuffer(), size));

  // A tap that refuses stops copying for good; the traffic goes on.
  const std::string fixed;
  // A StringStream over a const string refuses writes, so the first copy into the tap fails. After
  // that the tap result is SR_ERROR with error -1.
  StreamTap refused(new MemoryStream("abcdef"), new StringStream(fixed));
  EXPECT_EQ(SR_SUCCESS, refused.Read(buffer, 3, &read, nullptr));
  EXPECT_EQ(SR_ERROR, refused.GetTapResult(&error));
  EXPECT_EQ(-1, error);
  EXPECT_EQ(SR_SUCCESS, refused.Read(buffer, 3, &read, nullptr));
  // The second read still delivers all 3 bytes of "def".
  EXPECT_EQ(3u, read);
}

TEST(LoggingAdapterTest, LogsEventsWithItsLabel) {
  net_test::LogCapture log(LS_INFO);
  MemoryStream* inner = new MemoryStream();
  LoggingAdapter adapter(inner, LS_INFO, "pool", false);
  EventFlags listener(&adapter);
  // One mask carrying both flags logs an Open line. A close with error 104 logs the code, while
  // the close with error 0 must not log "Closed with error: 0".
  inner->SignalEvent(inner, SE_OPEN | SE_CLOSE, 0);
  inner->SignalEvent(inner, SE_CLOSE, 104);
  EXPECT_EQ(SE_OPEN | SE_CLOSE, listener.events);
  EXPECT_EQ(&adapter, listener.sender);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos, lines.find("[pool] Open"));
  EXPECT_NE(std::string::npos, lines.find("[pool] Closed with error: 104"));
  EXPECT_EQ(std::string::npos, lines.find("Closed with error: 0"));

  // Below the threshold nothing is written, everything still passes.
  net_test::LogCapture quiet(LS_ERROR);
  size_t written;
  // The adapter logs at LS_INFO, which is below an LS_ERROR capture, so nothing is captured while
  // the write still reaches the inner stream.
  EXPECT_EQ(SR_SUCCESS, adapter.Write("abc", 3, &written, nullptr));
  EXPECT_EQ("", quiet.Finish());
}

// An underlying pool of memory streams whose state the test sets.
class FakePool : public StreamPool {
 public:
  // Reports whatever state the test sets, so a stream can be made to look closed without any
  // socket.
  struct Fake : public MemoryStream {
    StreamState state = SS_OPEN;
    StreamState GetState() const override { return state; }
  };
  // Counts requests and hands out a new stream each time, with err set to 0.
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
    // Counts returns and keeps each returned stream alive in returned, so the test can still raise
    // its events later.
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
  // Returning an open stream parks it under its address. The next request for that address gets
  // the same stream without asking the underlying pool, so requests stays 1.
  cache.ReturnConnectedStream(a);
  EXPECT_EQ(a, cache.RequestConnectedStream(Loopback(1), &err));
  EXPECT_EQ(1, underlying.requests);
  // A different address has nothing cached, so the underlying pool is asked again and requests
  // becomes 2.
  StreamInterface* b = cache.RequestConnectedStream(Loopback(2), &err);
  EXPECT_NE(a, b);

  // A cached stream that closes goes back at once.
  cache.ReturnConnectedStream(a);
  static_cast<FakePool::Fake*>(a)->state = SS_CLOSED;
  // A close on a parked stream makes the cache pass it to the underlying pool, so returns becomes
  // 1. The next request for port 1 then needs a new stream, bringing requests to 3.
  a->SignalEvent(a, SE_CLOSE, 0);
  EXPECT_EQ(1, underlying.returns);
  cache.RequestConnectedStream(Loopback(1), &err);
  EXPECT_EQ(3, underlying.requests);

  // A closed stream handed back goes straight through.
  static_cast<FakePool::Fake*>(b)->state = SS_CLOSED;
  cache.ReturnConnectedStream(b);
  EXPECT_EQ(2, underlying.returns);
}

TEST(StreamCacheTest, LogsItsMovesAndIgnoresOtherEvents) {
  FakePool underlying;
  StreamCache cache(&underlying);
  net_test::LogCapture log(LS_VERBOSE);
  StreamInterface* a = cache.RequestConnectedStream(Loopback(1), nullptr);
  cache.ReturnConnectedStream(a);
  // Only a close sends a cached stream back.
  a->SignalEvent(a, SE_READ, 0);
  EXPECT_EQ(0, underlying.returns);
  EXPECT_EQ(a, cache.RequestConnectedStream(Loopback(1), nullptr));
  cache.ReturnConnectedStream(a);
  a->SignalEvent(a, SE_CLOSE, 104);
  EXPECT_EQ(1, underlying.returns);
  std::string lines = log.Finish();
  size_t pos = 0;
  // Each search starts at the previous match, so these lines must be logged in exactly this order.
  for (const char* line :
       {"RequestConnectedStream: (127.0.0.1:1)",
        "RequestConnectedStream: Providing new stream",
        "ReturnConnectedStream: (127.0.0.1:1)",
        "ReturnConnectedStream: Caching stream",
        "OnStreamEvent: (2, 0) received non-close event",
        "RequestConnectedStream: Providing cached stream",
        "OnStreamEvent: (127.0.0.1:1)",
        "OnStreamEvent: Returning closed stream"}) {
    pos = lines.find(line, pos);
    EXPECT_NE(std::string::npos, pos) << line << "\n" << lines;
  }
}

TEST(LoggingPoolAdapterTest, RecyclesAdapters) {
  FakePool underlying;
  LoggingPoolAdapter pool(&underlying, LS_VERBOSE, "pool", false);
  StreamInterface* first = pool.RequestConnectedStream(Loopback(1), nullptr);
  // Returning passes the wrapped stream to the underlying pool at once but keeps the adapter. The
  // next request reuses that adapter around a new underlying stream.
  pool.ReturnConnectedStream(first);
  EXPECT_EQ(1, underlying.returns);
  StreamInterface* second = pool.RequestConnectedStream(Loopback(1), nullptr);
  EXPECT_EQ(first, second);

  // The recycled adapter hears its new stream only.
  EventFlags listener(second);
  // returned[0] is the stream the adapter wrapped first, and its events must no longer reach the
  // recycled adapter.
  StreamInterface* old_stream = underlying.returned[0].get();
  old_stream->SignalEvent(old_stream, SE_READ, 0);
  EXPECT_EQ(0, listener.events);
  pool.ReturnConnectedStream(second);
  // After the second return the adapter has let go of its newer stream too, so events from that
  // stream are not heard either.
  StreamInterface* new_stream = underlying.returned[1].get();
  new_stream->SignalEvent(new_stream, SE_WRITE, 0);
  EXPECT_EQ(0, listener.events);
}

// Real sockets; the tests hand ss_ to PumpUntil while waiting on a condition.
class SocketPoolTest : public ::testing::Test {
 protected:
  PhysicalSocketServer ss_;
};

TEST_F(SocketPoolTest, ReuseSocketPoolReusesAndReconnects) {
  Peer one, two;
  // A port of 0 means the echo peer did not start.
  int port1 = net_test::StartEcho(&one), port2 = net_test::StartEcho(&two);
  ASSERT_NE(0, port1);
  ASSERT_NE(0, port2);
  ReuseSocketPool pool(&ss_);
  int err = -1;
  net_test::LogCapture log(LS_INFO);
  StreamInterface* stream = pool.RequestConnectedStream(Loopback(port1), &err);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(0, err);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
  // ReuseSocketPool keeps one stream. Asking for the same address returns it unchanged. Asking for
  // another address returns the same object, now reconnecting in SS_OPENING, and the log says
  // "Opening" instead of "Reusing".
  EXPECT_EQ(stream, pool.RequestConnectedStream(Loopback(port1), &err));
  EXPECT_EQ(stream, pool.RequestConnectedStream(Loopback(port2), &err));
  EXPECT_EQ(SS_OPENING, stream->GetState());
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
  size_t written;
  EXPECT_EQ(SR_SUCCESS, stream->Write("hi", 2, &written, nullptr));
  char buffer[8];
  size_t read = 0;
  // Reads block until the echo comes back, so the read is retried while pumping until the 2 bytes
  // of "hi" return.
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    return stream->Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS;
  }));
  EXPECT_EQ(2u, read);
  std::string lines = log.Finish();
  EXPECT_NE(std::string::npos, lines.find("ReuseSocketPool - Reusing connection to: 127.0.0.1:" + std::to_string(port1)));
  EXPECT_NE(std::string::npos, lines.find("ReuseSocketPool - Opening connection to: 127.0.0.1:" + std::to_string(port2)));
}

// A factory that makes no sockets makes both pools return null and set err to -1.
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

// A connect that fails at once (here refused by a firewall rule) gives no
// stream and the socket's error; the reusing pool keeps its stream and
// connects it at the next request.
TEST_F(SocketPoolTest, ConnectFailureGivesNoStream) {
  FirewallSocketServer fw(&ss_, nullptr);
  std::unique_ptr<AsyncSocket> listener(ss_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(Loopback(0)));
  ASSERT_EQ(0, listener->Listen(5));
  SocketAddress server = listener->GetLocalAddress();
  // This rule makes connects to server fail at once with EHOSTUNREACH, as the next two requests
  // show.
  fw.AddRule(false, FP_TCP, FD_OUT, server);

  NewSocketPool fresh(&fw);
  ReuseSocketPool reuse(&fw);
  int err = 0;
  EXPECT_EQ(nullptr, fresh.RequestConnectedStream(server, &err));
  EXPECT_EQ(EHOSTUNREACH, err);
  err = 0;
  EXPECT_EQ(nullptr, reuse.RequestConnectedStream(server, &err));
  EXPECT_EQ(EHOSTUNREACH, err);

  fw.ClearRules();
  StreamInterface* stream = reuse.RequestConnectedStream(server, &err);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(0, err);
  EXPECT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
  reuse.ReturnConnectedStream(stream);
}

TEST_F(SocketPoolTest, SocketStreamEventsAndEndOfStream) {
  Peer peer;
  // The socat peer answers the connection with the output of echo bye and then closes it.
  int port = net_test::StartSocat(&peer, "SYSTEM:echo bye");
  ASSERT_NE(0, port);
  NewSocketPool pool(&ss_);
  int err = -1;
  StreamInterface* stream = pool.RequestConnectedStream(Loopback(port), &err);
  ASSERT_NE(nullptr, stream);
  EventFlags listener(stream);
  // The peer's close shows as the end of the stream after its data.
  std::string data;
  StreamResult last = SR_BLOCK;
  // Collects each successful chunk and keeps pumping on SR_BLOCK; the loop ends on SR_EOS or
  // SR_ERROR.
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
  // Asking for nothing is no end of stream.
  size_t none = 9;
  char unused;
  EXPECT_EQ(SR_SUCCESS, stream->Read(&unused, 0, &none, nullptr));
  EXPECT_EQ(0u, none);
  // Only these three flags are checked; whether others such as SE_CLOSE were raised is left open.
  EXPECT_EQ(SE_OPEN | SE_READ | SE_WRITE,
            listener.events & (SE_OPEN | SE_READ | SE_WRITE));
  pool.ReturnConnectedStream(stream);
}

}  // namespace
}  // namespace talk_base
