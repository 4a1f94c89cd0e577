// The abstract non-blocking IPv4 socket.
//
// Operations that return an int return -1 on failure and keep the errno
// value as the socket's error (GetError). EWOULDBLOCK (11) and EINPROGRESS
// (115) mean: try again on the next event.
#ifndef TALK_BASE_SOCKET_H_
#define TALK_BASE_SOCKET_H_

#include <errno.h>

#include <cstddef>
#include <cstdint>

#include "talk/base/socket_address.h"

namespace talk_base {

// The error means: try again on the next event.
inline bool IsBlockingError(int e) {
  return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS;
}

class Socket {
 public:
  enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };
  // Non-zero: outgoing datagrams may not be fragmented.
  // Codes pass through unchanged as ints, so the type holds any int.
  // OPT_NODELAY: TCP_NODELAY on a stream socket (set once it is connecting).
  enum Option : int { OPT_DONTFRAGMENT = 0, OPT_NODELAY = 1 };

  virtual ~Socket() {}

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  // 0 when connected at once; -1 with EINPROGRESS or EWOULDBLOCK while a
  // non-blocking connect is under way.
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  // Bytes read; 0 when the peer closed the connection in order.
  virtual int Recv(void* pv, size_t cb) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  virtual int Listen(int backlog) = 0;
  // The accepted connection, owned by the caller, or null.
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  virtual int EstimateMTU(uint16_t* mtu) = 0;
  virtual int SetOption(Option opt, int value) = 0;

 protected:
  Socket() {}
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_H_
