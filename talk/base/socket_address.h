// An IPv4 endpoint of the transport stack: {host name, IP, port}.
//
// An address may carry a host name that is not resolved yet (IP 0); the
// socket server resolves such an address just before it connects. There is
// no IPv6 anywhere in the system.
#ifndef TALK_BASE_SOCKET_ADDRESS_H_
#define TALK_BASE_SOCKET_ADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_in;

namespace talk_base {

class SocketAddress {
 public:
  SocketAddress();
  // Resolves at once (numeric text always, names only with use_dns); a
  // failed lookup leaves IP 0 with the host name kept.
  SocketAddress(const std::string& hostname, int port, bool use_dns = true);
  // ip in host byte order.
  SocketAddress(uint32_t ip, int port);

  void Clear();

  // Setting a numeric IP forgets the host name.
  void SetIP(uint32_t ip);
  // Stores the name, clears the IP and resolves; false when that failed.
  bool SetIP(const std::string& hostname, bool use_dns = true);
  // The only setter that keeps the host name.
  void SetResolvedIP(uint32_t ip);
  // Keeps the low 16 bits.
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }

  std::string IPAsString() const { return IPToString(ip_); }
  // The host name when there is one, else the dotted IP.
  std::string HostAsString() const;
  std::string PortAsString() const;
  // HostAsString() + ":" + port.
  std::string ToString() const;

  bool IsAny() const { return ip_ == 0; }
  bool IsUnresolved() const { return ip_ == 0 && !hostname_.empty(); }
  bool IsLoopbackIP() const { return (ip_ >> 24) == 127; }
  bool IsPrivateIP() const;

  // Resolves the host name unless there is none, or (without force) the IP
  // is already set. On failure the IP is left as it was.
  bool ResolveIP(bool force = false, bool use_dns = true);

  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const;
  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  // Strict weak order consistent with ==: by IP, then (both IPs 0) by host
  // name, then by port.
  bool operator<(const SocketAddress& addr) const;
  uint32_t Hash() const;

  void ToSockAddr(sockaddr_in* saddr) const;
  void FromSockAddr(const sockaddr_in& saddr);

  // IP then port, 6 bytes, machine byte order.
  static size_t RawSize() { return 6; }
  void WriteRaw(char* buffer) const;
  void ReadRaw(const char* buffer);

  static std::string IPToString(uint32_t ip);
  // Numeric text (any form inet_aton takes) converts without a lookup;
  // otherwise, with use_dns, the first address of a host lookup. 0 on failure.
  static uint32_t StringToIP(const std::string& str, bool use_dns = true);
  // This machine's host name, empty on failure.
  static std::string GetHostname();
  // The addresses the host name resolves to; false when there are none.
  static bool GetLocalIPs(std::vector<uint32_t>& ips);

 private:
  std::string hostname_;
  uint32_t ip_;
  uint16_t port_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_ADDRESS_H_
