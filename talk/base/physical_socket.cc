/*
 * Wraps one IPv4 descriptor and keeps enabled_events_ as the readiness kinds the select loop
 * should watch: a call that would block, or that has used up a readiness, sets its bit again, and
 * Close clears them all. error_ takes errno after most system calls, so GetError tells the last
 * call's outcome. Send, Recv and their datagram forms retry EINTR themselves, while Connect takes
 * EINTR as a connect still in progress. A connect that lands on the socket itself is reported as
 * refused.
 */
#include "talk/base/physical_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/self_connect.h"
#include "talk/base/dispatcher.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"

namespace talk_base {

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s)
    : ss_(ss),
      s_(s),
      enabled_events_(0),
      error_(0),
      state_(s == -1 ? CS_CLOSED : CS_CONNECTED),
      type_(SOCK_STREAM),
      closed_by_peer_(false) {
  // An accepted descriptor is already connected, so reading and writing are watched at once; its
  // type is asked of the kernel, and the stream default stays if that fails.
  if (s_ != -1) {
    enabled_events_ = DE_READ | DE_WRITE;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) type_ = type;
  }
}

PhysicalSocket::~PhysicalSocket() { Close(); }

void PhysicalSocket::UpdateLastError() { error_ = errno; }

bool PhysicalSocket::Create(int type) {
  Close();
  // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
  s_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s_ < 0) {
    UpdateLastError();
    s_ = -1;
    return false;
  }
  if (s_ >= FD_SETSIZE) {
    // The select() loop cannot watch it.
    ::close(s_);
    s_ = -1;
    error_ = EMFILE;
    return false;
  }
  type_ = type;
  closed_by_peer_ = false;
  // A stream socket is watched only once Listen or Connect arms it; a datagram socket can receive
  // at once.
  if (type != SOCK_STREAM) enabled_events_ = DE_READ | DE_WRITE;
  return true;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_in saddr;
  socklen_t len = sizeof(saddr);
  SocketAddress address;
  // On failure, such as a closed socket, the default address is returned.
  if (::getsockname(s_, reinterpret_cast<sockaddr*>(&saddr), &len) == 0)
    address.FromSockAddr(saddr);
  return address;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_in saddr;
  socklen_t len = sizeof(saddr);
  SocketAddress address;
  if (::getpeername(s_, reinterpret_cast<sockaddr*>(&saddr), &len) == 0)
    address.FromSockAddr(saddr);
  return address;
}

