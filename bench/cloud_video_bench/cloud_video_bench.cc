// Video goodput over a cloud call's video channel ("rvideo"): the desktop
// server's data channel sends video messages (16-byte header, then the
// payload) through its sender/receiver thread and pseudo-TCP stream; the
// viewer's video channel is read as the viewer reads it, header then
// payload, through the media engine. Between the two transport channels
// every datagram takes DELAY ms each way (in order). The goodput of the
// payload after a warm-up is set beside the bound of pseudo-TCP's receive
// window per round trip (32768 bytes per 2 x DELAY ms).
//
//   cloud_video_bench [MEGABYTES [DELAY_MS [RUNS]]]     (default 4 20 3)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "session/zel_data_channel.h"
#include "talk/base/byte_order.h"
#include "talk/base/time_utils.h"
#include "tests/p2p/pseudo_tcp_link.h"
#include "tests/session/call_harness.h"

namespace {

const int kPayload = 60000;         // one video message's payload
const int kQueueAhead = 1 << 20;    // the sender keeps this much queued
const int64_t kWarmUp = 1 << 20;    // bytes before the clock starts

struct Run {
  double goodput = 0;  // payload bytes per second after the warm-up
  uint32_t rtt = 0;    // the stream's average round trip (ms)
  bool ok = false;
};

Run OneRun(int64_t total, int delay_ms, uint32_t seed) {
  using session_test::CallHarness;
  Run run;
  CallHarness call(seed);
  session_test::FakeNetwork::Link net{0, 0, delay_ms};
  call.network().SetLink(net);
  call.Open("rvideo");
  cricket::ZEL_DataChannel* sender =
      dynamic_cast<cricket::ZEL_DataChannel*>(call.channel(CallHarness::kServer, "rvideo"));
  if (sender == nullptr) return run;

  std::atomic<bool> stop{false};
  std::thread source([&] {
    uint32_t sequence = 1;
    std::vector<uint8_t> message(16 + kPayload, 0x5a);
    while (!stop) {
      if (sender->queued_bytes() > kQueueAhead) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      talk_base::SetLE32(message.data(), sequence++);
      talk_base::SetLE32(message.data() + 4, kPayload);
      call.engine(CallHarness::kServer)
          .Send(1, session_test::Malloced(message.data(), static_cast<int>(message.size())),
                static_cast<int>(message.size()));
    }
  });

  std::vector<uint8_t> payload(kPayload);
  int64_t received = 0;
  uint64_t started = 0;
  bool ok = true;
  while (received < kWarmUp + total) {
    uint8_t header[16];
    if (call.engine(CallHarness::kViewer).Read(1, header, sizeof(header)) != 16 ||
        talk_base::GetLE32(header + 4) != static_cast<uint32_t>(kPayload) ||
        call.engine(CallHarness::kViewer).Read(1, payload.data(), kPayload) != kPayload) {
      ok = false;
      break;
    }
    received += kPayload;
    if (started == 0 && received >= kWarmUp) started = talk_base::Time64();
  }
  uint64_t ended = talk_base::Time64();
  nt_channel_info info;
  if (call.engine(CallHarness::kViewer).GetChannelInfo(1, &info)) run.rtt = info.counters[5];
  stop = true;
  source.join();
  run.ok = ok && ended > started;
  if (run.ok) run.goodput = (received - kWarmUp) * 1000.0 / static_cast<double>(ended - started);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? atoi(argv[1]) : 4;
  int delay_ms = argc > 2 ? atoi(argv[2]) : 20;
  int runs = argc > 3 ? atoi(argv[3]) : 3;
  if (megabytes <= 0 || delay_ms <= 0 || runs <= 0) {
    fprintf(stderr, "usage: cloud_video_bench [MEGABYTES [DELAY_MS [RUNS]]]\n");
    return 2;
  }
  double bound = vexa_test::WindowBound(static_cast<uint32_t>(2 * delay_ms));
  printf("video channel, %d ms each way, %d MB of %d-byte messages per run\n", delay_ms,
         megabytes, kPayload);
  printf("%-4s %12s %8s %12s %8s\n", "run", "goodput_KB/s", "rtt_ms", "bound_KB/s", "of_bound");
  std::vector<double> goodputs;
  for (int i = 0; i < runs; ++i) {
    Run run = OneRun(static_cast<int64_t>(megabytes) << 20, delay_ms, 1 + i);
    if (!run.ok) {
      fprintf(stderr, "run %d: the stream ended early\n", i);
      return 1;
    }
    goodputs.push_back(run.goodput);
    printf("%-4d %12.0f %8u %12.0f %8.2f\n", i, run.goodput / 1000, run.rtt, bound / 1000,
           run.goodput / bound);
  }
  std::sort(goodputs.begin(), goodputs.end());
  double median = goodputs[goodputs.size() / 2];
  printf("median %.0f KB/s, %.2f of the window bound (goal 0.80)\n", median / 1000,
         median / bound);
  return 0;
}
