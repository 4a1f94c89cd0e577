#include "tools/desk_cloud_peer/discovery_mode.h"

#include <stdlib.h>

#include "tests/thread_count.h"
#include "tools/desk_cloud_peer/peer_events.h"

namespace desk_cloud_peer {

void ChooseDiscovery(bool on) {
  // The module reads its settings from the environment.
  setenv("VEXA_SSDP_DISCOVERY", on ? "1" : "0", 1);
}

int ReportThreads(const std::string& when, int back_to) {
  // Threads the logout joined a moment ago may still be listed for a while.
  if (back_to >= 0) test_support::ThreadsBackTo(back_to);
  int count = test_support::ProcessThreadCount();
  PeerEvent("threads " + when + "=" + std::to_string(count));
  return count;
}

}  // namespace desk_cloud_peer
