/*
 * Passes every socket call of AsyncPacketSocket straight to the owned socket_ and returns its
 * result unchanged, with no framing or buffering. No signal of the wrapped socket is connected
 * here: the derived packet sockets subscribe to the events they need and raise SignalReadPacket
 * and SignalReadyToSend themselves.
 */
#include "talk/base/async_packet_socket.h"

namespace talk_base {

AsyncPacketSocket::AsyncPacketSocket(AsyncSocket* socket) : socket_(socket) {}

// The wrapped socket belongs to this object and goes with it, so a caller must not delete it or
// use it after this destructor.
AsyncPacketSocket::~AsyncPacketSocket() { delete socket_; }

SocketAddress AsyncPacketSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}
SocketAddress AsyncPacketSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}
int AsyncPacketSocket::Bind(const SocketAddress& addr) {
  return socket_->Bind(addr);
}
int AsyncPacketSocket::Connect(const SocketAddress& addr) {
  return socket_->Connect(addr);
}
// The bytes go out unchanged; a subclass that frames packets overrides Send.
int AsyncPacketSocket::Send(const void* pv, size_t cb) {
  return socket_->Send(pv, cb);
}
int AsyncPacketSocket::SendTo(const void* pv, size_t cb,
                              const SocketAddress& addr) {
  return socket_->SendTo(pv, cb, addr);
}
int AsyncPacketSocket::Close() { return socket_->Close(); }
int AsyncPacketSocket::SetOption(Socket::Option opt, int value) {
  return socket_->SetOption(opt, value);
}
int AsyncPacketSocket::GetError() const { return socket_->GetError(); }
void AsyncPacketSocket::SetError(int error) { socket_->SetError(error); }

}  // namespace talk_base
