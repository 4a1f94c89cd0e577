// The port allocator of cloud calls: a basic allocator whose sessions ask
// a relay service over HTTP for a relay session (GET /create_session,
// authorised by the relay token in two headers) and gather with the relay
// credentials and ports of the first host that answers 200. The relay
// hosts are tried one after another in a shuffled order; when none
// answers, the session gathers with the STUN server alone.
//
// Threads: the owner (the call client, on the login thread) replaces the
// STUN hosts, relay hosts and relay token under the allocator's mutex;
// CreateSession copies them under the same mutex on the network thread
// (the call client's worker thread). Everything of a session runs on its
// network thread; each request runs on a worker thread of its own and
// reports back to the network thread. The relay token never reaches a log
// line.
//
// Ownership: a request deletes itself once its result has been delivered;
// a session destroyed before that is simply not told.
#ifndef P2P_HTTP_PORT_ALLOCATOR_H_
#define P2P_HTTP_PORT_ALLOCATOR_H_

#include <string>
#include <vector>

#include "p2p/basic_port_allocator.h"
#include "talk/base/critical_section.h"
#include "talk/base/socket_address.h"

namespace talk_base {
class SignalThread;
}  // namespace talk_base

namespace cricket {

class HttpPortAllocator : public BasicPortAllocator {
 public:
  // Starts with the p2p_relay_host setting as the relay host and the
  // p2p_stun_host setting (resolved now; IP 0 when that fails) at the
  // p2p_stun_port setting as the STUN host. user_agent goes with every
  // relay-session request.
  HttpPortAllocator(talk_base::NetworkManager* network_manager,
                    const std::string& user_agent);
  ~HttpPortAllocator() override;

  // Any thread; sessions created afterwards use the new values.
  void SetStunHosts(const std::vector<talk_base::SocketAddress>& hosts);
  void SetRelayHosts(const std::vector<std::string>& hosts);
  void SetRelayToken(const std::string& relay);
  std::vector<talk_base::SocketAddress> stun_hosts();
  std::vector<std::string> relay_hosts();
  const std::string& agent() const { return agent_; }

  PortAllocatorSession* CreateSession(const std::string& name,
                                      const std::string& session_type) override;

 private:
  // Re-raises a session's phase code as the allocator's.
  void OnAllocatorPhaseChanged(const std::string& name, int code);

  std::vector<talk_base::SocketAddress> stun_hosts_;
  std::vector<std::string> relay_hosts_;
  std::string relay_token_;
  std::string agent_;
  talk_base::CriticalSection crit_;
};

class HttpPortAllocatorSession : public BasicPortAllocatorSession {
 public:
  HttpPortAllocatorSession(HttpPortAllocator* allocator,
                           const std::string& name,
                           const std::string& session_type,
                           const std::vector<talk_base::SocketAddress>& stun_hosts,
                           const std::vector<std::string>& relay_hosts,
                           const std::string& relay_token,
                           const std::string& agent);
  ~HttpPortAllocatorSession() override;

  // In the order they are tried.
  const std::vector<std::string>& relay_hosts() const { return relay_hosts_; }
  int attempts() const { return attempts_; }

  // Sends the relay-session request to the next host, or, once every host
  // was tried, posts the STUN-only configuration.
  void RequestConfiguration() override;

 private:
  void OnRequestDone(talk_base::SignalThread* request);
  // The configuration of a relay service's reply body.
  PortConfiguration* ParseReply(const std::string& body);

  std::vector<std::string> relay_hosts_;
  std::vector<talk_base::SocketAddress> stun_hosts_;
  std::string relay_token_;
  std::string agent_;
  int attempts_;
  int max_attempts_;
};

}  // namespace cricket

#endif  // P2P_HTTP_PORT_ALLOCATOR_H_
