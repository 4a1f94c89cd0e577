// The port of candidate type "local": one UDP socket bound to an address of
// one network interface, whose own address is the candidate.
//
// Threads and ownership as for every port (see port.h): the socket is made
// and bound by the constructor, delivers on the port's thread and is
// deleted with the port, before its connections. A port whose socket could
// not be made or bound offers no candidate: PrepareAddress raises
// SignalAddressError instead.
#ifndef P2P_UDP_PORT_H_
#define P2P_UDP_PORT_H_

#include <cstddef>
#include <string>

#include "p2p/port.h"

namespace talk_base {
class AsyncPacketSocket;
}  // namespace talk_base

namespace cricket {

class UDPPort : public Port {
 public:
  UDPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
          talk_base::Network* network,
          const talk_base::SocketAddress& address);
  ~UDPPort() override;

  void PrepareAddress() override;
  // A ProxyConnection from the first candidate for a "udp" candidate, null
  // for any other protocol.
  Connection* CreateConnection(const Candidate& remote,
                               CandidateOrigin origin) override;
  int SendTo(const void* data, size_t size,
             const talk_base::SocketAddress& addr, bool payload) override;
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }

  talk_base::AsyncPacketSocket* socket() { return socket_; }
  // The socket exists and took its address.
  bool bound() const { return bound_; }

 protected:
  // Without a socket: the derived port brings and binds its own through
  // OpenSocket.
  UDPPort(talk_base::Thread* thread, const std::string& type,
          talk_base::SocketFactory* factory, talk_base::Network* network);

  // Makes, connects and binds socket_; a failure is logged and leaves
  // bound() false.
  void OpenSocket(const talk_base::SocketAddress& address);
  // The receive path: to the sender's connection, else to the port's
  // handling of unknown addresses.
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& remote_addr);
  // Slot of the socket's packets; derived ports connect their own.
  virtual void OnReadPacketSlot(const char* data, size_t size,
                                const talk_base::SocketAddress& remote_addr,
                                talk_base::AsyncPacketSocket* socket);

  talk_base::AsyncPacketSocket* socket_;
  int error_;
  bool bound_;
};

}  // namespace cricket

#endif  // P2P_UDP_PORT_H_
