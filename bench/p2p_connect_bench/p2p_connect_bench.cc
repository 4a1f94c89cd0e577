// Two P2P transports in one process on 127.0.0.1 (real sockets), their
// candidates exchanged as printed XML: the time from the connect to both
// channels writable, over repeated runs, beside the pacing of the
// channel's checks (one connection checked per step while not writable).
//
//   p2p_connect_bench [RUNS]     (default 21)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "platform/settings.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tests/p2p/transport_pair.h"

namespace {

const uint32_t kLoopback = 0x7F000001;
const int kGuardMs = 10000;

// Milliseconds from the connect to both ends writable; -1 when that did
// not happen within the guard.
int OneRun(talk_base::Thread* thread) {
  p2p_test::Endpoint a(thread, nullptr, {kLoopback});
  p2p_test::Endpoint b(thread, nullptr, {kLoopback});
  a.set_peer(&b);
  b.set_peer(&a);
  uint64_t start = talk_base::Time64();
  a.Connect();
  b.Connect();
  while (!(a.proxy()->writable() && b.proxy()->writable())) {
    if (talk_base::Time64() - start > static_cast<uint64_t>(kGuardMs)) return -1;
    thread->ProcessMessages(1);
  }
  return static_cast<int>(talk_base::Time64() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 21;
  if (runs <= 0) {
    fprintf(stderr, "usage: p2p_connect_bench [RUNS]\n");
    return 2;
  }
  // Both ends gather on the loopback interface.
  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  talk_base::PhysicalSocketServer ss;
  talk_base::AutoThread thread(&ss);
  std::vector<int> times;
  for (int i = 0; i < runs; ++i) {
    int ms = OneRun(&thread);
    if (ms < 0) {
      fprintf(stderr, "run %d: not writable within %d ms\n", i, kGuardMs);
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const int median = times[times.size() / 2];
  const long long pacing = vexa::settings::p2p_ping_unwritable_ms();
  printf("p2p connect on loopback, %d runs\n", runs);
  printf("start to both writable: median %d ms, min %d ms, max %d ms\n", median,
         times.front(), times.back());
  printf("check pacing while not writable: one check per %lld ms; "
         "median = %.1f steps\n",
         pacing, static_cast<double>(median) / static_cast<double>(pacing));
  return 0;
}
