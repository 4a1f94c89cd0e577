/*
 * Puts one owned socket behind the adapter: every Socket call is forwarded to socket_ and answered
 * with its result. When it wraps an AsyncSocket, the constructor subscribes to all five readiness
 * signals, and each handler raises the same signal again with the adapter as the source. Derived
 * adapters override these handlers to step in between the wrapped socket and the user.
 */
#include "talk/base/async_socket_adapter.h"

namespace talk_base {

AsyncSocketAdapter::AsyncSocketAdapter(AsyncSocket* socket) : socket_(socket) {
  // Listening starts in the constructor, so events raised by the socket before an adapter is
  // stacked on it are not seen.
  socket->SignalConnectEvent.connect(this, &AsyncSocketAdapter::OnConnectEvent);
  socket->SignalReadEvent.connect(this, &AsyncSocketAdapter::OnReadEvent);
  socket->SignalWriteEvent.connect(this, &AsyncSocketAdapter::OnWriteEvent);
  socket->SignalCloseEvent.connect(this, &AsyncSocketAdapter::OnCloseEvent);
  socket->SignalErrorEvent.connect(this, &AsyncSocketAdapter::OnErrorEvent);
}

// With a plain Socket nothing is connected, so none of the On*Event handlers here is ever called
// and the adapter raises no signals of its own.
AsyncSocketAdapter::AsyncSocketAdapter(Socket* socket) : socket_(socket) {}

// The wrapped socket is owned: deleting the adapter deletes the whole stack beneath it.
AsyncSocketAdapter::~AsyncSocketAdapter() { delete socket_; }

SocketAddress AsyncSocketAdapter::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}
SocketAddress AsyncSocketAdapter::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}
int AsyncSocketAdapter::Bind(const SocketAddress& addr) {
  return socket_->Bind(addr);
}
int AsyncSocketAdapter::Connect(const SocketAddress& addr) {
  return socket_->Connect(addr);
}
int AsyncSocketAdapter::Send(const void* pv, size_t cb) {
  return socket_->Send(pv, cb);
}
int AsyncSocketAdapter::SendTo(const void* pv, size_t cb,
                               const SocketAddress& addr) {
  return socket_->SendTo(pv, cb, addr);
}
int AsyncSocketAdapter::Recv(void* pv, size_t cb) {
  return socket_->Recv(pv, cb);
}
int AsyncSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  return socket_->RecvFrom(pv, cb, paddr);
}
int AsyncSocketAdapter::Listen(int backlog) { return socket_->Listen(backlog); }
Socket* AsyncSocketAdapter::Accept(SocketAddress* paddr) {
  return socket_->Accept(paddr);
}
int AsyncSocketAdapter::Close() { return socket_->Close(); }
int AsyncSocketAdapter::GetError() const { return socket_->GetError(); }
void AsyncSocketAdapter::SetError(int error) { socket_->SetError(error); }
Socket::ConnState AsyncSocketAdapter::GetState() const {
  return socket_->GetState();
}
int AsyncSocketAdapter::EstimateMTU(uint16_t* mtu) {
  return socket_->EstimateMTU(mtu);
}
int AsyncSocketAdapter::SetOption(Option opt, int value) {
  return socket_->SetOption(opt, value);
}

// Each handler drops the inner socket argument and passes this instead, so a listener that
// compares the socket with what it holds sees the adapter.
void AsyncSocketAdapter::OnConnectEvent(AsyncSocket* socket) {
  SignalConnectEvent(this);
}
void AsyncSocketAdapter::OnReadEvent(AsyncSocket* socket) {
  SignalReadEvent(this);
}
void AsyncSocketAdapter::OnWriteEvent(AsyncSocket* socket) {
  SignalWriteEvent(this);
}
void AsyncSocketAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  SignalCloseEvent(this, err);
}
void AsyncSocketAdapter::OnErrorEvent(AsyncSocket* socket, int err) {
  SignalErrorEvent(this, err);
}

}  // namespace talk_base
