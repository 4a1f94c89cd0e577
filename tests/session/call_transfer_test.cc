// The data channels of a call end to end: both sides' engines, data
// channels, pseudo-TCP channels and streams over a lossy, reordering fake
// network.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/session/call_harness.h"

namespace session_test {
namespace {

const int kMiB = 1 << 20;

struct Stream {
  const char* what;
  int channel;    // engine channel number
  int from_side;  // the writing side
  int max_message;
};

// Every stream of the table at once: the writer sends total bytes in
// messages of random sizes, the reader takes them in reads of random sizes,
// and both hash what they saw.
void RunStreams(CallHarness* call, const std::vector<Stream>& streams,
                int total) {
  std::vector<StreamHash> sent(streams.size()), got(streams.size());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t i = 0; i < streams.size(); ++i) {
    const Stream s = streams[i];
    threads.emplace_back([&, s, i] {
      std::mt19937 rng(1000 + i);
      std::vector<char> message(s.max_message);
      for (int done = 0; done < total;) {
        int n = std::min<int>(1 + rng() % s.max_message, total - done);
        for (int k = 0; k < n; ++k) message[k] = static_cast<char>(rng());
        sent[i].Add(message.data(), n);
        if (call->engine(s.from_side).Send(s.channel, Malloced(message.data(), n), n) != n) {
          ++failures;
          return;
        }
        done += n;
      }
    });
    threads.emplace_back([&, s, i] {
      std::mt19937 rng(2000 + i);
      std::vector<char> buffer(65536);
      for (int done = 0; done < total;) {
        int n = std::min<int>(1 + rng() % buffer.size(), total - done);
        if (call->engine(1 - s.from_side).Read(s.channel, buffer.data(), n) != n) {
          ++failures;
          return;
        }
        got[i].Add(buffer.data(), n);
        done += n;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  for (size_t i = 0; i < streams.size(); ++i)
    EXPECT_EQ(sent[i].value, got[i].value) << streams[i].what;
}

const std::vector<Stream> kAllStreams = {
    {"control, viewer to server", 0, CallHarness::kViewer, 40000},
    {"control, server to viewer", 0, CallHarness::kServer, 40000},
    {"video, server to viewer", 1, CallHarness::kServer, 65536},
    {"data 3, viewer to server", 3, CallHarness::kViewer, 32759},
    {"data 4, server to viewer", 4, CallHarness::kServer, 32759},
};

// After the transfer each side hangs up: every channel hears its stream's
// close exactly once (its use count falls from 2 to 1, the registry's), and
// the channel layer's release then deletes it.
void HangUpAndCheckOneClose(CallHarness* call) {
  const int numbers[] = {0, 1, 3};
  for (int side = 0; side < 2; ++side) {
    for (int number : numbers) EXPECT_EQ(2, call->engine(side).GetUseCount(number));
    call->HangUp(side);
    for (int number : numbers) {
      EXPECT_TRUE(WaitFor([&] { return call->engine(side).GetUseCount(number) == 1; }))
          << "side " << side << " channel " << number;
    }
    call->Settle(side);
    for (int number : numbers) EXPECT_EQ(1, call->engine(side).GetUseCount(number));
    call->ReleaseChannels(side);
    EXPECT_TRUE(WaitFor([&] { return call->engine(side).live_channel_count() == 0; }));
  }
}

TEST(CallTransferTest, EightMiBPerChannelOverALossyReorderingLink) {
  CallHarness call(11);
  call.network().SetLink({0.01, 0.02});
  for (const char* name : {"control", "rvideo", "data"}) call.Open(name);
  RunStreams(&call, kAllStreams, 8 * kMiB);
  EXPECT_GT(call.network().dropped(), 0);
  HangUpAndCheckOneClose(&call);
}

// The same paths, smaller, for the thread sanitizer.
TEST(CallTransferThreadedTest, EveryChannelBothWaysOverALossyLink) {
  CallHarness call(12);
  call.network().SetLink({0.01, 0.02});
  for (const char* name : {"control", "rvideo", "data"}) call.Open(name);
  RunStreams(&call, kAllStreams, 256 * 1024);
  HangUpAndCheckOneClose(&call);
}

}  // namespace
}  // namespace session_test
