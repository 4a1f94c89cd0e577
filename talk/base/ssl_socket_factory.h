// A socket factory over another one that stacks the adapters a connection
// needs: a logging adapter for the bytes on the wire, a SOCKS5 or HTTPS
// proxy adapter, TLS for a set host name, and a logging adapter for the
// plain text above TLS. The outermost object is returned and owns the rest.
#ifndef TALK_BASE_SSL_SOCKET_FACTORY_H_
#define TALK_BASE_SSL_SOCKET_FACTORY_H_

#include <string>

#include "talk/base/logging.h"
#include "talk/base/proxy_info.h"
#include "talk/base/socket_factory.h"

namespace talk_base {

class SslSocketFactory : public SocketFactory {
 public:
  // factory is not owned and must outlive the factory; the sockets made
  // here do not depend on this object.
  SslSocketFactory(SocketFactory* factory, const std::string& user_agent);

  void SetProxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  const ProxyInfo& proxy() const { return proxy_; }
  // Every stream socket made afterwards runs TLS verified for this name.
  void SetHostname(const std::string& hostname) { hostname_ = hostname; }
  void SetLogging(LoggingSeverity level, const std::string& label,
                  bool binary_mode = false) {
    logging_level_ = level;
    logging_label_ = label;
    binary_mode_ = binary_mode;
  }
  void SetIgnoreBadCert(bool ignore) { ignore_bad_cert_ = ignore; }

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;

 private:
  SocketFactory* factory_;
  ProxyInfo proxy_;
  std::string hostname_;
  std::string logging_label_;
  LoggingSeverity logging_level_;
  bool binary_mode_;
  std::string agent_;
  bool ignore_bad_cert_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SSL_SOCKET_FACTORY_H_
