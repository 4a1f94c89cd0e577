/*
 * Builds each asynchronous socket as a chain of wrappers around one from the underlying factory,
 * each wrapper taking the previous object. The order of the steps in CreateAsyncSocket is
 * therefore the order of the layers, from the wire outwards.
 */
#include "talk/base/ssl_socket_factory.h"

#include "talk/base/async_https_proxy_socket.h"
#include "talk/base/async_socks_proxy_socket.h"
#include "talk/base/logging_socket_adapter.h"
#include "talk/base/ssl_adapter.h"

namespace talk_base {

SslSocketFactory::SslSocketFactory(SocketFactory* factory,
                                   const std::string& user_agent)
    : factory_(factory),
      logging_level_(LS_VERBOSE),
      binary_mode_(false),
      agent_(user_agent),
      ignore_bad_cert_(false) {}

Socket* SslSocketFactory::CreateSocket(int type) {
  // Blocking sockets get none of the layers.
  return factory_->CreateSocket(type);
}

AsyncSocket* SslSocketFactory::CreateAsyncSocket(int type) {
  AsyncSocket* socket = factory_->CreateAsyncSocket(type);
  if (!socket)
    return nullptr;

  // Innermost first: the bytes on the wire.
  if (!logging_label_.empty() && binary_mode_) {
    // With binary mode set, the log sits below the proxy and TLS, so it records the raw bytes.
    socket = new LoggingSocketAdapter(socket, logging_level_,
                                      logging_label_.c_str(), true);
  }

  if (proxy_.type == PROXY_SOCKS5) {
    socket = new AsyncSocksProxySocket(socket, proxy_.address, proxy_.username,
                                       proxy_.password);
  } else if (proxy_.type != PROXY_NONE) {
    socket = new AsyncHttpsProxySocket(socket, agent_, proxy_.address,
                                       proxy_.username, proxy_.password);
  }

  if (!hostname_.empty()) {
    SSLAdapter* ssl_adapter = SSLAdapter::Create(socket);
    // The flag is copied now, so a later SetIgnoreBadCert affects only sockets made afterwards.
    ssl_adapter->set_ignore_bad_cert(ignore_bad_cert_);
    // The socket is not connected yet: the handshake waits for it.
    ssl_adapter->StartSSL(hostname_.c_str(), true);
    socket = ssl_adapter;
  }

  // binary_mode_ picks exactly one of the two log positions; this one sees the plain text above
  // TLS.
  if (!logging_label_.empty() && !binary_mode_) {
    socket = new LoggingSocketAdapter(socket, logging_level_,
                                      logging_label_.c_str(), false);
  }
  return socket;
}

}  // namespace talk_base
