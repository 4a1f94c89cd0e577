// The relay servers' SSL-TCP greeting: a fixed SSL 2.0-framed ClientHello
// goes out on connect and a fixed ServerHello must come back byte for byte
// before the relay traffic flows. No real TLS session follows; the relays
// only use it to pass firewalls that allow nothing but TLS on 443.
#ifndef TALK_BASE_ASYNC_SSL_SOCKET_H_
#define TALK_BASE_ASYNC_SSL_SOCKET_H_

#include "talk/base/buffered_read_adapter.h"

namespace talk_base {

class AsyncSSLSocket : public BufferedReadAdapter {
 public:
  explicit AsyncSSLSocket(AsyncSocket* socket);

  int Connect(const SocketAddress& addr) override;

  // The exact bytes of both directions.
  static const unsigned char kClientHello[72];
  static const unsigned char kServerHello[79];

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_SSL_SOCKET_H_
