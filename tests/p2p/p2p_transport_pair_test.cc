// Two P2P transports in one process on the virtual network (virtual time),
// exchanging their candidates as printed and parsed XML: how soon the
// channels become writable, what they carry, the best connection each side
// reports, and the move to TCP when UDP is blocked from the start or lost
// during the call. A threaded run sends from several threads while the
// worker switches and destroys connections.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/connection.h"
#include "p2p/port.h"
#include "platform/settings.h"
#include "talk/base/firewall_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/p2p/port_test_util.h"
#include "tests/p2p/transport_pair.h"

namespace cricket {
namespace {

using namespace p2p_test;

const int kPackets = 1000;

// The protocol of the best connection's local candidate, "" for none.
std::string BestProtocol(Endpoint* end) {
  Connection* best = end->channel()->best_connection();
  return best ? best->local_candidate().protocol : std::string();
}

// Counts something on the thread that runs its message and keeps the
// result for another thread to read.
class OnWorker : public talk_base::MessageHandler {
 public:
  explicit OnWorker(std::function<uint64_t()> count) : count_(std::move(count)) {}
  void OnMessage(talk_base::Message*) override {
    value_.store(count_());
    done_.store(true);
  }
  bool done() const { return done_.load(); }
  uint64_t value() const { return value_.load(); }

 private:
  std::function<uint64_t()> count_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> value_{0};
};

// Makes a and b each other's peer, connects both and serves signaling
// until both are writable; false after the hang guard.
bool ConnectPair(talk_base::Thread* signaling, Endpoint* a, Endpoint* b) {
  a->set_peer(b);
  b->set_peer(a);
  a->Connect();
  b->Connect();
  return RunUntil(signaling,
                  [&] { return a->proxy()->writable() && b->proxy()->writable(); },
                  kHangGuardMs);
}

class P2PTransportPairTest : public ::testing::Test {
 protected:
  P2PTransportPairTest()
      : vss_(true),
        firewall_(&vss_, nullptr),
        thread_(&firewall_),
        a_(&thread_, nullptr, {kIpA}),
        b_(&thread_, nullptr, {kIpB}) {
    vss_.SetDelay(10);
    a_.set_peer(&b_);
    b_.set_peer(&a_);
  }

  bool RunUntil(const std::function<bool()>& done, int ms) {
    return p2p_test::RunUntil(&thread_, done, ms);
  }
  bool BothWritable() {
    return a_.proxy()->writable() && b_.proxy()->writable();
  }
  void BlockUdp() {
    firewall_.AddRule(false, talk_base::FP_UDP, talk_base::FD_ANY,
                      talk_base::SocketAddress());
  }
  // Sends count numbered packets each way and checks that they arrive
  // whole and in order.
  void Exchange(int count) {
    size_t a_before = a_.packet_count(), b_before = b_.packet_count();
    for (int i = 0; i < count; ++i) {
      std::string to_b = "a->b " + std::to_string(i) + std::string(100, 'x');
      std::string to_a = "b->a " + std::to_string(i) + std::string(200, 'y');
      ASSERT_EQ(static_cast<int>(to_b.size()),
                a_.proxy()->SendPacket(to_b.data(), to_b.size()));
      ASSERT_EQ(static_cast<int>(to_a.size()),
                b_.proxy()->SendPacket(to_a.data(), to_a.size()));
      if (i % 100 == 99) RunUntil([] { return false; }, 20);
    }
    ASSERT_TRUE(RunUntil(
        [&] {
          return a_.packet_count() == a_before + count &&
                 b_.packet_count() == b_before + count;
        },
        kHangGuardMs));
    std::vector<std::string> at_a = a_.packets(), at_b = b_.packets();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ("a->b " + std::to_string(i) + std::string(100, 'x'),
                at_b[b_before + i]);
      EXPECT_EQ("b->a " + std::to_string(i) + std::string(200, 'y'),
                at_a[a_before + i]);
    }
  }

