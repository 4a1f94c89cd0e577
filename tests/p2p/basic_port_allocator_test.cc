// The basic allocator on the virtual network (virtual time): the phase
// schedule, candidates released by phase, network sweeps, the learned
// writable phase, the flags, stopping, and the optional shake.
#include "p2p/basic_port_allocator.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/stun_port.h"
#include "p2p/tcp_port.h"
#include "p2p/udp_port.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/allocator_test_util.h"
#include "tests/p2p/port_test_util.h"
#include "tests/session/product_log.h"

namespace cricket {
namespace {

using namespace p2p_test;
using talk_base::SocketAddress;

const SocketAddress kStun(0xCB007101, 3478);   // 203.0.113.1
const SocketAddress kRelay(0xCB007102, 5000);  // 203.0.113.2

// "udp", "stun", "relay" or "tcp" for a port of the allocator.
std::string Kind(Port* port) {
  // StunPort is tried before UDPPort, so a port that passes both casts is counted as stun.
  if (dynamic_cast<StunPort*>(port)) return "stun";
  if (dynamic_cast<UDPPort*>(port)) return "udp";
  if (dynamic_cast<TCPPort*>(port)) return "tcp";
  // Any other port, such as the relay port in FlagsLeaveOutPorts, is named by its own type.
  return port->type();
}

class BasicPortAllocatorTest : public ::testing::Test {
 protected:
  BasicPortAllocatorTest() : ss_(true), thread_(&ss_) {
    eth0_ = networks_.Add("eth0", kIpA);
  }
  ~BasicPortAllocatorTest() override {
    // The sessions are destroyed before the allocators and watcher they point at. The settings are
    // unset so that later tests run with the defaults.
    sessions_.clear();
    for (const char* name :
         {"VEXA_P2P_ALLOW_LOOPBACK", "VEXA_ALLOC_SHAKE_MIN_MS",
          "VEXA_ALLOC_SHAKE_RANGE_MS"})
      unsetenv(name);
  }

  // A session of the allocator, begun (and started unless told not to).
  BasicPortAllocatorSession* Begin(BasicPortAllocator* allocator,
                                   bool start = true) {
    PortAllocatorSession* session = allocator->CreateSession("rtp", "t");
    sessions_.emplace_back(session);
    watcher_.Watch(session);
    // Every port the session makes is expected to carry this generation, 4.
    session->set_generation(4);
    session->BeginAllocation();
    // Sessions that are not started still begin allocation; the stop and shake tests rely on this.
    if (start) session->StartGetAllPorts();
    // The cast assumes that BasicPortAllocator always creates a BasicPortAllocatorSession.
    return static_cast<BasicPortAllocatorSession*>(session);
  }
  // The predicate never holds, so virtual time advances by the full ms.
  void RunFor(int ms) { RunUntil(&thread_, [] { return false; }, ms); }
  std::vector<std::string> Kinds(BasicPortAllocatorSession* session) {
    std::vector<std::string> kinds;
    for (Port* port : session->ports()) kinds.push_back(Kind(port));
    return kinds;
  }

  talk_base::VirtualSocketServer ss_;
  talk_base::AutoThread thread_;
  FakeNetworkManager networks_;
  talk_base::Network* eth0_;
  AllocationWatcher watcher_;
  std::vector<std::unique_ptr<PortAllocatorSession>> sessions_;
};

// Nothing recorded, no proxy: UDP at once, relay 2 s after the start, TCP
// 4 s later, SSL-TCP 4 s after that; candidates follow their phases.
TEST_F(BasicPortAllocatorTest, PhasesRunOnTheirScheduleAndReleaseCandidates) {
  BasicPortAllocator allocator(&networks_);
  uint64_t start = talk_base::Time64();
  BasicPortAllocatorSession* session = Begin(&allocator);
  RunFor(11000);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), watcher_.phases);
  // The phases fire 2000, 4000 and 4000 ms apart, so all four fit within the 11000 ms run.
  EXPECT_EQ((std::vector<uint64_t>{start, start + 2000, start + 6000,
                                   start + 10000}),
            watcher_.phase_times);
  EXPECT_EQ("rtp", watcher_.phase_names[0]);
  // No configuration: no STUN and no relay port.
  EXPECT_EQ((std::vector<std::string>{"udp", "tcp"}), Kinds(session));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"local/udp"},
                                                   {"local/tcp"}}),
            watcher_.batches);
  for (Port* port : session->ports()) {
    EXPECT_EQ("rtp", port->name());
    EXPECT_EQ(4u, port->generation());
    EXPECT_EQ(port->lifetime(), Port::LIFETIME_STARTED);
  }
  EXPECT_EQ(1.0f, session->ports()[0]->preference());
  EXPECT_EQ(0.8f, session->ports()[1]->preference());
  EXPECT_EQ(2u, watcher_.ready.size());
}

