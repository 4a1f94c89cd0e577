// Proxy settings, a plain value copied between the port allocator, the
// asynchronous HTTP request, the TLS socket factory and the HTTP client.
#ifndef TALK_BASE_PROXY_INFO_H_
#define TALK_BASE_PROXY_INFO_H_

#include <string>

#include "talk/base/crypt_string.h"
#include "talk/base/socket_address.h"

namespace talk_base {

enum ProxyType { PROXY_NONE, PROXY_HTTPS, PROXY_SOCKS5, PROXY_UNKNOWN };

struct ProxyInfo {
  ProxyType type;
  SocketAddress address;
  std::string username;
  CryptString password;

  ProxyInfo() : type(PROXY_NONE) {}
};

}  // namespace talk_base

#endif  // TALK_BASE_PROXY_INFO_H_