  talk_base::VirtualSocketServer vss_;
  talk_base::FirewallSocketServer firewall_;
  talk_base::AutoThread thread_;
  Endpoint a_;
  Endpoint b_;
};

TEST_F(P2PTransportPairTest, WritableWithinTwoSecondsAndCarriesPackets) {
  uint64_t start = talk_base::Time64();
  a_.Connect();
  b_.Connect();
  EXPECT_EQ(-1, a_.proxy()->SendPacket("early", 5));
  EXPECT_EQ(EWOULDBLOCK, a_.proxy()->GetError());
  ASSERT_TRUE(RunUntil([&] { return BothWritable(); }, 2000));
  EXPECT_LE(talk_base::Time64() - start, 2000u);
  RecordProperty("writable_ms", static_cast<int>(talk_base::Time64() - start));
  EXPECT_GT(a_.messages_sent(), 0);
  EXPECT_EQ(0, a_.refused() + b_.refused() + a_.errors() + b_.errors());

  Exchange(kPackets);

  // One best connection, reported once per side, even after a while.
  RunUntil([] { return false; }, 5000);
  std::vector<std::string> best_a = a_.best(), best_b = b_.best();
  ASSERT_EQ(1u, best_a.size());
  ASSERT_EQ(1u, best_b.size());
  EXPECT_EQ(0u, best_a[0].find("audio:local:10.0.0.1:")) << best_a[0];
  EXPECT_NE(std::string::npos, best_a[0].find(" -> audio:local:10.0.0.2:"));
  EXPECT_EQ(0u, best_b[0].find("audio:local:10.0.0.2:")) << best_b[0];
  EXPECT_EQ("udp", BestProtocol(&a_));
  // The writable UDP connection taught each allocator its phase.
  EXPECT_EQ(PHASE_UDP, a_.allocator().BestWritablePhase());
}

// UDP blocked from the start: the TCP phase (2 s + 4 s after gathering
// starts) brings TCP candidates, whose connection becomes the best.
TEST_F(P2PTransportPairTest, UdpBlockedFromTheStartGoesTcp) {
  BlockUdp();
  uint64_t start = talk_base::Time64();
  a_.Connect();
  b_.Connect();
  const int tcp_phase = static_cast<int>(vexa::settings::alloc_first_step_ms() +
                                         vexa::settings::alloc_step_ms());
  ASSERT_TRUE(RunUntil([&] { return BothWritable(); }, tcp_phase + 2000));
  EXPECT_GE(talk_base::Time64() - start, static_cast<uint64_t>(tcp_phase));
  RecordProperty("tcp_writable_ms", static_cast<int>(talk_base::Time64() - start));
  EXPECT_EQ("tcp", BestProtocol(&a_));
  EXPECT_EQ("tcp", BestProtocol(&b_));
  EXPECT_EQ(1u, a_.best().size());
  EXPECT_EQ(1u, b_.best().size());
  Exchange(200);
}

// UDP lost during the call: the best connection turns unwritable once its
// checks have gone unanswered (5 of them over the unwritable time), a new
// generation gathers at once and its TCP phase comes 2 s + 4 s later.
TEST_F(P2PTransportPairTest, UdpLostDuringTheCallFailsOverToTcp) {
  a_.Connect();
  b_.Connect();
  ASSERT_TRUE(RunUntil([&] { return BothWritable(); }, 2000));
  Exchange(10);
  BlockUdp();
  uint64_t blocked = talk_base::Time64();
  const int failover = static_cast<int>(
      vexa::settings::conn_unwritable_ms() + vexa::settings::p2p_best_ping_ms() +
      vexa::settings::p2p_ping_writable_ms() +
      vexa::settings::alloc_first_step_ms() + vexa::settings::alloc_step_ms());
  ASSERT_TRUE(RunUntil(
      [&] {
        return BothWritable() && BestProtocol(&a_) == "tcp" &&
               BestProtocol(&b_) == "tcp";
      },
      failover + 2000));
  uint64_t took = talk_base::Time64() - blocked;
  RecordProperty("failover_ms", static_cast<int>(took));
  EXPECT_GE(took, static_cast<uint64_t>(vexa::settings::conn_unwritable_ms()));
  // The new best is announced once more on each side.
  EXPECT_EQ(2u, a_.best().size());
  EXPECT_EQ(2u, b_.best().size());
  EXPECT_EQ(1u, a_.channel()->allocator_sessions().size() - 1);
  Exchange(200);
}

// Several threads send on one end while the worker switches its best
// connection (destroying it again and again, on two networks) and resets
// the channel, which deletes every connection at once. Senders see sent packets or EWOULDBLOCK, never a
// switched-out or deleted connection.
TEST(P2PTransportThreadedTest, SendersWhileTheWorkerSwitchesAndDestroys) {
  // Quick checks, so that destroyed connections come back soon.
  setenv("VEXA_P2P_PING_WRITABLE_MS", "20", 1);
  setenv("VEXA_P2P_BEST_PING_MS", "40", 1);
  talk_base::VirtualSocketServer vss;
  talk_base::AutoThread signaling;
  talk_base::Thread worker(&vss);
  worker.Start();
  {
    Endpoint a(&signaling, &worker, {kIpA, 0x0A000101});
    Endpoint b(&signaling, &worker, {kIpB});
    ASSERT_TRUE(ConnectPair(&signaling, &a, &b));

    std::atomic<bool> stop(false);
    std::atomic<int> sent(0), blocked(0), failed(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; !stop; ++i) {
          std::string packet = "t" + std::to_string(t) + ":" + std::to_string(i);
          int result = a.proxy()->SendPacket(packet.data(), packet.size());
          if (result == static_cast<int>(packet.size())) {
            ++sent;
          } else if (a.proxy()->GetError() == EWOULDBLOCK) {
            ++blocked;
          } else {
            ++failed;
          }
          // A pause after each packet, as a real sender waits for its
          // stream's acknowledgements: a flood would keep the worker
          // delivering packets and away from its other work.
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      });
    }

