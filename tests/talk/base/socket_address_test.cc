/*
 * Checks SocketAddress, an IPv4 address and port that can also hold a hostname. The tests cover
 * parsing text with and without lookup, printing, range checks, comparison, hashing, and
 * conversion to sockaddr_in and a raw byte form. In the table test, each text goes through SetIP,
 * StringToIP and the three-argument constructor, and all three must agree. ToString prints a
 * stored name in place of the dotted IP. Equality stops looking at names once both IPs are set.
 */
#include "talk/base/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <map>
#include <set>
#include <string>

namespace talk_base {
namespace {

// Packs four octets into a host-order address with the first octet highest, so Ip(10, 1, 2, 3) is
// 10<<24 | 1<<16 | 2<<8 | 3. Only the first octet is cast before shifting; the others stay int,
// which holds 255<<16 without trouble.
uint32_t Ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (b << 16) | (c << 8) | d;
}

// Parsing without name resolution: what ip() and ToString() give.
TEST(SocketAddressTest, ParseAndPrintTable) {
  // A row holds the text given to SetIP with lookup off, the port set afterwards, the host-order
  // IP expected from ip() and StringToIP, the expected SetIP result and the expected ToString
  // output.
  struct Case {
    const char* text;
    int port;
    uint32_t ip;
    bool ok;
    const char* printed;
  } cases[] = {
      {"10.1.2.3", 6783, Ip(10, 1, 2, 3), true, "10.1.2.3:6783"},
      {"0.0.0.0", 0, 0, false, "0.0.0.0:0"},  // numeric 0 counts as failure
      {"255.255.255.255", 65535, Ip(255, 255, 255, 255), true,
       "255.255.255.255:65535"},
      {"127.1", 1, Ip(127, 0, 0, 1), true, "127.1:1"},  // inet_aton forms
      {"0x7f.1", 2, Ip(127, 0, 0, 1), true, "0x7f.1:2"},
      {"192.168.0.010", 3, Ip(192, 168, 0, 8), true, "192.168.0.010:3"},
      {"3232235521", 4, Ip(192, 168, 0, 1), true, "3232235521:4"},
      {"printer", 6783, 0, false, "printer:6783"},  // names need use_dns
      {"256.1.1.1", 5, 0, false, "256.1.1.1:5"},
      {"1.2.3.4.5", 5, 0, false, "1.2.3.4.5:5"},
      {"1.2.3.x", 5, 0, false, "1.2.3.x:5"},
      {"", 5, 0, true, "0.0.0.0:5"},  // nothing to resolve
      {"10.0.0.1", 65537, Ip(10, 0, 0, 1), true, "10.0.0.1:1"},  // low 16 bits
  };
  for (const Case& c : cases) {
    SocketAddress addr;
    // SetIP keeps the text as the hostname even when parsing fails. That is why hostname() matches
    // the input in every row and failed rows print the name instead of 0.0.0.0. Only the empty
    // text prints the IP.
    EXPECT_EQ(c.ok, addr.SetIP(c.text, false)) << c.text;
    // Only the low 16 bits of the port are kept, so 65537 becomes 65537 - 65536 = 1, as the last
    // row expects.
    addr.SetPort(c.port);
    EXPECT_EQ(c.ip, addr.ip()) << c.text;
    EXPECT_EQ(c.ip, SocketAddress::StringToIP(c.text, false)) << c.text;
    EXPECT_EQ(c.printed, addr.ToString()) << c.text;
    EXPECT_EQ(c.text, addr.hostname()) << c.text;
    SocketAddress made(c.text, c.port, false);
    EXPECT_EQ(addr, made) << c.text;
    EXPECT_EQ(*c.text != '\0' && c.ip == 0, made.IsUnresolved()) << c.text;
  }
}

// IPToString always gives dotted form. SetResolvedIP fills in the IP but keeps the name, and the
// numeric SetIP drops the name.
TEST(SocketAddressTest, NumericAddressPrintsDotted) {
  EXPECT_EQ("0.0.0.0", SocketAddress::IPToString(0));
  EXPECT_EQ("1.2.3.4", SocketAddress::IPToString(Ip(1, 2, 3, 4)));
  SocketAddress addr(Ip(192, 168, 0, 5), 6783);
  EXPECT_EQ("192.168.0.5:6783", addr.ToString());
  EXPECT_EQ("6783", addr.PortAsString());
  addr.SetIP("printer", false);
  addr.SetResolvedIP(Ip(1, 1, 1, 1));  // keeps the name
  EXPECT_EQ("printer:6783", addr.ToString());
  EXPECT_EQ("1.1.1.1", addr.IPAsString());
  addr.SetIP(Ip(2, 2, 2, 2));  // forgets it
  EXPECT_EQ("2.2.2.2:6783", addr.ToString());
}

// Needs working name lookup for localhost. With lookup on, the constructor resolves at once. With
// it off, the address stays unresolved until ResolveIP. In both cases the printed form keeps the
// name.
TEST(SocketAddressTest, LocalhostResolvesWithLookup) {
  SocketAddress addr("localhost", 80, true);
  EXPECT_TRUE(addr.IsLoopbackIP()) << SocketAddress::IPToString(addr.ip());
  EXPECT_EQ("localhost:80", addr.ToString());
  SocketAddress later("localhost", 80, false);
  EXPECT_TRUE(later.IsUnresolved());
  EXPECT_TRUE(later.ResolveIP());
  EXPECT_FALSE(later.IsUnresolved());
}

// Private here covers 10/8, 172.16/12, 192.168/16 and also loopback 127/8. The 172 rows sit on
// both sides of the 16 and 31 edges.
TEST(SocketAddressTest, Classification) {
  struct Case {
    uint32_t ip;
    bool any, loopback, priv;
  } cases[] = {
      {0, true, false, false},
      {Ip(127, 0, 0, 1), false, true, true},
      {Ip(127, 255, 1, 2), false, true, true},
      {Ip(10, 0, 0, 1), false, false, true},
      {Ip(11, 0, 0, 1), false, false, false},
      {Ip(172, 15, 255, 255), false, false, false},
      {Ip(172, 16, 0, 0), false, false, true},
      {Ip(172, 31, 255, 255), false, false, true},
      {Ip(172, 32, 0, 0), false, false, false},
      {Ip(192, 168, 1, 1), false, false, true},
      {Ip(192, 169, 0, 1), false, false, false},
      {Ip(8, 8, 8, 8), false, false, false},
  };
  for (const Case& c : cases) {
    SocketAddress addr(c.ip, 1);
    EXPECT_EQ(c.any, addr.IsAny()) << addr.ToString();
    EXPECT_EQ(c.loopback, addr.IsLoopbackIP()) << addr.ToString();
    EXPECT_EQ(c.priv, addr.IsPrivateIP()) << addr.ToString();
  }
  // An unresolved name leaves the IP at 0, and IsAny looks only at the IP.
  SocketAddress named("printer", 1, false);
  EXPECT_TRUE(named.IsAny());
}

// Expected order: unresolved names come before resolved addresses, names compare as text ("alpha"
// before "beta"), and with equal names the lower port comes first.
TEST(SocketAddressTest, EqualityOrderAndHash) {
  SocketAddress a("alpha", 5, false), a2("alpha", 5, false),
      b("beta", 5, false), a6("alpha", 6, false);
  SocketAddress x(Ip(1, 2, 3, 4), 5), y(Ip(1, 2, 3, 4), 5);
  SocketAddress xn("alpha", 5, false);
  xn.SetResolvedIP(Ip(1, 2, 3, 4));
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  EXPECT_NE(a, a6);
  EXPECT_EQ(x, y);
  EXPECT_EQ(x, xn);  // names ignored once the IPs are set
  EXPECT_TRUE(a < x);
  EXPECT_FALSE(x < a);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a < a6);

