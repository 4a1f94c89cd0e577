// The event lines of desk_cloud_peer: one line per thing it does, on
// standard output, flushed at once, whole lines from any thread.
#ifndef TOOLS_DESK_CLOUD_PEER_PEER_EVENTS_H_
#define TOOLS_DESK_CLOUD_PEER_PEER_EVENTS_H_

#include <string>

namespace desk_cloud_peer {

void PeerEvent(const std::string& line);

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_PEER_EVENTS_H_