    // On the worker: destroy the best connection, so that the channel
    // switches to the one on the other network; the peer's next check
    // brings a destroyed one back.
    struct Destroyer : public talk_base::MessageHandler {
      explicit Destroyer(Endpoint* end) : end(end) {}
      void OnMessage(talk_base::Message*) override {
        Connection* best = end->channel()->best_connection();
        if (best && best->writable()) {
          best->Destroy();
          ++destroyed;
        }
      }
      Endpoint* end;
      std::atomic<int> destroyed{0};
    } destroyer(&a);
    // Now and then the signalling side also resets the channel (every
    // connection goes at once) and connects it again. For two seconds at
    // least, and on until each has happened twice and packets came through,
    // however few rounds a loaded machine runs in that time.
    int resets = 0;
    const uint64_t start = talk_base::Time64();
    for (int round = 1;; ++round) {
      const uint64_t ran = talk_base::Time64() - start;
      if (ran >= 2000 && destroyer.destroyed >= 2 && resets >= 2 &&
          b.packet_count() > 0)
        break;
      if (ran >= 6 * static_cast<uint64_t>(kHangGuardMs)) break;
      worker.Post(&destroyer);
      if (round % 12 == 0) {
        a.transport()->ResetChannels();
        a.transport()->ConnectChannels();
        ++resets;
      }
      RunUntil(&signaling, [] { return false; }, 30);
    }
    a.transport()->ResetChannels();
    RunUntil(&signaling, [] { return false; }, 100);
    stop = true;
    for (std::thread& sender : senders) sender.join();
    worker.Clear(&destroyer);

    EXPECT_GE(destroyer.destroyed, 2);
    EXPECT_GE(resets, 2);
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(0, failed.load());
    // Every packet that arrived is one that was sent, whole.
    for (const std::string& packet : b.packets()) {
      ASSERT_GE(packet.size(), 4u);
      EXPECT_EQ('t', packet[0]);
      EXPECT_EQ(':', packet[2]);
    }
    EXPECT_GT(b.packet_count(), 0u);
  }
  worker.Stop();
  worker.Join();
  unsetenv("VEXA_P2P_PING_WRITABLE_MS");
  unsetenv("VEXA_P2P_BEST_PING_MS");
}

// Senders on several threads while the best connection is a TCP
// connection, whose socket the worker also writes (its checks, and the
// rest of a send the socket could not take at once). Every packet the
// connection took arrives whole, in the order of its sender. A packet that
// meets a full socket on the worker is dropped, as on any datagram
// channel: a loaded machine starves the worker while the senders post.
TEST(P2PTransportThreadedTest, SendersOverATcpConnection) {
  setenv("VEXA_ALLOC_FIRST_STEP_MS", "20", 1);
  setenv("VEXA_ALLOC_STEP_MS", "20", 1);
  // Frequent checks on the worker beside the senders.
  setenv("VEXA_P2P_PING_WRITABLE_MS", "5", 1);
  setenv("VEXA_P2P_BEST_PING_MS", "5", 1);
  talk_base::VirtualSocketServer vss;
  talk_base::FirewallSocketServer firewall(&vss, nullptr);
  firewall.AddRule(false, talk_base::FP_UDP, talk_base::FD_ANY,
                   talk_base::SocketAddress());
  talk_base::AutoThread signaling;
  talk_base::Thread worker(&firewall);
  worker.Start();
  {
    Endpoint a(&signaling, &worker, {kIpA});
    Endpoint b(&signaling, &worker, {kIpB});
    ASSERT_TRUE(ConnectPair(&signaling, &a, &b));

    const int kThreads = 3, kEach = 300;
    std::atomic<int> failed(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string packet = std::to_string(t) + ":" + std::to_string(i) +
                               ":" + std::string(200 + i % 300, 'p');
          if (a.proxy()->SendPacket(packet.data(), packet.size()) !=
              static_cast<int>(packet.size()))
            ++failed;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(0, failed.load());
    // Posted after every packet the senders handed over, so it runs once
    // the worker has sent or dropped them all.
    OnWorker count_taken([&] {
      uint64_t bytes = 0;
      for (cricket::Connection* conn : a.channel()->connections())
        bytes += conn->sent_total_bytes();
      return bytes;
    });
    worker.Post(&count_taken);
    ASSERT_TRUE(RunUntil(&signaling,
                         [&] { return count_taken.done() && b.byte_count() == count_taken.value(); },
                         kHangGuardMs));
    EXPECT_GT(b.packet_count(), 0u);
    std::vector<int> next(kThreads, 0);
    for (const std::string& packet : b.packets()) {
      size_t colon = packet.find(':');
      ASSERT_NE(std::string::npos, colon);
      int t = std::stoi(packet.substr(0, colon));
      int i = std::stoi(packet.substr(colon + 1));
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_LE(next[t], i) << "sender " << t;
      next[t] = i + 1;
      EXPECT_EQ(packet.size(), packet.find_last_not_of('p') + 1 +
                                   (200 + i % 300));
    }
  }
  worker.Stop();
  worker.Join();
  unsetenv("VEXA_ALLOC_FIRST_STEP_MS");
  unsetenv("VEXA_ALLOC_STEP_MS");
  unsetenv("VEXA_P2P_PING_WRITABLE_MS");
  unsetenv("VEXA_P2P_BEST_PING_MS");
}

}  // namespace
}  // namespace cricket
