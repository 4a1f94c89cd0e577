// The relay port against the scripted relay server on real loopback
// sockets (with the loopback setting: the relay's addresses are 127.0.0.1).
// Where a test follows the port's schedule, the runtime's clock is a fake
// one that only the test moves: the server's answers then come in no time
// at all, however slow the machine, and each time-out fires exactly when
// the test says.
#include "p2p/relay_port.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/connection.h"
#include "p2p/udp_port.h"
#include "talk/base/network.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tests/p2p/p2p_peers.h"
#include "tests/p2p/port_test_util.h"

namespace cricket {
namespace {

using namespace p2p_test;
using net_test::LogCapture;
using talk_base::SocketAddress;

const uint32_t kLoopback = 0x7F000001;
// Credentials that must never reach a log line.
const char kRelayUser[] = "RelayUserTokenZ9";
const char kRelayPassword[] = "RelayPasswordQ7x";

class RelayPortTest : public ::testing::Test {
 protected:
  RelayPortTest() : thread_(&ss_), lo_("lo", kLoopback) {
    setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  }
  ~RelayPortTest() override {
    if (clock_) talk_base::SetClockForTesting(previous_clock_);
    for (const char* name : {"VEXA_P2P_ALLOW_LOOPBACK", "VEXA_RELAY_RETRANSMIT_MS",
                             "VEXA_RELAY_KEEPALIVE_MS", "VEXA_RELAY_RETRY_WINDOW_MS"})
      unsetenv(name);
  }

  // Starts the relay server; false when it did not come up.
  bool StartRelay(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {net_test::kPython, ToolPath("relay_server.py"),
                                     "--username", kRelayUser};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!relay_.Start(argv)) return false;
    udp_ = SocketAddress(kLoopback, relay_.ReadyValue("udp"));
    tcp_ = SocketAddress(kLoopback, relay_.ReadyValue("tcp"));
    return true;
  }

  // A relay port with the server's UDP and then TCP address, as the
  // allocator sets one up.
  RelayPort* MakePort() {
    RelayPort* port = new RelayPort(&thread_, nullptr, &lo_, SocketAddress(kLoopback, 0),
                                    kRelayUser, kRelayPassword, "");
    port->set_name("rtp");
    for (const ProtocolAddress& addr :
         {ProtocolAddress(udp_, PROTO_UDP), ProtocolAddress(tcp_, PROTO_TCP)}) {
      port->AddServerAddress(addr);
      port->AddExternalAddress(addr);
    }
    return port;
  }

  bool Run(const std::function<bool()>& done, int ms = kHangGuardMs) {
    return RunUntil(&thread_, done, ms);
  }

  // Puts the fake clock in place of the runtime's for the rest of the test.
  void FreezeClock() {
    clock_.reset(new talk_base::FakeClock());
    previous_clock_ = talk_base::SetClockForTesting(clock_.get());
    frozen_at_ = talk_base::Time64();
  }
  // With the clock frozen: runs what is due and serves the sockets until
  // done() holds (true) or the hang guard has passed in real time (false).
  bool RunFrozen(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(kHangGuardMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (thread_.GetDelay() == 0)
        thread_.ProcessMessages(0);
      else
        ss_.Wait(10, true);
    }
    return true;
  }
  // Moves the frozen clock to ms after it was frozen.
  void ClockAt(uint64_t ms) { clock_->AdvanceTo(frozen_at_ + ms); }

  // The allocated candidate: the "udp" one that is not the server's.
  static const Candidate* Allocated(RelayPort* port) {
    for (const Candidate& c : port->candidates())
      if (c.protocol == "udp" && c.address.port() != 0 &&
          c.address != port->ServerAddress(0)->address &&
          c.address != port->ServerAddress(1)->address)
        return &c;
    return nullptr;
  }

