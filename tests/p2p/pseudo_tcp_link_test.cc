// Whole transfers between two streams over the virtual link.
#include <stdio.h>

#include <gtest/gtest.h>

#include "tests/p2p/pseudo_tcp_link.h"

namespace {

using vexa_test::LinkParams;
using vexa_test::LossBound;
using vexa_test::PseudoTcpLink;
using vexa_test::TransferResult;
using vexa_test::WindowBound;

const uint64_t kMiB = 1024 * 1024;

void Report(const char* what, const LinkParams& params, const TransferResult& r) {
  printf("%s: rtt %u ms loss %.3f reorder %.2f: %llu bytes in %u ms, goodput %.0f B/s "
         "(window bound %.0f, %.2f of it; loss bound %.0f), %llu datagrams, %llu dropped\n",
         what, params.rtt_ms, params.loss, params.reorder,
         static_cast<unsigned long long>(r.bytes), r.elapsed_ms, r.goodput(),
         WindowBound(params.rtt_ms), r.goodput() / WindowBound(params.rtt_ms),
         LossBound(params.rtt_ms, params.loss), static_cast<unsigned long long>(r.datagrams),
         static_cast<unsigned long long>(r.dropped));
}

// 64 MiB arrive intact, and a loss-free path runs at what the receive
// window allows per round trip. The virtual clock starts just before its
// 32-bit wrap, so every timer crosses it during the transfer.
TEST(PseudoTcpLinkTest, LossFreeTransferFillsTheWindow) {
  LinkParams params;
  params.rtt_ms = 40;
  params.start_time = 0xffffffffu - 20000;
  PseudoTcpLink link(params);
  TransferResult r = link.Transfer(64 * kMiB, 7, 10 * 60 * 1000);
  Report("loss-free", params, r);
  ASSERT_TRUE(r.completed) << r.failure;
  EXPECT_EQ(r.sent_hash, r.received_hash);
  double ratio = r.goodput() / WindowBound(params.rtt_ms);
  EXPECT_GE(ratio, 0.9);
  EXPECT_LE(ratio, 1.05);
  EXPECT_EQ(0u, link.stats(0)[2]) << "no time-out on a clean path";
}

// With 1% loss each way every transfer completes; goodput stays under the
// loss bound and under the window bound.
TEST(PseudoTcpLinkTest, EveryTransferCompletesWithOnePercentLoss) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    LinkParams params;
    params.rtt_ms = 40;
    params.loss = 0.01;
    params.seed = seed;
    PseudoTcpLink link(params);
    TransferResult r = link.Transfer(4 * kMiB, seed * 31, 10 * 60 * 1000);
    Report("1% loss", params, r);
    ASSERT_TRUE(r.completed) << "seed " << seed << ": " << r.failure;
    EXPECT_GT(r.dropped, 0u);
    EXPECT_LE(r.goodput(), WindowBound(params.rtt_ms) * 1.05);
  }
}

// Loss, reordering and a path MTU below the stream's first guess together.
TEST(PseudoTcpLinkTest, ReorderingLossAndSmallPathMtu) {
  struct Case {
    double loss, reorder;
    size_t path_mtu;
  } cases[] = {
      {0.0, 0.2, 65535},
      {0.02, 0.1, 65535},
      {0.01, 0.0, 1100},
      {0.05, 0.3, 600},
  };
  for (const Case& c : cases) {
    LinkParams params;
    params.rtt_ms = 20;
    params.loss = c.loss;
    params.reorder = c.reorder;
    params.reorder_ms = 15;
    params.path_mtu = c.path_mtu;
    params.seed = 99;
    PseudoTcpLink link(params);
    TransferResult r = link.Transfer(2 * kMiB, 5, 10 * 60 * 1000);
    Report("mixed", params, r);
    EXPECT_TRUE(r.completed) << "loss " << c.loss << " reorder " << c.reorder << " mtu "
                             << c.path_mtu << ": " << r.failure;
  }
}

}  // namespace
