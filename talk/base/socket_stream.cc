/*
 * Adapts one owned asynchronous socket to the stream interface. Read and Write turn negative
 * socket results into SR_BLOCK or SR_ERROR. The four socket signals are connected in Attach, cut
 * in Detach and re-raised as SignalEvent flags. The socket is held from Attach until Detach, a
 * later Attach or destruction.
 */
#include "talk/base/socket_stream.h"

#include <errno.h>

namespace talk_base {

SocketStream::SocketStream(AsyncSocket* socket) : socket_(nullptr) {
  Attach(socket);
}

SocketStream::~SocketStream() { delete socket_; }

void SocketStream::Attach(AsyncSocket* socket) {
  // Re-attaching the socket already held must not delete it.
  if (socket_ == socket)
    return;
  delete socket_;
  socket_ = socket;
  if (socket_) {
    socket_->SignalConnectEvent.connect(this, &SocketStream::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &SocketStream::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &SocketStream::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &SocketStream::OnCloseEvent);
  }
}

AsyncSocket* SocketStream::Detach() {
  AsyncSocket* socket = socket_;
  if (socket_) {
    // Cuts all four connections so the returned socket no longer calls into this stream.
    socket_->SignalConnectEvent.disconnect(this);
    socket_->SignalReadEvent.disconnect(this);
    socket_->SignalWriteEvent.disconnect(this);
    socket_->SignalCloseEvent.disconnect(this);
    socket_ = nullptr;
  }
  return socket;
}

StreamState SocketStream::GetState() const {
  if (!socket_)
    return SS_CLOSED;
  switch (socket_->GetState()) {
    case Socket::CS_CONNECTED:
      return SS_OPEN;
    case Socket::CS_CONNECTING:
      return SS_OPENING;
    case Socket::CS_CLOSED:
    default:
      return SS_CLOSED;
  }
}

StreamResult SocketStream::Read(void* buffer, size_t buffer_len, size_t* read,
                                int* error) {
  int result = socket_->Recv(buffer, buffer_len);
  if (result < 0) {
    // A would-block error becomes SR_BLOCK and leaves *error untouched.
    if (IsBlockingError(socket_->GetError()))
      return SR_BLOCK;
    if (error)
      *error = socket_->GetError();
    return SR_ERROR;
  }
  // Zero bytes for a non-empty buffer means the peer has finished sending.
  if (result == 0 && buffer_len > 0)
    return SR_EOS;
  if (read)
    *read = result;
  return SR_SUCCESS;
}

StreamResult SocketStream::Write(const void* data, size_t data_len,
                                 size_t* written, int* error) {
  int result = socket_->Send(data, data_len);
  if (result < 0) {
    if (IsBlockingError(socket_->GetError()))
      return SR_BLOCK;
    if (error)
      *error = socket_->GetError();
    return SR_ERROR;
  }
  if (written)
    *written = result;
  return SR_SUCCESS;
}

void SocketStream::Close() {
  // Only closes the socket; it stays held and is deleted later by Attach or the destructor.
  if (socket_)
    socket_->Close();
}

void SocketStream::OnConnectEvent(AsyncSocket* socket) {
  // A finished connect reports open, readable and writable at once, so a listener can start both
  // directions on this one event.
  SignalEvent(this, SE_OPEN | SE_READ | SE_WRITE, 0);
}

void SocketStream::OnReadEvent(AsyncSocket* socket) {
  SignalEvent(this, SE_READ, 0);
}

void SocketStream::OnWriteEvent(AsyncSocket* socket) {
  SignalEvent(this, SE_WRITE, 0);
}

void SocketStream::OnCloseEvent(AsyncSocket* socket, int err) {
  SignalEvent(this, SE_CLOSE, err);
}

}  // namespace talk_base
