// A socket server that filters the sockets it makes by allow and deny rules,
// as a firewall between this process and the network would, and the
// registry through which rules reach every such server at once.
//
// A denied connect fails with EHOSTUNREACH; a denied datagram send reports
// success while nothing leaves; denied datagrams and accepted connections
// are dropped on arrival. Rules may change from any thread while sockets on
// a message thread check them.
#ifndef TALK_BASE_FIREWALL_SOCKET_SERVER_H_
#define TALK_BASE_FIREWALL_SOCKET_SERVER_H_

#include <vector>

#include "talk/base/async_socket_adapter.h"
#include "talk/base/critical_section.h"
#include "talk/base/socket_address.h"
#include "talk/base/socket_server.h"

namespace talk_base {

class FirewallManager;

enum FirewallProtocol { FP_UDP = 0, FP_TCP = 1, FP_ANY = 2 };
enum FirewallDirection { FD_IN = 0, FD_OUT = 1, FD_ANY = 2 };

class FirewallSocketServer : public SocketServer {
 public:
  // Neither server nor manager is owned; a manager (may be null) gets this
  // server registered until it is destroyed.
  FirewallSocketServer(SocketServer* server, FirewallManager* manager);
  ~FirewallSocketServer() override;

  // Rules are kept in the order added. An address IP of 0 matches any IP,
  // a port of 0 any port.
  void AddRule(bool allow, FirewallProtocol p, FirewallDirection d,
               const SocketAddress& addr);
  void ClearRules();
  // The first matching rule decides; without one the traffic is allowed.
  bool Check(FirewallProtocol p, FirewallDirection d,
             const SocketAddress& addr);

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

 private:
  struct Rule {
    bool allow;
    FirewallProtocol p;
    FirewallDirection d;
    SocketAddress addr;
  };

  SocketServer* server_;
  FirewallManager* manager_;
  CriticalSection crit_;
  std::vector<Rule> rules_;
};

// The sockets a FirewallSocketServer hands out. Stream sockets are checked
// on Connect, datagram sockets on Send, SendTo, Recv and RecvFrom, both on
// Accept; everything else goes straight to the wrapped socket.
class FirewallSocket : public AsyncSocketAdapter {
 public:
  // Listens to the wrapped socket's signals.
  FirewallSocket(FirewallSocketServer* server, AsyncSocket* socket, int type);
  // A plain socket raises no signals.
  FirewallSocket(FirewallSocketServer* server, Socket* socket, int type);

  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  // The first accepted connection the rules allow; the others are closed.
  Socket* Accept(SocketAddress* paddr) override;

 private:
  bool IsDatagram() const;

  FirewallSocketServer* server_;
  int type_;
};

class FirewallManager {
 public:
  FirewallManager();
  // Every server must have gone (and so unregistered) before.
  ~FirewallManager();

  void AddServer(FirewallSocketServer* server);
  void RemoveServer(FirewallSocketServer* server);

  // Reach the servers registered now, not ones registered later.
  void AddRule(bool allow, FirewallProtocol p, FirewallDirection d,
               const SocketAddress& addr);
  void ClearRules();

 private:
  CriticalSection crit_;
  std::vector<FirewallSocketServer*> servers_;
};

}  // namespace talk_base

#endif  // TALK_BASE_FIREWALL_SOCKET_SERVER_H_
