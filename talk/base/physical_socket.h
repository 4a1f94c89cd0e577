// An IPv4 socket over the platform's BSD calls. Made by a
// PhysicalSocketServer; the plain form is not watched by the loop.
#ifndef TALK_BASE_PHYSICAL_SOCKET_H_
#define TALK_BASE_PHYSICAL_SOCKET_H_

#include <atomic>
#include <cstdint>

#include "talk/base/async_socket.h"

namespace talk_base {

class PhysicalSocketServer;

class PhysicalSocket : public AsyncSocket {
 public:
  // With a descriptor: a connected socket (an accepted one).
  explicit PhysicalSocket(PhysicalSocketServer* ss, int s = -1);
  ~PhysicalSocket() override;

  // Opens a socket of the type (SOCK_STREAM or SOCK_DGRAM), closing any
  // held before. False when none could be opened.
  virtual bool Create(int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t* mtu) override;
  int SetOption(Option opt, int value) override;

 protected:
  void UpdateLastError();
  // A completed connect that reached the socket itself (see
  // platform/self_connect.h) is refused: the connection is shut down, the
  // error is ECONNREFUSED, as if nothing listened there. True when it was.
  bool RefuseSelfConnection();

  PhysicalSocketServer* ss_;
  int s_;
  // Atomic: a datagram socket of a P2P port is sent on from other threads
  // (under the P2P channel's own lock) while its thread receives.
  std::atomic<uint32_t> enabled_events_;
  std::atomic<int> error_;
  ConnState state_;
  int type_;
  // The peer's orderly close or a broken connection has been reported:
  // reading is not watched again.
  bool closed_by_peer_;
};

}  // namespace talk_base

#endif  // TALK_BASE_PHYSICAL_SOCKET_H_
