/*
 * Turns a datagram AsyncSocket into an AsyncPacketSocket. The constructor subscribes to read and
 * write events. Each read event receives one datagram into a single reused buffer and raises
 * SignalReadPacket with its sender, and each write event is passed on as SignalReadyToSend.
 */
#include "talk/base/async_udp_socket.h"

#include "talk/base/logging.h"

namespace talk_base {

namespace {
// 65536 bytes is more than the 65535 that a UDP length field can describe, so a whole datagram
// always fits.
const size_t kBufSize = 65536;
}  // namespace

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket)
    : AsyncPacketSocket(socket), buf_(new char[kBufSize]), size_(kBufSize) {
  socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncUDPSocket::OnWriteEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() { delete[] buf_; }

// One datagram per read event.
void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  SocketAddress remote_addr;
  int len = socket_->RecvFrom(buf_, size_, &remote_addr);
  // A failed receive, would-block included, is only logged; no signal is raised and no close is
  // reported.
  if (len < 0) {
    LOG_E(LS_ERROR, ERRNO, socket_->GetError()) << "recvfrom";
    return;
  }
  // buf_ is overwritten by the next read, so listeners must copy what they keep before they
  // return.
  SignalReadPacket(buf_, static_cast<size_t>(len), remote_addr, this);
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* socket) {
  SignalReadyToSend(this);
}

}  // namespace talk_base
