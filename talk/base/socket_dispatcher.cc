/*
 * Ties a PhysicalSocket to its server's select loop: the descriptor is made non-blocking and
 * registered with Add when it is created or adopted, and it is removed in Close and in the
 * destructor. For each ready descriptor the loop calls OnPreEvent, which settles a pending
 * connect's result, and then OnEvent, which raises the signals. OnEvent clears each delivered
 * event from enabled_events_, so that event is reported once until something sets it again.
 */
#include "talk/base/socket_dispatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "talk/base/physical_socket_server.h"

namespace talk_base {

namespace {

void SetNonBlocking(int s) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags >= 0) fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss)
    : PhysicalSocket(ss), connect_error_(0) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss)
    : PhysicalSocket(ss, s), connect_error_(0) {}

SocketDispatcher::~SocketDispatcher() { ss_->Remove(this); }

bool SocketDispatcher::Initialize() {
  // select cannot watch a descriptor at or above FD_SETSIZE, so such a descriptor is refused with
  // EMFILE.
  if (s_ < 0 || s_ >= FD_SETSIZE) {
    error_ = EMFILE;
    return false;
  }
  SetNonBlocking(s_);
  ss_->Add(this);
  return true;
}

bool SocketDispatcher::Create(int type) {
  if (!PhysicalSocket::Create(type)) return false;
  SetNonBlocking(s_);
  ss_->Add(this);
  return true;
}

int SocketDispatcher::Close() {
  if (s_ == -1) return 0;
  ss_->Remove(this);
  return PhysicalSocket::Close();
}

uint32_t SocketDispatcher::GetRequestedEvents() { return enabled_events_; }

int SocketDispatcher::GetDescriptor() { return s_; }

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & DE_CONNECT) {
    int err = 0;
    socklen_t len = sizeof(err);
    // SO_ERROR holds the outcome of the non-blocking connect; if getsockopt itself fails, its
    // errno is used.
    if (getsockopt(s_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err == 0 && RefuseSelfConnection()) err = ECONNREFUSED;
    connect_error_ = err;
    state_ = err ? CS_CLOSED : CS_CONNECTED;
  }
}

int SocketDispatcher::PeekCloseState() {
  char c;
  ssize_t r;
  do {
    // MSG_PEEK leaves the byte for the reader, and a call interrupted by EINTR is retried.
    r = ::recv(s_, &c, 1, MSG_PEEK);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return -1;
  if (r == 0) return 0;
  if (errno == EWOULDBLOCK || errno == EAGAIN) return -1;
  return errno;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  if ((ff & DE_CONNECT) && connect_error_ != 0) {
    // The connect failed: that is the one event of this attempt.
    err = connect_error_;
    connect_error_ = 0;
    error_ = err;
    // Nothing more is requested from the loop after a failed connect.
    enabled_events_ = 0;
    SignalCloseEvent(this, err);
    return;
  }
  if ((ff & DE_READ) && type_ == SOCK_STREAM && state_ == CS_CONNECTED &&
      !closed_by_peer_) {
    int close_err = PeekCloseState();
    if (close_err >= 0) {
      // Turns the read into a close that carries 0 or the errno value.
      ff = (ff & ~DE_READ) | DE_CLOSE;
      err = close_err;
    }
  }
  if (ff & DE_READ) {
    enabled_events_ &= ~DE_READ;
    SignalReadEvent(this);
  }
  if (ff & DE_WRITE) {
    enabled_events_ &= ~DE_WRITE;
    SignalWriteEvent(this);
  }
  if (ff & DE_CONNECT) {
    enabled_events_ &= ~DE_CONNECT;
    SignalConnectEvent(this);
  }
  if (ff & DE_CLOSE) {
    enabled_events_ = 0;
    closed_by_peer_ = true;
    state_ = CS_CLOSED;
    error_ = err;
    SignalCloseEvent(this, err);
  }
}

}  // namespace talk_base
