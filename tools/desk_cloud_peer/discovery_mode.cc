#include "tools/desk_cloud_peer/discovery_mode.h"

#include <dirent.h>
#include <stdlib.h>

#include <thread>

#include "tools/desk_cloud_peer/peer_events.h"

namespace desk_cloud_peer {

void ChooseDiscovery(bool on) {
  // The module reads its settings from the environment.
  setenv("VEXA_SSDP_DISCOVERY", on ? "1" : "0", 1);
}

void ReportThreads(const std::string& when) {
  // A sanitizer's runtime adds a thread of its own when the process makes
  // its first one; a short-lived thread first puts it in every count.
  std::thread([] {}).join();
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  PeerEvent("threads " + when + "=" + std::to_string(count));
}

}  // namespace desk_cloud_peer
