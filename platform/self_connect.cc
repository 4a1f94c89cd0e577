/*
 * Detects a TCP socket connected to itself by comparing its own name with its peer's.
 * is_self_connected fetches both names, and same_endpoint compares family, port and address bytes.
 * A failed lookup, or any family other than IPv4 or IPv6, counts as not self-connected.
 */
#include "platform/self_connect.h"

#include <netinet/in.h>
#include <string.h>

namespace vexa {

bool same_endpoint(const struct sockaddr* a, socklen_t a_len, const struct sockaddr* b,
                   socklen_t b_len) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    // A name shorter than the family's structure never matches, so a truncated name is never read
    // past its length.
    if (a_len < sizeof(sockaddr_in) || b_len < sizeof(sockaddr_in)) return false;
    const sockaddr_in* x = reinterpret_cast<const sockaddr_in*>(a);
    const sockaddr_in* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    if (a_len < sizeof(sockaddr_in6) || b_len < sizeof(sockaddr_in6)) return false;
    const sockaddr_in6* x = reinterpret_cast<const sockaddr_in6*>(a);
    const sockaddr_in6* y = reinterpret_cast<const sockaddr_in6*>(b);
    // Flow info and scope id are ignored; only the port and the 16 address bytes are compared.
    return x->sin6_port == y->sin6_port &&
           memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) == 0;
  }
  return false;
}

bool is_self_connected(int fd) {
  sockaddr_storage local, peer;
  socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    return false;
  }
  return same_endpoint(reinterpret_cast<sockaddr*>(&local), local_len,
                       reinterpret_cast<sockaddr*>(&peer), peer_len);
}

}  // namespace vexa
