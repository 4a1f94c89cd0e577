/*
 * Converts IPv4 endpoints between host names, host-order 32-bit IPs, dotted text, sockaddr_in and
 * a 6-byte raw form, and compares, orders and hashes them. Name resolution runs through
 * StringToIP: inet_aton parses numeric text, and other names go to LookupHost, a reentrant
 * gethostbyname_r wrapper that GetLocalIPs also uses for this machine's own name. The setters keep
 * one rule: a numeric IP set directly drops the host name, while SetResolvedIP and ResolveIP keep
 * the name beside the IP they fill in.
 */
#include "talk/base/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "talk/base/logging.h"

namespace talk_base {

namespace {

// A host lookup that is safe for concurrent callers: each call has its own
// result buffers. Fills addrs with the IPv4 addresses (host order, the
// resolver's order, the first byte of each still as the resolver gave it).
// False with *herr set when the lookup failed.
bool LookupHost(const std::string& name, std::vector<uint32_t>* addrs,
                bool* first_null, int* herr) {
  // Starts at 8 KiB and doubles on each ERANGE until the buffer reaches 1 MiB (8192 doubled seven
  // times is 1048576); past that, ERANGE stays in rc and the lookup fails.
  std::vector<char> buf(8192);
  struct hostent entry;
  struct hostent* result = nullptr;
  int rc;
  while ((rc = gethostbyname_r(name.c_str(), &entry, buf.data(), buf.size(),
                               &result, herr)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || result == nullptr) {
    // Gives the log an error code when the call failed without setting one.
    if (rc != 0 && *herr == 0) *herr = NO_RECOVERY;
    return false;
  }
  *first_null = true;
  if (result->h_addrtype == AF_INET && result->h_length == 4 &&
      result->h_addr_list != nullptr) {
    for (char** p = result->h_addr_list; *p != nullptr; ++p) {
      // Only the first address's leading byte is recorded, before any byte-order conversion.
      if (p == result->h_addr_list) *first_null = ((*p)[0] == 0);
      uint32_t net;
      memcpy(&net, *p, 4);
      addrs->push_back(ntohl(net));
    }
  }
  return true;
}

void LogLookupError(int herr) {
  LOG(LS_ERROR) << "gethostbyname error: " << hstrerror(herr);
}

}  // namespace

SocketAddress::SocketAddress() { Clear(); }

SocketAddress::SocketAddress(const std::string& hostname, int port,
                             bool use_dns) {
  Clear();
  SetIP(hostname, use_dns);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip, int port) {
  Clear();
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
}

void SocketAddress::SetIP(uint32_t ip) {
  hostname_.clear();
  ip_ = ip;
}

bool SocketAddress::SetIP(const std::string& hostname, bool use_dns) {
  hostname_ = hostname;
  ip_ = 0;
  return ResolveIP(true, use_dns);
}

void SocketAddress::SetResolvedIP(uint32_t ip) { ip_ = ip; }

// Truncates to 16 bits: 70000 becomes 4464.
void SocketAddress::SetPort(int port) { port_ = static_cast<uint16_t>(port); }

std::string SocketAddress::HostAsString() const {
  return hostname_.empty() ? IPToString(ip_) : hostname_;
}

std::string SocketAddress::PortAsString() const {
  return std::to_string(port_);
}

std::string SocketAddress::ToString() const {
  return HostAsString() + ":" + PortAsString();
}

bool SocketAddress::IsPrivateIP() const {
  return (ip_ >> 24) == 10 || (ip_ >> 24) == 127 || (ip_ >> 20) == 0xAC1 ||
         (ip_ >> 16) == 0xC0A8;
}

bool SocketAddress::ResolveIP(bool force, bool use_dns) {
  if (hostname_.empty()) return true;
  // Without force, an IP that is already known is kept and no lookup runs.
  if (!force && ip_ != 0) return true;
  uint32_t ip = StringToIP(hostname_, use_dns);
  // A failed lookup leaves ip_ untouched, so an address that had no IP stays at 0.
  if (ip == 0) return false;
  ip_ = ip;
  return true;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  // Resolved addresses compare by IP alone, ignoring names; two unresolved ones (both IPs 0) must
  // also carry the same name.
  return ip_ == addr.ip_ && (ip_ != 0 || hostname_ == addr.hostname_);
}

bool SocketAddress::EqualPorts(const SocketAddress& addr) const {
  return port_ == addr.port_;
}

bool SocketAddress::operator==(const SocketAddress& addr) const {
  return EqualIPs(addr) && EqualPorts(addr);
}

bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  if (ip_ == 0 && hostname_ != addr.hostname_)
    return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

uint32_t SocketAddress::Hash() const {
  // Port 80 becomes 0x00500050, so the port changes both halves of the IP under the XOR.
  return ip_ ^ (static_cast<uint32_t>(port_) | (static_cast<uint32_t>(port_) << 16));
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  saddr->sin_addr.s_addr = htonl(ip_);
}

void SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  SetIP(ntohl(saddr.sin_addr.s_addr));
  SetPort(ntohs(saddr.sin_port));
}

void SocketAddress::WriteRaw(char* buffer) const {
  memcpy(buffer, &ip_, 4);
  memcpy(buffer + 4, &port_, 2);
}

void SocketAddress::ReadRaw(const char* buffer) {
  memcpy(&ip_, buffer, 4);
  // Only the IP and port are overwritten; the host name keeps whatever it held.
  memcpy(&port_, buffer + 4, 2);
}

std::string SocketAddress::IPToString(uint32_t ip) {
  std::ostringstream ost;
  ost << ((ip >> 24) & 0xff) << '.' << ((ip >> 16) & 0xff) << '.'
      << ((ip >> 8) & 0xff) << '.' << (ip & 0xff);
  return ost.str();
}

uint32_t SocketAddress::StringToIP(const std::string& hostname, bool use_dns) {
  in_addr addr;
  // inet_aton returns nonzero on success and also accepts forms such as a single number, so such
  // text never reaches DNS.
  if (inet_aton(hostname.c_str(), &addr) != 0) return ntohl(addr.s_addr);
  if (!use_dns) return 0;

  std::vector<uint32_t> addrs;
  bool first_null = true;
  int herr = 0;
  if (!LookupHost(hostname, &addrs, &first_null, &herr)) {
    LogLookupError(herr);
    return 0;
  }
  // An empty list, or a first address whose leading byte is 0, gives 0, the failure value.
  if (addrs.empty() || first_null) {
    printf("socketaddress,pHost addr list 0 is null\n");
    fflush(stdout);
    return 0;
  }
  return addrs[0];
}

std::string SocketAddress::GetHostname() {
  char hostname[256];
  if (gethostname(hostname, sizeof(hostname)) != 0) return std::string();
  // gethostname need not terminate a truncated name, so the last byte is forced to zero.
  hostname[sizeof(hostname) - 1] = '\0';
  return hostname;
}

bool SocketAddress::GetLocalIPs(std::vector<uint32_t>& ips) {
  ips.clear();
  const std::string hostname = GetHostname();
  if (hostname.empty()) return false;
  bool first_null = true;
  int herr = 0;
  if (!LookupHost(hostname, &ips, &first_null, &herr)) {
    LogLookupError(herr);
    return false;
  }
  // Unlike StringToIP, this keeps every address, including one whose leading byte is zero.
  return !ips.empty();
}

}  // namespace talk_base