  // Used as a map key: a strict weak order consistent with ==.
  std::set<SocketAddress> keys = {a, a2, b, a6, x, y, xn,
                                  SocketAddress(Ip(1, 2, 3, 4), 4)};
  // Eight inserts give five keys. a and a2 are one key, and x, y and xn are another; b, a6 and the
  // port-4 address make three more.
  EXPECT_EQ(5u, keys.size());
  for (const SocketAddress& k1 : keys)
    for (const SocketAddress& k2 : keys)
      EXPECT_EQ(k1 == k2, !(k1 < k2) && !(k2 < k1));

  EXPECT_EQ(65536u, SocketAddress(1, 1).Hash());
}

TEST(SocketAddressTest, SockAddrAndRawForms) {
  sockaddr_in sa;
  // Filling with 0xff first shows that ToSockAddr writes every field, sin_zero included, instead
  // of leaving old bytes.
  memset(&sa, 0xff, sizeof(sa));
  SocketAddress().ToSockAddr(&sa);
  EXPECT_EQ(AF_INET, sa.sin_family);
  EXPECT_EQ(0u, sa.sin_addr.s_addr);
  EXPECT_EQ(0, sa.sin_port);
  for (size_t i = 0; i < sizeof(sa.sin_zero); ++i) EXPECT_EQ(0, sa.sin_zero[i]);

  SocketAddress named("printer", 6783, false);
  named.SetResolvedIP(Ip(10, 0, 0, 2));
  named.ToSockAddr(&sa);
  // sockaddr_in holds port and address in network byte order, hence htons and htonl on the
  // expected values.
  EXPECT_EQ(htons(6783), sa.sin_port);
  EXPECT_EQ(htonl(Ip(10, 0, 0, 2)), sa.sin_addr.s_addr);
  SocketAddress back("other", 1, false);
  // FromSockAddr replaces the whole address: the name "other" and port 1 are both gone afterwards.
  back.FromSockAddr(sa);
  EXPECT_EQ("", back.hostname());
  EXPECT_EQ("10.0.0.2:6783", back.ToString());

  // Six bytes are just enough for a 32-bit IP and a 16-bit port.
  char raw[6];
  ASSERT_EQ(6u, SocketAddress::RawSize());
  back.WriteRaw(raw);
  SocketAddress read("kept", 0, false);
  // ReadRaw sets only the IP and port, and the hostname "kept" stays.
  read.ReadRaw(raw);
  EXPECT_EQ("kept", read.hostname());
  EXPECT_EQ(Ip(10, 0, 0, 2), read.ip());
  EXPECT_EQ(6783, read.port());
}

}  // namespace
}  // namespace talk_base
