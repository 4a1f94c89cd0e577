// Packets over a stream socket, each framed by a two-byte big-endian length
// (payloads of 0 to 65535 bytes, no other header). This is the packet
// format of every TCP connection of the P2P transport and its relays.
//
// Send never reports a packet as sent that it dropped: while an earlier
// packet is still partly queued it fails with EWOULDBLOCK; a packet the
// socket could not take at once stays queued and goes out on the next
// write event, after which SignalReadyToSend tells the caller to send
// again. The connection's end (the peer's orderly close, error 0, or a
// receive error) is reported once through SignalClose.
#ifndef TALK_BASE_ASYNC_TCP_SOCKET_H_
#define TALK_BASE_ASYNC_TCP_SOCKET_H_

#include <cstddef>

#include "talk/base/async_packet_socket.h"

namespace talk_base {

class AsyncTCPSocket : public AsyncPacketSocket {
 public:
  // Largest payload of one frame.
  static const size_t kMaxPacketSize = 65535;

  // Takes ownership of a stream socket.
  explicit AsyncTCPSocket(AsyncSocket* socket);
  ~AsyncTCPSocket() override;

  // The payload length, or -1: EMSGSIZE for a payload over 65535 bytes,
  // EWOULDBLOCK while an earlier packet is queued, or the socket's error.
  int Send(const void* pv, size_t cb) override;
  // Send when addr is the peer; otherwise -1 with ENOTCONN.
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  // Unframed bytes; -1 with EMSGSIZE when they do not fit the free part of
  // the output buffer.
  int SendRaw(const void* pv, size_t cb);

  sigslot::signal1<AsyncTCPSocket*> SignalConnect;
  sigslot::signal2<AsyncTCPSocket*, int> SignalClose;

 protected:
  // Raises SignalReadPacket for every complete frame at the start of data
  // and keeps the rest there; *len is the fill before and after.
  virtual void ProcessInput(char* data, size_t* len);

 private:
  // Sends queued bytes until none are left or the socket refuses more (a
  // refusal arms its write event); the bytes sent, or the socket's result
  // when none went.
  int Flush();
  void ReportClose(int err);

  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int err);

  char* inbuf_;
  char* outbuf_;
  size_t insize_;
  size_t inpos_;
  size_t outsize_;
  size_t outpos_;
  bool close_reported_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_TCP_SOCKET_H_
