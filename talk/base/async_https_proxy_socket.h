// Connects through an HTTPS proxy with a CONNECT request, answering Basic
// and Digest challenges of the proxy. A destination on port 80 is not
// tunnelled: the user then speaks HTTP to the proxy itself.
#ifndef TALK_BASE_ASYNC_HTTPS_PROXY_SOCKET_H_
#define TALK_BASE_ASYNC_HTTPS_PROXY_SOCKET_H_

#include <string>

#include "talk/base/buffered_read_adapter.h"
#include "talk/base/crypt_string.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class HttpAuthContext;

class AsyncHttpsProxySocket : public BufferedReadAdapter {
 public:
  AsyncHttpsProxySocket(AsyncSocket* socket, const std::string& user_agent,
                        const SocketAddress& proxy,
                        const std::string& username,
                        const CryptString& password);
  ~AsyncHttpsProxySocket() override;

  int Connect(const SocketAddress& addr) override;
  // The destination, never the proxy.
  SocketAddress GetRemoteAddress() const override;
  int Close() override;

  enum ProxyState {
    HP_STATUS_LINE,
    HP_AUTH_HEADERS,
    HP_SKIP_HEADERS,
    HP_ERROR_HEADERS,
    HP_TUNNEL_HEADERS,
    HP_SKIP_BODY,
    HP_TUNNEL,
    HP_WAIT_CLOSE,
    HP_CLOSED
  };
  ProxyState state() const { return state_; }

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;
  void ProcessInput(char* data, size_t* len) override;

 private:
  void SendRequest();
  void ProcessLine(char* data, size_t len);
  void EndResponse();
  // Stops reading input; the failure is raised once the input has been
  // put away, as the last thing ProcessInput does.
  void Fail(int error);

  SocketAddress proxy_, dest_;
  std::string agent_, user_, headers_;
  CryptString pass_;
  size_t content_length_;
  int defer_error_;
  bool expect_close_;
  ProxyState state_;
  HttpAuthContext* context_;
  std::string unknown_mechanisms_;
  bool fail_pending_;
  int fail_error_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_HTTPS_PROXY_SOCKET_H_
