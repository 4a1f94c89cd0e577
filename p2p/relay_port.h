// The relay port: candidate addresses allocated on a relay server.
//
// The port owns one or more entries. Each entry holds one socket to the
// current relay server (UDP, TCP or SSL-TCP), allocates an address there
// with ALLOCATE requests and keeps it alive, wraps outgoing payload in SEND
// requests for one remote peer and unwraps the DATA indications coming
// back; once the server has locked the entry to that peer, packets go both
// ways without STUN framing. An entry that fails (TCP close or connect
// failure, an allocation time-out, the connect check of a TCP server) moves
// on to the next server of the list, for good.
//
// Only packets from the entry's current server are taken. The relay user
// name and password are the port's credentials; neither they nor the magic
// cookie are ever written to a log line.
//
// Threads: everything runs on the port's thread (see port.h); nothing here
// locks. The socket of a failed attempt is deleted later by a disposal
// message on that thread, never inside its own signal.
#ifndef P2P_RELAY_PORT_H_
#define P2P_RELAY_PORT_H_

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "p2p/port.h"
#include "p2p/stun_request.h"

namespace talk_base {
class AsyncPacketSocket;
class AsyncTCPSocket;
}  // namespace talk_base

namespace cricket {

class RelayEntry;

// A relay server address and the protocol to reach it with.
struct ProtocolAddress {
  talk_base::SocketAddress address;
  ProtocolType proto;

  ProtocolAddress(const talk_base::SocketAddress& a, ProtocolType p)
      : address(a), proto(p) {}
};

class RelayPort : public Port {
 public:
  typedef std::pair<talk_base::Socket::Option, int> OptionValue;

  // An empty magic cookie stands for the relay's default, 72 C6 4B C6.
  RelayPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
            talk_base::Network* network,
            const talk_base::SocketAddress& local_addr,
            const std::string& username, const std::string& password,
            const std::string& magic_cookie);
  ~RelayPort() override;

  // An SSL-TCP server goes first under an HTTPS or unknown proxy; every
  // other server is tried after those added before it.
  void AddServerAddress(const ProtocolAddress& addr);
  // A candidate for the address (not announced as final), unless one with
  // that address and protocol exists.
  void AddExternalAddress(const ProtocolAddress& addr);
  // The server at index, or null past the end.
  const ProtocolAddress* ServerAddress(size_t index) const;

  bool IsReady() const { return ready_; }
  const std::string& magic_cookie() const { return magic_cookie_; }
  // The packet's first attribute value is the magic cookie.
  bool HasMagicCookie(const char* data, size_t size) const;
  const std::vector<OptionValue>& options() const { return options_; }
  const std::vector<RelayEntry*>& entries() const { return entries_; }

  void PrepareAddress() override;
  // A connection to a "udp" candidate, or to any candidate that asked on
  // this port; never from relay to relay.
  Connection* CreateConnection(const Candidate& remote,
                               CandidateOrigin origin) override;
  // Through the entry for the address (made when needed) or, while that is
  // not connected, through entry 0; -1 with 11 while nothing is connected.
  int SendTo(const void* data, size_t size,
             const talk_base::SocketAddress& addr, bool payload) override;
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }
  // The connect check of a TCP or SSL-TCP server: entry 0 moves on when it
  // is still not connected.
  void OnScheduledCheck() override;

  // For the entries: the first allocation makes the port ready.
  void SetReady();
  // A packet an entry unwrapped, from remote_addr.
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& remote_addr);

 private:
  talk_base::SocketAddress local_addr_;
  std::deque<ProtocolAddress> server_addr_;
  bool ready_;
  std::vector<RelayEntry*> entries_;
  std::vector<OptionValue> options_;
  std::string magic_cookie_;
  int error_;
};

// One relayed remote address of a relay port and its server connection.
class RelayEntry : public sigslot::has_slots {
 public:
  RelayEntry(RelayPort* port, const talk_base::SocketAddress& ext_addr,
             const talk_base::SocketAddress& local_addr);
  ~RelayEntry() override;

  RelayPort* port() { return port_; }
  // The remote peer it relays for (IP 0: not assigned yet).
  const talk_base::SocketAddress& address() const { return ext_addr_; }
  void set_address(const talk_base::SocketAddress& addr) { ext_addr_ = addr; }
  bool connected() const { return connected_; }
  bool locked() const { return locked_; }
  size_t server_index() const { return server_index_; }
  void set_server_index(size_t index) { server_index_ = index; }
  talk_base::AsyncPacketSocket* socket() { return socket_; }
  // The socket's last error, 107 without a socket.
  int GetError();
  int SetSocketOption(talk_base::Socket::Option opt, int value);

  // Opens a socket to the current server and starts allocating.
  void Connect();
  // Payload for addr: raw when locked to it, else in a SEND request.
  int SendTo(const void* data, size_t size,
             const talk_base::SocketAddress& addr);
  // Bytes to the current server as they are.
  int SendPacket(const void* data, size_t size);
  void ScheduleKeepAlive();
  void OnAllocated(const talk_base::SocketAddress& mapped);
  // Drops the socket and pending requests and moves to the next server.
  void HandleConnectFailure();

 private:
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& remote_addr,
                    talk_base::AsyncPacketSocket* socket);
  void OnSocketConnect(talk_base::AsyncTCPSocket* socket);
  void OnSocketClose(talk_base::AsyncTCPSocket* socket, int error);
  void OnSendPacket(const void* data, size_t size, StunRequest* req);
  void DropSocket();

  RelayPort* port_;
  talk_base::SocketAddress ext_addr_;
  talk_base::SocketAddress local_addr_;
  size_t server_index_;
  talk_base::AsyncPacketSocket* socket_;
  bool connected_;
  bool locked_;
  StunRequestManager requests_;
};

}  // namespace cricket

#endif  // P2P_RELAY_PORT_H_