TEST_F(BasicPortAllocatorTest, SweepsFindNewNetworksAndNewAddresses) {
  BasicPortAllocator allocator(&networks_);
  BasicPortAllocatorSession* session = Begin(&allocator);
  RunFor(100);
  // One sequence runs per network, and a sweep adds another for a new network or a changed
  // address.
  EXPECT_EQ(1u, session->sequence_count());
  networks_.Add("wlan0", kIpB);
  RunFor(300);
  EXPECT_EQ(2u, session->sequence_count());
  // Unchanged networks give nothing new; a new address a new sequence.
  RunFor(500);
  EXPECT_EQ(2u, session->sequence_count());
  // A changed address counts as a new network, so the sweep starts a third sequence and its own
  // UDP phase.
  eth0_->set_ip(0x0A000003);
  RunFor(300);
  EXPECT_EQ(3u, session->sequence_count());
  EXPECT_EQ(3, watcher_.Count(ALLOCATOR_PHASE_UDP));
}

TEST_F(BasicPortAllocatorTest, StopHaltsSequencesAndSays6) {
  BasicPortAllocator allocator(&networks_);
  BasicPortAllocatorSession* idle = Begin(&allocator, false);
  idle->StopGetAllPorts();
  EXPECT_EQ(std::vector<int>{6}, watcher_.phases);

  BasicPortAllocatorSession* session = Begin(&allocator);
  RunFor(2500);  // UDP and relay phases ran
  session->StopGetAllPorts();
  EXPECT_FALSE(session->IsAllocating());
  RunFor(10000);
  EXPECT_EQ(0, watcher_.Count(ALLOCATOR_PHASE_TCP));
  // One stop comes from the idle session and one from this session.
  EXPECT_EQ(2, watcher_.Count(ALLOCATOR_PHASE_STOPPED));
  // The ports stay.
  EXPECT_EQ(std::vector<std::string>{"udp"}, Kinds(session));
}

TEST_F(BasicPortAllocatorTest, LearnedWritablePhaseShapesLaterSequences) {
  BasicPortAllocator allocator(&networks_);
  // −1 means that no writable phase has been learned. An HTTPS proxy alone makes relay the best
  // phase until the proxy is cleared.
  EXPECT_EQ(-1, allocator.BestWritablePhase());
  talk_base::ProxyInfo proxy;
  proxy.type = talk_base::PROXY_HTTPS;
  allocator.set_proxy("agent", proxy);
  EXPECT_EQ(PHASE_RELAY, allocator.BestWritablePhase());
  allocator.set_proxy("", talk_base::ProxyInfo());

  allocator.RecordWritablePhase(PHASE_RELAY);
  // Only a lower phase than the one stored replaces it.
  allocator.RecordWritablePhase(PHASE_TCP);  // higher: ignored
  EXPECT_EQ(PHASE_RELAY, allocator.BestWritablePhase());
  ProductLog log;
  uint64_t start = talk_base::Time64();
  Begin(&allocator);
  RunFor(7000);
  EXPECT_EQ(1, log.Count("Start a new allocate sequence, last_phase_in_step_zero is 1"));
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), watcher_.phases);
  // With relay learned, it runs at the start along with UDP, and TCP and SSL-TCP each move 2000 ms
  // earlier than in the default schedule.
  EXPECT_EQ((std::vector<uint64_t>{start, start, start + 2000, start + 6000}),
            watcher_.phase_times);
  EXPECT_EQ(1, log.Count("Net[eth0:10.0.0.1]: Allocation Phase=Relay (Step=0)"));

  // A lower phase replaces relay.
  allocator.RecordWritablePhase(PHASE_UDP);
  EXPECT_EQ(PHASE_UDP, allocator.BestWritablePhase());
}