  talk_base::PhysicalSocketServer ss_;
  talk_base::AutoThread thread_;
  talk_base::Network lo_;
  ScriptPeer relay_;
  SocketAddress udp_, tcp_;
  std::unique_ptr<talk_base::FakeClock> clock_;
  talk_base::ClockInterface* previous_clock_ = nullptr;
  uint64_t frozen_at_ = 0;
};

TEST_F(RelayPortTest, AllocatesOverUdpAndKeepsItAlive) {
  setenv("VEXA_RELAY_KEEPALIVE_MS", "300", 1);
  ASSERT_TRUE(StartRelay());
  std::unique_ptr<RelayPort> port(MakePort());
  PortWatcher watcher(port.get());
  EXPECT_EQ(2u, port->candidates().size());  // the servers' own addresses
  EXPECT_EQ(0, watcher.ready);
  port->PrepareAddress();
  ASSERT_TRUE(Run([&] { return port->IsReady(); }));
  EXPECT_EQ(1, watcher.ready);
  ASSERT_EQ(3u, port->candidates().size());
  const Candidate* c = Allocated(port.get());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("relay", c->type);
  EXPECT_EQ(kRelayUser, c->username);
  EXPECT_EQ(kRelayPassword, c->password);
  // A slow answer lets a retransmission out; each gets the same address.
  std::vector<std::string> allocated = relay_.Events("allocated external=");
  ASSERT_FALSE(allocated.empty());
  for (const std::string& line : allocated)
    EXPECT_EQ("allocated external=" + c->address.ToString(), line);
  std::vector<std::string> allocates = relay_.Events("allocate via=udp");
  ASSERT_FALSE(allocates.empty());
  EXPECT_NE(std::string::npos, allocates[0].find("user=ok cookie=ok"));
  const size_t answered = allocated.size();

  // The keep-alive allocation repeats the address: no new candidate.
  ASSERT_TRUE(Run([&] { return relay_.Events("allocated").size() > answered; }));
  Run([] { return false; }, 50);
  EXPECT_EQ(3u, port->candidates().size());
  EXPECT_EQ(1, watcher.ready);
}

// UDP is dead: the allocation times out after its five transmissions
// (at 2 + 2 + 4 + 8 + 16 steps of 100 ms) and the entry moves on to the TCP
// server, whose allocation answers before any of its own time-outs.
TEST_F(RelayPortTest, FailsOverToTcpWhenUdpIsDead) {
  ASSERT_TRUE(StartRelay({"--dead-udp"}));
  std::unique_ptr<RelayPort> port(MakePort());
  LogCapture log(talk_base::LS_INFO);
  FreezeClock();
  port->PrepareAddress();
  const uint64_t sends[] = {0, 200, 400, 800, 1600};
  for (size_t i = 0; i < 5; ++i) {
    ClockAt(sends[i]);
    ASSERT_TRUE(RunFrozen([&] {
      return relay_.Events("ignored dead-udp").size() == i + 1 &&
             thread_.GetDelay() > 0;
    })) << i;
    EXPECT_EQ(0u, port->entries()[0]->server_index());
  }
  ClockAt(3199);
  ASSERT_TRUE(RunFrozen([&] { return thread_.GetDelay() > 0; }));
  EXPECT_EQ(0u, port->entries()[0]->server_index());
  ClockAt(3200);
  ASSERT_TRUE(RunFrozen([&] { return port->IsReady(); }));
  std::string text = log.Finish();
  EXPECT_EQ(5u, relay_.Events("ignored dead-udp").size());
  EXPECT_FALSE(relay_.Events("allocate via=tcp").empty());
  EXPECT_EQ(1u, port->entries()[0]->server_index());
  EXPECT_NE(std::string::npos,
            text.find("0xa2000302:Allocate request timed out, server index :0,port: Port[rtp:relay:Net[lo:127.0.0.1]]"))
      << text;
  EXPECT_NE(std::string::npos, text.find("relay tcp connected to " + tcp_.ToString()));
  // The allocation made over TCP is still a "udp" candidate.
  ASSERT_NE(nullptr, Allocated(port.get()));
}

TEST_F(RelayPortTest, EveryServerFailing) {
  setenv("VEXA_RELAY_RETRANSMIT_MS", "5", 1);
  ASSERT_TRUE(StartRelay({"--dead-udp", "--no-tcp"}));
  tcp_ = SocketAddress(kLoopback, net_test::FreePort());  // nobody listens
  std::unique_ptr<RelayPort> port(MakePort());
  LogCapture log(talk_base::LS_INFO);
  port->PrepareAddress();
  ASSERT_TRUE(Run([&] { return port->entries()[0]->server_index() == 2; }));
  std::string text = log.Finish();
  EXPECT_NE(std::string::npos, text.find("0xa2000300:TCP Relay connect failed ["));
  EXPECT_NE(std::string::npos, text.find("Out of relay server connections"));
  EXPECT_FALSE(port->IsReady());
  EXPECT_EQ(-1, port->SendTo("x", 1, SocketAddress(kLoopback, 9), true));
  EXPECT_EQ(EWOULDBLOCK, port->GetError());
}

// An allocate error is answered by another allocation later, also for the
// keep-alive whose request was made long before it went out: the retry
// window runs from the request's first transmission. An error that comes
// after the window ends the allocation.
TEST_F(RelayPortTest, AllocateErrorsAreRetried) {
  setenv("VEXA_RELAY_KEEPALIVE_MS", "300", 1);
  setenv("VEXA_RELAY_RETRY_WINDOW_MS", "100", 1);
  ASSERT_TRUE(StartRelay({"--allocate-error", "500"}));
  std::unique_ptr<RelayPort> port(MakePort());
  LogCapture log(talk_base::LS_ERROR);
  FreezeClock();
  port->PrepareAddress();
  // Each error comes at once and is retried 300 ms later; the keep-alive
  // requests were made 300 ms before they went out. Until its error is
  // read, a request waits for its retransmission 200 ms after it.
  for (size_t i = 0; i < 3; ++i) {
    ClockAt(300 * i);
    ASSERT_TRUE(RunFrozen([&] {
      return relay_.Events("allocate-error code=500").size() == i + 1 &&
             thread_.GetDelay() == 300;
    })) << i;
  }
  // The fourth request's error is read 150 ms after it went out.
  ClockAt(900);
  ASSERT_TRUE(RunFrozen([&] { return thread_.GetDelay() == 200; }));
  ClockAt(1050);
  ASSERT_TRUE(RunFrozen([&] {
    return relay_.Events("allocate-error code=500").size() == 4 &&
           thread_.GetDelay() == talk_base::kWaitForever;
  }));
  EXPECT_NE(std::string::npos,
            log.Finish().find("0xa2000301:Allocate error response: code=500 reason='REFUSED'"));
  EXPECT_FALSE(port->IsReady());
}

// A UDP port and the relay port check each other through the relay and
// then echo 200 packets; the relay locks the entry to its peer on the way.
// No log line carries the relay credentials.
TEST_F(RelayPortTest, TwoHundredPacketsEchoedThroughTheRelay) {
  ASSERT_TRUE(StartRelay());
  LogCapture log(talk_base::LS_SENSITIVE);
  std::unique_ptr<RelayPort> relay_port(MakePort());
  std::unique_ptr<UDPPort> peer(new UDPPort(&thread_, nullptr, &lo_, SocketAddress(kLoopback, 0)));
  peer->set_name("rtp");
  PortWatcher wr(relay_port.get(), true);
  PortWatcher wp(peer.get(), true);
  relay_port->PrepareAddress();
  peer->PrepareAddress();
  ASSERT_TRUE(Run([&] { return relay_port->IsReady(); }));

  Connection* from_peer = peer->CreateConnection(*Allocated(relay_port.get()), ORIGIN_MESSAGE);
  Connection* from_relay =
      relay_port->CreateConnection(peer->candidates()[0], ORIGIN_MESSAGE);
  ASSERT_NE(nullptr, from_peer);
  ASSERT_NE(nullptr, from_relay);
  ASSERT_TRUE(CheckUntil(&thread_, {relay_port.get(), peer.get()}, [&] {
    return from_peer->writable() && from_peer->readable() &&
           from_relay->writable() && from_relay->readable();
  }, 100, kHangGuardMs));

  struct Echo : sigslot::has_slots {
    Connection* back = nullptr;
    void OnPacket(Connection*, const char* data, size_t size) {
      back->Send(data, size);
    }
  } echo;
  echo.back = from_relay;
  from_relay->SignalReadPacket.connect(&echo, &Echo::OnPacket);
  struct Sink : sigslot::has_slots {
    std::vector<std::string> got;
    void OnPacket(Connection*, const char* data, size_t size) { got.emplace_back(data, size); }
  } sink;
  from_peer->SignalReadPacket.connect(&sink, &Sink::OnPacket);

  std::set<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    std::string payload = "packet " + std::to_string(i) + " " + std::string(i % 97, 'p');
    sent.insert(payload);
    ASSERT_EQ(static_cast<int>(payload.size()), from_peer->Send(payload.data(), payload.size()));
    if (i % 20 == 19) Run([&] { return sink.got.size() > static_cast<size_t>(i - 10); }, 200);
  }
  ASSERT_TRUE(Run([&] { return sink.got.size() >= 200; }));
  EXPECT_EQ(sent, std::set<std::string>(sink.got.begin(), sink.got.end()));
  EXPECT_TRUE(relay_port->entries()[0]->locked());
  EXPECT_FALSE(relay_.Events("raw-to-peer").empty());
  EXPECT_FALSE(relay_.Events("from-peer").empty());

  std::string text = log.Finish();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(std::string::npos, text.find(kRelayUser));
  EXPECT_EQ(std::string::npos, text.find(kRelayPassword));
  EXPECT_EQ(std::string::npos, text.find("\x72\xC6\x4B\xC6"));
}

}  // namespace
}  // namespace cricket
