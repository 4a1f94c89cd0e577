// Packets over a datagram socket: one datagram, one packet, delivered with
// its sender's address. The socket's write events (the first one, and one
// after each send refused with EWOULDBLOCK) are raised as
// SignalReadyToSend.
#ifndef TALK_BASE_ASYNC_UDP_SOCKET_H_
#define TALK_BASE_ASYNC_UDP_SOCKET_H_

#include <cstddef>

#include "talk/base/async_packet_socket.h"

namespace talk_base {

class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  // Takes ownership of a datagram socket, which must not be null.
  explicit AsyncUDPSocket(AsyncSocket* socket);
  ~AsyncUDPSocket() override;

 private:
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);

  char* buf_;
  size_t size_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_UDP_SOCKET_H_
