/*
 * Writes each event as one whole line to standard output, under a lock, and flushes it at once.
 */
#include "tools/desk_cloud_peer/peer_events.h"

#include <cstdio>
#include <mutex>

namespace desk_cloud_peer {

void PeerEvent(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace desk_cloud_peer
