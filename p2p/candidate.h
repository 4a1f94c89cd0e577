// A transport candidate: one address at which this end or the peer can be
// reached for one channel, with the credentials that checks to it carry.
// A plain value, copied freely.
#ifndef P2P_CANDIDATE_H_
#define P2P_CANDIDATE_H_

#include <cstdint>
#include <string>

#include "talk/base/socket_address.h"

namespace cricket {

struct Candidate {
  // The channel's name (for example "rtp").
  std::string name;
  // "udp", "tcp" or "ssltcp".
  std::string protocol;
  // Where the peer sends to.
  talk_base::SocketAddress address;
  // -1 until the allocator sets it.
  float preference = -1.0f;
  // The port's user-name fragment and password (on a relay port, the
  // relay credentials).
  std::string username;
  std::string password;
  // "local", "stun" or "relay".
  std::string type;
  // The name of the network interface the port runs on.
  std::string network_name;
  uint32_t generation = 0;
};

}  // namespace cricket

#endif  // P2P_CANDIDATE_H_