struct FlagCase {
  uint32_t flags;
  std::vector<std::string> kinds;
};

TEST_F(BasicPortAllocatorTest, FlagsLeaveOutPorts) {
  const FlagCase cases[] = {
      {0, {"udp", "stun", "relay", "tcp"}},
      {PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_TCP, {"stun", "relay"}},
      {PORTALLOCATOR_DISABLE_RELAY, {"udp", "stun", "tcp"}},
      {PORTALLOCATOR_DISABLE_STUN, {"udp", "relay", "tcp"}},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.flags);
    // Both the STUN and relay servers are given, so with flags 0 all four kinds of port appear.
    BasicPortAllocator allocator(&networks_, &kStun, &kRelay);
    allocator.set_flags(c.flags);
    BasicPortAllocatorSession* session = Begin(&allocator);
    EXPECT_EQ(c.flags, session->flags());
    RunFor(7000);
    EXPECT_EQ(c.kinds, Kinds(session));
    // Each case's session is destroyed before its allocator leaves scope at the end of the
    // iteration.
    sessions_.clear();
  }
}

TEST_F(BasicPortAllocatorTest, PortReadyIsReportedOnce) {
  BasicPortAllocator allocator(&networks_);
  BasicPortAllocatorSession* session = Begin(&allocator);
  RunFor(100);
  ASSERT_EQ(1u, watcher_.ready.size());
  Port* udp = session->ports()[0];
  // A repeated address-ready signal must not report the port or its candidates a second time.
  udp->SignalAddressReady(udp);
  EXPECT_EQ(1u, watcher_.ready.size());
  EXPECT_EQ(1u, watcher_.batches.size());
}

TEST_F(BasicPortAllocatorTest, LoopbackNetworkOnlyWithTheSetting) {
  FakeNetworkManager lo_only;
  lo_only.Add("lo", 0x7F000001);
  BasicPortAllocator allocator(&lo_only);
  BasicPortAllocatorSession* refused = Begin(&allocator);
  RunFor(100);
  // Without the setting, a loopback-only host gets no ports.
  EXPECT_TRUE(refused->ports().empty());
  EXPECT_TRUE(watcher_.ready.empty());

  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  BasicPortAllocatorSession* allowed = Begin(&allocator);
  RunFor(100);
  EXPECT_EQ(std::vector<std::string>{"udp"}, Kinds(allowed));
}

// With the shake on and the session not running, the shake comes back only
// while there is something to shake.
TEST_F(BasicPortAllocatorTest, ShakeRearmsOnlyWhilePortsExist) {
  setenv("VEXA_ALLOC_SHAKE_MIN_MS", "1000", 1);
  // A range of 0 makes the shake interval a fixed 1000 ms, so three shakes fit in 3500 ms.
  setenv("VEXA_ALLOC_SHAKE_RANGE_MS", "0", 1);
  ProductLog log;
  BasicPortAllocator with_ports(&networks_);
  with_ports.set_flags(PORTALLOCATOR_ENABLE_SHAKER);
  Begin(&with_ports, false);
  RunFor(3500);
  EXPECT_EQ(3, log.Count(">>>>> Destroying 1 ports and 0 connections"));
  sessions_.clear();

  BasicPortAllocator without(&networks_);
  // With UDP and TCP off and no STUN or relay server, there is nothing to shake, so the shake
  // fires once and does not rearm.
  without.set_flags(PORTALLOCATOR_ENABLE_SHAKER | PORTALLOCATOR_DISABLE_UDP |
                    PORTALLOCATOR_DISABLE_TCP);
  Begin(&without, false);
  RunFor(3500);
  EXPECT_EQ(1, log.Count(">>>>> Destroying 0 ports and 0 connections"));
}

}  // namespace
}  // namespace cricket
