// The TCP port: a listening TCP address offered as a "local" candidate with
// protocol "tcp", the connections it accepts, and outgoing TCP or SSL-TCP
// connections to the peer's TCP candidates. Every connection owns its own
// framed packet socket (a 2-byte length before each packet).
//
// An accepted connection waits in the port's list until the peer's first
// binding request on it has made the channel create the connection that
// claims it; meanwhile the port answers on it. At most
// tcp_port_max_pending connections wait at once (more are closed at once),
// and one that closes while waiting leaves the list.
//
// Threads and ownership as for every port (see port.h). The port owns its
// listening socket and the waiting sockets; a connection owns its socket.
#ifndef P2P_TCP_PORT_H_
#define P2P_TCP_PORT_H_

#include <cstddef>
#include <list>
#include <string>

#include "p2p/connection.h"
#include "p2p/port.h"

namespace talk_base {
class AsyncSocket;
class AsyncTCPSocket;
}  // namespace talk_base

namespace cricket {

class TCPConnection;

class TCPPort : public Port {
 public:
  // A non-zero port in address makes the port incoming-only: it makes no
  // outgoing connections to candidates from signalling.
  TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
          talk_base::Network* network, const talk_base::SocketAddress& address);
  ~TCPPort() override;

  // The address given at construction; its IP is also where outgoing
  // connections start from.
  const talk_base::SocketAddress& address() const { return address_; }
  bool incoming_only() const { return incoming_only_; }
  // Accepted connections not claimed yet.
  size_t waiting_count() const { return incoming_.size(); }

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote,
                               CandidateOrigin origin) override;
  // STUN traffic: on the connection's socket for addr, else on the first
  // waiting socket from addr.
  int SendTo(const void* data, size_t size,
             const talk_base::SocketAddress& addr, bool payload) override;
  // The listening socket only.
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }

 private:
  struct Incoming {
    talk_base::SocketAddress addr;
    talk_base::AsyncTCPSocket* socket;
  };

  // The first waiting socket from addr, taken out of the list when remove
  // is set; null when none.
  talk_base::AsyncTCPSocket* GetIncoming(const talk_base::SocketAddress& addr,
                                         bool remove);
  void OnAcceptEvent(talk_base::AsyncSocket* socket);
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& remote_addr,
                    talk_base::AsyncPacketSocket* socket);
  void OnIncomingClose(talk_base::AsyncTCPSocket* socket, int error);

  talk_base::SocketAddress address_;
  bool incoming_only_;
  talk_base::AsyncSocket* socket_;
  bool bound_;
  int error_;
  std::list<Incoming> incoming_;
};

class TCPConnection : public Connection {
 public:
  // With a socket the connection is incoming and adopts it; without one it
  // opens an outgoing one (SSL-TCP for an "ssltcp" candidate).
  TCPConnection(TCPPort* port, const Candidate& candidate,
                talk_base::AsyncTCPSocket* socket = nullptr);
  ~TCPConnection() override;

  int Send(const void* data, size_t size) override;
  int GetError() override { return error_; }
  talk_base::AsyncTCPSocket* socket() { return socket_; }

 private:
  void OnConnect(talk_base::AsyncTCPSocket* socket);
  void OnClose(talk_base::AsyncTCPSocket* socket, int error);
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& remote_addr,
                    talk_base::AsyncPacketSocket* socket);

  talk_base::AsyncTCPSocket* socket_;
  int error_;
};

}  // namespace cricket

#endif  // P2P_TCP_PORT_H_
