/*
 * Checks two socket helpers. vexa::same_endpoint is run against constructed IPv4 and IPv6
 * addresses, including a truncated length, and vexa::is_self_connected against real loopback TCP
 * sockets: one connected to its own port, both ends of a normal connection, an unconnected socket,
 * a listener and an invalid descriptor.
 */
#include "platform/self_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Zeroes the whole storage first, so fields not set here hold zero in both addresses being
// compared. The port is narrowed to 16 bits and stored in network order.
sockaddr_storage v4(const char* ip, int port) {
  sockaddr_storage s;
  memset(&s, 0, sizeof(s));
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&s);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a->sin_addr);
  return s;
}

sockaddr_storage v6(const char* ip, int port) {
  sockaddr_storage s;
  memset(&s, 0, sizeof(s));
  sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&s);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, ip, &a->sin6_addr);
  return s;
}

TEST(SelfConnect, SameEndpointComparesFamilyAddressAndPort) {
  const socklen_t kV4 = sizeof(sockaddr_in), kV6 = sizeof(sockaddr_in6);
  struct row {
    const char* what;
    sockaddr_storage a, b;
    socklen_t a_len, b_len;
    bool same;
  } rows[] = {
      {"same v4", v4("127.0.0.1", 4000), v4("127.0.0.1", 4000), kV4, kV4, true},
      {"other port", v4("127.0.0.1", 4000), v4("127.0.0.1", 4001), kV4, kV4, false},
      {"other address", v4("127.0.0.1", 4000), v4("127.0.0.2", 4000), kV4, kV4, false},
      {"same v6", v6("::1", 4000), v6("::1", 4000), kV6, kV6, true},
      {"other v6 address", v6("::1", 4000), v6("::2", 4000), kV6, kV6, false},
      {"other family", v4("0.0.0.0", 4000), v6("::", 4000), kV4, kV6, false},
      {"short name", v4("127.0.0.1", 4000), v4("127.0.0.1", 4000), kV4, 4, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.same, vexa::same_endpoint(reinterpret_cast<const sockaddr*>(&r.a), r.a_len,
                                          reinterpret_cast<const sockaddr*>(&r.b), r.b_len))
        << r.what;
  }
}

// Binds fd to a free loopback port and returns the port.
int bind_loopback(int fd) {
  // Port 0 lets the system choose a free port, and getsockname reads that choice back. A failed
  // bind returns -1, which the caller's ASSERT_GT catches.
  sockaddr_storage s = v4("127.0.0.1", 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(sockaddr_in)) != 0) return -1;
  socklen_t len = sizeof(s);
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

// A socket bound to a port and connected to that port reaches itself on
// loopback (a simultaneous open): the situation the check is for. A real
// connection and an unconnected socket are not connected to themselves.
TEST(SelfConnect, TellsASocketConnectedToItselfFromARealConnection) {
  int self = socket(AF_INET, SOCK_STREAM, 0);
  int port = bind_loopback(self);
  ASSERT_GT(port, 0);
  sockaddr_storage target = v4("127.0.0.1", port);
  // Connecting a socket to the very port it is bound to, on loopback, produces a simultaneous
  // open, so the socket ends up connected to itself.
  ASSERT_EQ(0, connect(self, reinterpret_cast<sockaddr*>(&target), sizeof(sockaddr_in)));
  EXPECT_TRUE(vexa::is_self_connected(self));
  close(self);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  port = bind_loopback(listener);
  ASSERT_EQ(0, listen(listener, 1));
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // Checked before connect, while the socket has no peer.
  EXPECT_FALSE(vexa::is_self_connected(client));  // not connected
  target = v4("127.0.0.1", port);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&target), sizeof(sockaddr_in)));
  int accepted = accept(listener, nullptr, nullptr);
  EXPECT_FALSE(vexa::is_self_connected(client));
  EXPECT_FALSE(vexa::is_self_connected(accepted));
  EXPECT_FALSE(vexa::is_self_connected(listener));
  // An invalid descriptor must read as not self-connected rather than as an error.
  EXPECT_FALSE(vexa::is_self_connected(-1));
  close(accepted);
  close(client);
  close(listener);
}

}  // namespace
