// A packet-oriented view of an owned asynchronous socket: one
// SignalReadPacket per received packet, on the socket's thread.
#ifndef TALK_BASE_ASYNC_PACKET_SOCKET_H_
#define TALK_BASE_ASYNC_PACKET_SOCKET_H_

#include <cstddef>

#include "talk/base/async_socket.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class AsyncPacketSocket : public sigslot::has_slots {
 public:
  // Takes ownership of the socket.
  explicit AsyncPacketSocket(AsyncSocket* socket);
  ~AsyncPacketSocket() override;
  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

  virtual SocketAddress GetLocalAddress() const;
  virtual SocketAddress GetRemoteAddress() const;
  virtual int Bind(const SocketAddress& addr);
  virtual int Connect(const SocketAddress& addr);
  virtual int Send(const void* pv, size_t cb);
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr);
  virtual int Close();
  virtual int SetOption(Socket::Option opt, int value);
  virtual int GetError() const;
  virtual void SetError(int error);

  AsyncSocket* socket() { return socket_; }

  // Packet bytes (valid during the call only), their count, the sender.
  sigslot::signal4<const char*, size_t, const SocketAddress&,
                   AsyncPacketSocket*>
      SignalReadPacket;
  // The socket can take a packet again: raised after a send that was
  // refused with EWOULDBLOCK (or left bytes waiting) once they are out.
  sigslot::signal1<AsyncPacketSocket*> SignalReadyToSend;

 protected:
  AsyncSocket* socket_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_PACKET_SOCKET_H_
