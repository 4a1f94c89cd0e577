/*
 * Implements a local UDP candidate port. The public constructor creates a packet socket through
 * the port's factory, connects its packet signal and binds it to the given address; bound_ records
 * whether all of that worked. PrepareAddress announces the bound local address as a "udp"
 * candidate, CreateConnection adds a connection for each remote UDP candidate, and each received
 * packet goes to the connection for its sender or to the base port. SendTo and SetOption pass
 * straight to the socket and record failures in error_ for GetError.
 */
#include "p2p/udp_port.h"

#include <errno.h>

#include "p2p/connection.h"
#include "talk/base/async_packet_socket.h"
#include "talk/base/check.h"
#include "talk/base/logging.h"

namespace cricket {

UDPPort::UDPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                 talk_base::Network* network,
                 const talk_base::SocketAddress& address)
    : Port(thread, LOCAL_PORT_TYPE, factory, network),
      socket_(nullptr),
      error_(0),
      bound_(false) {
  OpenSocket(address);
}

// This constructor leaves socket_ null and bound_ false. Until the derived port calls OpenSocket,
// SendTo and SetOption fail with EBADF.
UDPPort::UDPPort(talk_base::Thread* thread, const std::string& type,
                 talk_base::SocketFactory* factory,
                 talk_base::Network* network)
    : Port(thread, type, factory, network),
      socket_(nullptr),
      error_(0),
      bound_(false) {}

UDPPort::~UDPPort() { delete socket_; }

void UDPPort::OpenSocket(const talk_base::SocketAddress& address) {
  socket_ = CreatePacketSocket(PROTO_UDP);
  if (socket_ == nullptr) {
    LOG_J(LS_ERROR, this) << "no UDP socket";
    return;
  }
  socket_->SignalReadPacket.connect(this, &UDPPort::OnReadPacketSlot);
  if (socket_->Bind(address) < 0) {
    LOG_E(LS_ERROR, ERRNO, socket_->GetError()) << "bind";
    return;
  }
  bound_ = true;
}

void UDPPort::PrepareAddress() {
  if (!CheckBound(bound_)) return;
  // The socket's actual local address is used, not the requested one, so a request for port 0
  // yields the port the system chose.
  AddAddress(socket_->GetLocalAddress(), "udp", true);
}

Connection* UDPPort::CreateConnection(const Candidate& remote,
                                      CandidateOrigin origin) {
  if (remote.protocol != "udp") return nullptr;
  Connection* conn = new ProxyConnection(this, 0, remote);
  AddConnection(conn);
  return conn;
}

int UDPPort::SendTo(const void* data, size_t size,
                    const talk_base::SocketAddress& addr, bool payload) {
  if (socket_ == nullptr) {
    error_ = EBADF;
    return -1;
  }
  // On failure the socket's error is kept in error_, so GetError reports it after the -1 return.
  int sent = socket_->SendTo(data, size, addr);
  if (sent < 0) error_ = socket_->GetError();
  return sent;
}

int UDPPort::SetOption(talk_base::Socket::Option opt, int value) {
  if (socket_ == nullptr) {
    error_ = EBADF;
    return -1;
  }
  return socket_->SetOption(opt, value);
}

void UDPPort::OnReadPacketSlot(const char* data, size_t size,
                               const talk_base::SocketAddress& remote_addr,
                               talk_base::AsyncPacketSocket* socket) {
  // Only this port's own socket is connected to this slot; a packet arriving from any other socket
  // stops at the check.
  TB_CHECK(socket == socket_, "UDPPort::OnReadPacketSlot");
  OnReadPacket(data, size, remote_addr);
}

void UDPPort::OnReadPacket(const char* data, size_t size,
                           const talk_base::SocketAddress& remote_addr) {
  if (Connection* conn = GetConnection(remote_addr)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, remote_addr);
  }
}

}  // namespace cricket
