// One HTTP/1.x exchange run to its end on a SignalThread's worker, over a
// private socket server, with an optional proxy, optional firewall rules,
// optional TLS and a time-out. The owner fills request() and puts a document into response()
// before Start, and reads response() after SignalWorkDone: the status code
// is the server's, or 600 for a time-out, or an HttpError value for a
// failure of the client (connection, protocol, proxy or TLS).
#ifndef TALK_BASE_ASYNC_HTTP_REQUEST_H_
#define TALK_BASE_ASYNC_HTTP_REQUEST_H_

#include <string>

#include "talk/base/http_client.h"
#include "talk/base/proxy_info.h"
#include "talk/base/signal_thread.h"
#include "talk/base/sigslot.h"

namespace talk_base {

class FirewallManager;
class SocketServer;

// Tells the worker that the client has completed.
class HttpMonitor : public sigslot::has_slots {
 public:
  explicit HttpMonitor(SocketServer* ss);

  void Connect(HttpClient* client);
  void OnHttpClientComplete(HttpClient* client, int err);

  bool done() const { return complete_; }
  int error() const { return err_; }

 private:
  bool complete_;
  int err_;
  SocketServer* ss_;
};

class AsyncHttpRequest : public SignalThread, public sigslot::has_slots {
 public:
  // The status code of an exchange that timed out.
  static const int kTimedOut = 600;

  explicit AsyncHttpRequest(const std::string& user_agent);
  ~AsyncHttpRequest() override;

  // Set before Start.
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  // Not owned. The exchange's sockets go through a firewall server
  // registered with it for the length of the work, so only rules the
  // manager adds while the exchange runs reach them.
  void set_firewall(FirewallManager* firewall) { firewall_ = firewall; }
  void set_host(const std::string& host) { host_ = host; }
  void set_port(int port) { port_ = port; }
  void set_secure(bool secure) { secure_ = secure; }
  void set_timeout(int timeout) { timeout_ = timeout; }
  void set_fail_redirect(bool fail_redirect) { fail_redirect_ = fail_redirect; }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  bool secure() const { return secure_; }
  int timeout() const { return timeout_; }

  HttpRequestData& request() { return client_.request(); }
  HttpResponseData& response() { return client_.response(); }
  // The response's "Location" after a successful exchange.
  const std::string& response_redirect() const { return response_redirect_; }

 protected:
  void DoWork() override;

 private:
  ProxyInfo proxy_;
  FirewallManager* firewall_;
  std::string host_;
  int port_;
  bool secure_;
  int timeout_;
  bool fail_redirect_;
  HttpClient client_;
  std::string response_redirect_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_HTTP_REQUEST_H_
