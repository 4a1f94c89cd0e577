// desk_cloud_peer --discovery: the module's gateway discovery runs with the
// login, and the answers carry its address list (gateway mappings, then
// the adapters it searches from). Without the flag discovery stays off, so
// that a test peer never searches a real network by accident. The SSDP_*,
// CLOUD_UPNP_PROGRAM, CLOUD_NAT_LEVEL_FILE and CLOUD_TCP_STUN_* settings
// point the discovery at the test's peers.
#ifndef TOOLS_DESK_CLOUD_PEER_DISCOVERY_MODE_H_
#define TOOLS_DESK_CLOUD_PEER_DISCOVERY_MODE_H_

#include <string>

namespace desk_cloud_peer {

// Before the login (and before any other thread starts): discovery on or
// off for every login of this process.
void ChooseDiscovery(bool on);

// Prints "threads <when>=<n>", the number of this process's threads, so a
// test can see that a logout ended every thread its login started, and
// returns it. With back_to, the count is taken once the process is back to
// that many threads, or after a guard of 30 s.
int ReportThreads(const std::string& when, int back_to = -1);

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_DISCOVERY_MODE_H_
