// Connects through a SOCKS5 proxy (RFC 1928), with the user/password method
// (RFC 1929) when a user name is given. SignalConnectEvent comes once the
// proxy has opened the tunnel to the destination.
#ifndef TALK_BASE_ASYNC_SOCKS_PROXY_SOCKET_H_
#define TALK_BASE_ASYNC_SOCKS_PROXY_SOCKET_H_

#include <string>

#include "talk/base/buffered_read_adapter.h"
#include "talk/base/crypt_string.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class AsyncSocksProxySocket : public BufferedReadAdapter {
 public:
  AsyncSocksProxySocket(AsyncSocket* socket, const SocketAddress& proxy,
                        const std::string& username,
                        const CryptString& password);

  // -1 with EINVAL, before anything is sent, when the user name, the
  // password or a destination given by name is over 255 bytes.
  int Connect(const SocketAddress& addr) override;
  // The destination, never the proxy.
  SocketAddress GetRemoteAddress() const override;

  enum State {
    SOCKS_GREETING,
    SOCKS_AUTH,
    SOCKS_CONNECT,
    SOCKS_TUNNEL,
    SOCKS_CLOSED
  };
  State state() const { return state_; }

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;

 private:
  void SendHello();
  void SendConnect();
  void SendAuth();
  void Error(int error);

  SocketAddress proxy_, dest_;
  std::string user_;
  CryptString pass_;
  State state_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_SOCKS_PROXY_SOCKET_H_