int PhysicalSocket::Bind(const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  int err = ::bind(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  UpdateLastError();
  return err;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  // A socket that was never created becomes a stream socket here.
  if (s_ == -1 && !Create(SOCK_STREAM)) return -1;
  SocketAddress addr2(addr);
  if (addr2.IsUnresolved()) {
    if (LogMessage::min_sev_ <= LS_INFO)
      LogMessage("physicalsocketserver", 202, LS_INFO).stream()
          << "Resolving addr in PhysicalSocket::Connect";
    addr2.ResolveIP(false, true);
  }
  sockaddr_in saddr;
  addr2.ToSockAddr(&saddr);
  int err = ::connect(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  UpdateLastError();
  // A loopback connect can complete at once; if it reached this socket's own address it becomes a
  // refusal before the state is set to connected.
  if (err == 0 && RefuseSelfConnection()) {
    state_ = CS_CLOSED;
    return -1;
  }
  if (err == 0) {
    state_ = CS_CONNECTED;
  } else if (IsBlockingError(error_) || error_ == EINTR) {
    // An interrupted non-blocking connect goes on in the background.
    if (error_ == EINTR) error_ = EINPROGRESS;
    state_ = CS_CONNECTING;
    enabled_events_ |= DE_CONNECT;
  } else {
    // Any other failure leaves the state and watched events as they were, returning -1 with error_
    // set.
    return err;
  }
  // Watching read and write lets the loop report the connect's outcome and later data.
  closed_by_peer_ = false;
  enabled_events_ |= DE_READ | DE_WRITE;
  return err;
}

bool PhysicalSocket::RefuseSelfConnection() {
  if (!vexa::is_self_connected(s_)) return false;
  LOG(LS_WARNING) << "PhysicalSocket: connected to itself on " << GetLocalAddress().ToString()
                  << ", taken as refused";
  ::shutdown(s_, SHUT_RDWR);
  error_ = ECONNREFUSED;
  return true;
}

// MSG_NOSIGNAL: a peer that has gone must not kill the process with SIGPIPE.
int PhysicalSocket::Send(const void* pv, size_t cb) {
  ssize_t sent;
  do {
    sent = ::send(s_, pv, cb, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  UpdateLastError();
  // Writing is armed again only on a would-block result, so the loop reports when the buffer has
  // room; -1 is returned then, with error_ telling why.
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* pv, size_t cb,
                           const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  ssize_t sent;
  do {
    sent = ::sendto(s_, pv, cb, MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  } while (sent < 0 && errno == EINTR);
  UpdateLastError();
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return static_cast<int>(sent);
}

int PhysicalSocket::Recv(void* pv, size_t cb) {
  ssize_t received;
  do {
    received = ::recv(s_, pv, cb, 0);
  } while (received < 0 && errno == EINTR);
  UpdateLastError();
  if (received < 0 && !IsBlockingError(error_)) {
    // Reading is not watched again after a hard error.
    SignalErrorEvent(this, error_);
    return -1;
  }
  // An orderly close (0 bytes) keeps reading watched until the loop has
  // reported it as the close event.
  if (!closed_by_peer_) enabled_events_ |= DE_READ;
  // 0 means the orderly close; -1 with a blocking error means nothing was waiting.
  return static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_in saddr;
  socklen_t len = sizeof(saddr);
  ssize_t received;
  do {
    received = ::recvfrom(s_, pv, cb, 0, reinterpret_cast<sockaddr*>(&saddr),
                          &len);
  } while (received < 0 && errno == EINTR);
  UpdateLastError();
  // The sender's address is filled only on success; after a failure *paddr keeps its value.
  if (received >= 0 && paddr) paddr->FromSockAddr(saddr);
  // A datagram socket stays readable after an error (an ICMP report of an
  // earlier send is no reason to stop receiving).
  if (received >= 0 || IsBlockingError(error_) || type_ == SOCK_DGRAM)
    enabled_events_ |= DE_READ;
  return static_cast<int>(received);
}

int PhysicalSocket::Listen(int backlog) {
  int err = ::listen(s_, backlog);
  UpdateLastError();
  // A listening socket counts as connecting; incoming connections show as read events.
  if (err == 0) state_ = CS_CONNECTING;
  enabled_events_ |= DE_READ;
  return err;
}

Socket* PhysicalSocket::Accept(SocketAddress* paddr) {
  sockaddr_in saddr;
  socklen_t len = sizeof(saddr);
  int s;
  do {
    // accept4 sets close-on-exec on the new descriptor in the same call.
    s = ::accept4(s_, reinterpret_cast<sockaddr*>(&saddr), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  UpdateLastError();
  if (s < 0) {
    // Nothing to take after all (the client gave up): keep listening.
    if (IsBlockingError(error_) || error_ == ECONNABORTED)
      enabled_events_ |= DE_READ;
    // Any other error leaves incoming connections unwatched.
    return nullptr;
  }
  enabled_events_ |= DE_READ;
  if (paddr) paddr->FromSockAddr(saddr);
  return ss_->WrapSocket(s);
}

int PhysicalSocket::Close() {
  // A second Close returns 0 without touching error_.
  if (s_ == -1) return 0;
  int err = ::close(s_);
  UpdateLastError();
  s_ = -1;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  return err;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu) {
  *mtu = 1492;
  if (GetRemoteAddress().IsAny()) {
    error_ = ENOTCONN;
    return -1;
  }
  int value = 0;
  socklen_t len = sizeof(value);
  // IP_MTU gives the path MTU known for the connected peer, which is why an unconnected socket
  // fails with ENOTCONN first.
  if (::getsockopt(s_, IPPROTO_IP, IP_MTU, &value, &len) < 0) {
    UpdateLastError();
    return -1;
  }
  // The value must fit uint16_t; anything outside 0..65535 is EINVAL.
  if (value < 0 || value > 65535) {
    error_ = EINVAL;
    return -1;
  }
  *mtu = static_cast<uint16_t>(value);
  return 0;
}

// Only OPT_NODELAY and OPT_DONTFRAGMENT are handled; any other option fails with EINVAL.
int PhysicalSocket::SetOption(Option opt, int value) {
  if (opt == OPT_NODELAY) {
    int flag = value ? 1 : 0;
    int err = ::setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof(flag));
    if (err < 0) UpdateLastError();
    return err;
  }
  if (opt != OPT_DONTFRAGMENT) {
    error_ = EINVAL;
    return -1;
  }
  // On sets the don't-fragment bit through path-MTU discovery; off lets the kernel fragment.
  int mode = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  int err = ::setsockopt(s_, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));
  if (err < 0) UpdateLastError();
  return err;
}

}  // namespace talk_base
