// Base of every socket adapter: owns one wrapped socket, forwards every
// socket operation to it, and re-raises its signals with the adapter as the
// socket, so listeners of a stack always see the outermost object. A derived
// adapter overrides the On*Event handlers to run its protocol and calls the
// base handler to pass an event on.
#ifndef TALK_BASE_ASYNC_SOCKET_ADAPTER_H_
#define TALK_BASE_ASYNC_SOCKET_ADAPTER_H_

#include "talk/base/async_socket.h"

namespace talk_base {

class AsyncSocketAdapter : public AsyncSocket {
 public:
  // Takes ownership and listens to the socket's signals.
  explicit AsyncSocketAdapter(AsyncSocket* socket);
  // Takes ownership of a plain socket; no signal is raised from it.
  explicit AsyncSocketAdapter(Socket* socket);
  ~AsyncSocketAdapter() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int EstimateMTU(uint16_t* mtu) override;
  int SetOption(Option opt, int value) override;

 protected:
  virtual void OnConnectEvent(AsyncSocket* socket);
  virtual void OnReadEvent(AsyncSocket* socket);
  virtual void OnWriteEvent(AsyncSocket* socket);
  virtual void OnCloseEvent(AsyncSocket* socket, int err);
  virtual void OnErrorEvent(AsyncSocket* socket, int err);

  Socket* socket_;
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_SOCKET_ADAPTER_H_
