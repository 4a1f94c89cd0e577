// Packets over a datagram socket: one datagram, one packet, delivered with
// its sender's address.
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

  char* buf_;
  size_t size_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_UDP_SOCKET_H_
