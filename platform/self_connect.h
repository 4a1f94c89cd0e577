// The check every TCP connect path of the program makes once a connect has
// completed: a socket whose local address and port equal its peer's is
// connected to itself. On loopback that happens when the kernel picks the
// refused destination port as the source port (a simultaneous open with
// itself); such a socket is a failed connect, not a connection to a server.
#ifndef PLATFORM_SELF_CONNECT_H_
#define PLATFORM_SELF_CONNECT_H_

#include <sys/socket.h>

namespace vexa {

// Two socket names of the same family (IPv4 or IPv6) are the same address
// and port. Lengths are what getsockname / getpeername returned.
bool same_endpoint(const struct sockaddr* a, socklen_t a_len, const struct sockaddr* b,
                   socklen_t b_len);

// The connected socket fd is connected to itself. False for a descriptor
// that is not connected or has no name.
bool is_self_connected(int fd);

}  // namespace vexa

#endif  // PLATFORM_SELF_CONNECT_H_
