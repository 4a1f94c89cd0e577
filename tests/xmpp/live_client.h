// XMPP clients of this program in the test process, over real loopback
// connections: the socket and task pump of the login tool on an adopted
// message thread.
#ifndef TESTS_XMPP_LIVE_CLIENT_H_
#define TESTS_XMPP_LIVE_CLIENT_H_

#include <functional>
#include <memory>
#include <string>

#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tools/xmpp_peers/task_pump.h"
#include "tools/xmpp_peers/xmpp_tcp_socket.h"
#include "xmpp/constants.h"
#include "xmpp/xmpp_client.h"

namespace xmpp_test {

class LiveClients {
 public:
  LiveClients() : thread_(&ss_), pump_(new xmpp_peers::TaskPump) {}
  ~LiveClients() { pump_.reset(); }

  // A client for user@domain on 127.0.0.1:port, started. Its server host
  // is the public talk server's name (resolved here to loopback), so no
  // identity element is sent. With direct_tls the connection is TLS from
  // the start (for the domain), STARTTLS is not asked for and PLAIN is
  // allowed on it. Owned by the pump.
  buzz::XmppClient* Start(const std::string& domain, int port,
                          const std::string& user, const std::string& password,
                          const std::string& resource,
                          bool register_mode = false, bool direct_tls = false) {
    buzz::XmppClientSettings settings;
    settings.user = user;
    settings.host = domain;
    settings.pass =
        talk_base::CryptString(talk_base::InsecureCryptStringImpl(password));
    settings.resource = resource;
    settings.register_password = password;
    settings.server =
        talk_base::SocketAddress(buzz::STR_PUBLIC_TALK_SERVER, port, false);
    settings.server.SetResolvedIP(0x7f000001);
    settings.use_tls = !direct_tls;
    settings.allow_plain = direct_tls;
    auto* client = new buzz::XmppClient(pump_.get());
    client->Connect(
        settings, "",
        new xmpp_peers::XmppTcpSocket(&ss_, direct_tls ? domain : ""), nullptr,
        register_mode);
    client->Start();
    return client;
  }

  // Serves the thread until done() holds (true) or ms pass (false).
  bool RunUntil(const std::function<bool()>& done, int ms = 20000) {
    uint64_t deadline = talk_base::Time64() + ms;
    while (!done()) {
      if (talk_base::Time64() >= deadline) return false;
      thread_.ProcessMessages(10);
    }
    return true;
  }

  talk_base::PhysicalSocketServer* ss() { return &ss_; }

 private:
  talk_base::PhysicalSocketServer ss_;
  talk_base::AutoThread thread_;
  std::unique_ptr<xmpp_peers::TaskPump> pump_;
};

}  // namespace xmpp_test

#endif  // TESTS_XMPP_LIVE_CLIENT_H_
