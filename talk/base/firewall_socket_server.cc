/*
 * Wraps another socket server so that every socket it creates is a FirewallSocket, which asks
 * Check before letting traffic through; waiting and wake-ups go straight to the wrapped server.
 * Rules live in an ordered list under crit_, so a check sees all of a concurrent change or none of
 * it. FirewallManager keeps the servers, which register themselves on construction and leave on
 * destruction, and copies each rule change to every one of them.
 */
#include "talk/base/firewall_socket_server.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

#include "talk/base/check.h"

namespace talk_base {

FirewallSocketServer::FirewallSocketServer(SocketServer* server,
                                           FirewallManager* manager)
    : server_(server), manager_(manager) {
  if (manager_)
    manager_->AddServer(this);
}

FirewallSocketServer::~FirewallSocketServer() {
  if (manager_)
    manager_->RemoveServer(this);
}

void FirewallSocketServer::AddRule(bool allow, FirewallProtocol p,
                                   FirewallDirection d,
                                   const SocketAddress& addr) {
  CritScope scope(&crit_);
  rules_.push_back(Rule{allow, p, d, addr});
}

void FirewallSocketServer::ClearRules() {
  CritScope scope(&crit_);
  rules_.clear();
}

bool FirewallSocketServer::Check(FirewallProtocol p, FirewallDirection d,
                                 const SocketAddress& addr) {
  CritScope scope(&crit_);
  // With [deny, FP_UDP, FD_ANY, IP 0, port 5000] added before [allow, FP_ANY, FD_ANY, IP 0, port
  // 0], UDP to or from port 5000 on any host is denied by the first rule, and all other traffic is
  // allowed by the second.
  for (const Rule& rule : rules_) {
    if (rule.p != p && rule.p != FP_ANY)
      continue;
    if (rule.d != d && rule.d != FD_ANY)
      continue;
    if (rule.addr.ip() != addr.ip() && rule.addr.ip() != 0)
      continue;
    if (rule.addr.port() != addr.port() && rule.addr.port() != 0)
      continue;
    return rule.allow;
  }
  return true;
}

Socket* FirewallSocketServer::CreateSocket(int type) {
  Socket* socket = server_->CreateSocket(type);
  // A failed creation in the wrapped server passes through as null.
  if (!socket)
    return nullptr;
  return new FirewallSocket(this, socket, type);
}

AsyncSocket* FirewallSocketServer::CreateAsyncSocket(int type) {
  AsyncSocket* socket = server_->CreateAsyncSocket(type);
  if (!socket)
    return nullptr;
  return new FirewallSocket(this, socket, type);
}

bool FirewallSocketServer::Wait(int cms, bool process_io) {
  return server_->Wait(cms, process_io);
}

void FirewallSocketServer::WakeUp() { server_->WakeUp(); }

// ---------------------------------------------------------------------------

FirewallSocket::FirewallSocket(FirewallSocketServer* server,
                               AsyncSocket* socket, int type)
    : AsyncSocketAdapter(socket), server_(server), type_(type) {}

FirewallSocket::FirewallSocket(FirewallSocketServer* server, Socket* socket,
                               int type)
    : AsyncSocketAdapter(socket), server_(server), type_(type) {}

bool FirewallSocket::IsDatagram() const { return type_ == SOCK_DGRAM; }

int FirewallSocket::Connect(const SocketAddress& addr) {
  // Datagram connects are not filtered; their traffic is checked on each send and receive instead.
  if (type_ == SOCK_STREAM && !server_->Check(FP_TCP, FD_OUT, addr)) {
    SetError(EHOSTUNREACH);
    return -1;
  }
  return AsyncSocketAdapter::Connect(addr);
}

// A denied datagram is lost on the way, as on a real network: the sender
// cannot tell.
int FirewallSocket::Send(const void* pv, size_t cb) {
  // The check uses the connected peer's address.
  if (IsDatagram() && !server_->Check(FP_UDP, FD_OUT, GetRemoteAddress()))
    return static_cast<int>(cb);
  return AsyncSocketAdapter::Send(pv, cb);
}

int FirewallSocket::SendTo(const void* pv, size_t cb,
                           const SocketAddress& addr) {
  if (IsDatagram() && !server_->Check(FP_UDP, FD_OUT, addr))
    return static_cast<int>(cb);
  return AsyncSocketAdapter::SendTo(pv, cb, addr);
}

int FirewallSocket::Recv(void* pv, size_t cb) {
  if (!IsDatagram() || server_->Check(FP_UDP, FD_IN, GetRemoteAddress()))
    return AsyncSocketAdapter::Recv(pv, cb);
  // Everything from a denied peer is dropped: drain what has arrived.
  int result;
  do {
    result = AsyncSocketAdapter::Recv(pv, cb);
  } while (result > 0);
  // The last result is 0 or the wrapped socket's error result, so the caller sees no data from the
  // denied peer.
  return result;
}

int FirewallSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  if (!IsDatagram())
    return AsyncSocketAdapter::RecvFrom(pv, cb, paddr);
  SocketAddress from;
  for (;;) {
    int result = AsyncSocketAdapter::RecvFrom(pv, cb, &from);
    // Denied datagrams are discarded and the next one is read; an empty or failed read ends the
    // loop and is returned as is.
    if (result <= 0 || server_->Check(FP_UDP, FD_IN, from)) {
      // The sender is reported only for a non-negative result.
      if (result >= 0 && paddr)
        *paddr = from;
      return result;
    }
  }
}

Socket* FirewallSocket::Accept(SocketAddress* paddr) {
  SocketAddress from;
  for (;;) {
    Socket* socket = AsyncSocketAdapter::Accept(&from);
    if (!socket)
      return nullptr;
    if (server_->Check(FP_TCP, FD_IN, from)) {
      if (paddr)
        *paddr = from;
      return socket;
    }
    socket->Close();
    delete socket;
  }
}

// ---------------------------------------------------------------------------

FirewallManager::FirewallManager() {}

FirewallManager::~FirewallManager() {
  // A server still registered here would keep a pointer to this manager.
  TB_CHECK(servers_.empty(), "FirewallManager");
}

void FirewallManager::AddServer(FirewallSocketServer* server) {
  CritScope scope(&crit_);
  servers_.push_back(server);
}

void FirewallManager::RemoveServer(FirewallSocketServer* server) {
  CritScope scope(&crit_);
  // Removes every copy of the pointer, so a server added twice still leaves completely.
  servers_.erase(std::remove(servers_.begin(), servers_.end(), server),
                 servers_.end());
}

void FirewallManager::AddRule(bool allow, FirewallProtocol p,
                              FirewallDirection d, const SocketAddress& addr) {
  CritScope scope(&crit_);
  // The manager lock is held while each server takes its own lock; no path here takes the two
  // locks the other way round.
  for (FirewallSocketServer* server : servers_)
    server->AddRule(allow, p, d, addr);
}

void FirewallManager::ClearRules() {
  CritScope scope(&crit_);
  for (FirewallSocketServer* server : servers_)
    server->ClearRules();
}

}  // namespace talk_base
