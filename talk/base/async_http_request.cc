#include "talk/base/async_http_request.h"

#include <memory>

#include "platform/settings.h"
#include "talk/base/firewall_socket_server.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_pool.h"
#include "talk/base/ssl_socket_factory.h"
#include "talk/base/time_utils.h"

namespace talk_base {

HttpMonitor::HttpMonitor(SocketServer* ss)
    : complete_(false), err_(0), ss_(ss) {}

void HttpMonitor::Connect(HttpClient* client) {
  client->SignalHttpClientComplete.connect(this,
                                           &HttpMonitor::OnHttpClientComplete);
}

void HttpMonitor::OnHttpClientComplete(HttpClient* client, int err) {
  complete_ = true;
  err_ = err;
  ss_->WakeUp();
}

AsyncHttpRequest::AsyncHttpRequest(const std::string& user_agent)
    : firewall_(nullptr),
      port_(80),
      secure_(false),
      timeout_(static_cast<int>(vexa::settings::http_request_timeout_ms())),
      fail_redirect_(false),
      client_(user_agent, nullptr) {}

AsyncHttpRequest::~AsyncHttpRequest() {}

void AsyncHttpRequest::DoWork() {
  // Every socket, timer and callback of the exchange lives here, on this
  // thread, and goes away with this frame.
  PhysicalSocketServer physical;
  std::unique_ptr<FirewallSocketServer> firewall;
  SocketServer* ss = &physical;
  if (firewall_) {
    firewall.reset(new FirewallSocketServer(&physical, firewall_));
    ss = firewall.get();
  }
  SslSocketFactory factory(ss, client_.agent());
  factory.SetProxy(proxy_);
  if (secure_)
    factory.SetHostname(host_);

  ReuseSocketPool pool(&factory);
  client_.set_pool(&pool);

  // Plain HTTP through an HTTPS proxy is addressed to the proxy itself.
  bool transparent_proxy =
      (port_ == 80) &&
      (proxy_.type == PROXY_HTTPS || proxy_.type == PROXY_UNKNOWN);
  if (transparent_proxy)
    client_.set_proxy(proxy_);
  client_.set_fail_redirect(fail_redirect_);

  SocketAddress server(host_, port_, true);
  client_.SetServer(server);

  HttpMonitor monitor(ss);
  monitor.Connect(&client_);
  client_.Start();

  // Wait returns early for a wake-up; keep waiting until the monitor has
  // seen the completion or the time is up.
  uint32_t start = Time();
  while (!monitor.done()) {
    int remaining = timeout_ - TimeDiff(Time(), start);
    if (remaining <= 0)
      break;
    ss->Wait(remaining, true);
  }

  if (!monitor.done()) {
    LOG(LS_INFO) << "AsyncHttpRequest request timed out";
    client_.Reset();
    client_.response().scode = kTimedOut;
  } else if (monitor.error()) {
    LOG(LS_INFO) << "AsyncHttpRequest request error: " << monitor.error();
    client_.response().scode = monitor.error();
  } else {
    std::string value;
    if (client_.response().HasHeader(HH_LOCATION, &value))
      response_redirect_ = value;
  }

  // The pool goes with this frame; the client keeps only its records.
  client_.set_pool(nullptr);
}

}  // namespace talk_base
