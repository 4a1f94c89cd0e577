// Makes sockets; the caller owns what it returns.
#ifndef TALK_BASE_SOCKET_FACTORY_H_
#define TALK_BASE_SOCKET_FACTORY_H_

namespace talk_base {

class Socket;
class AsyncSocket;

class SocketFactory {
 public:
  virtual ~SocketFactory() {}
  // type: SOCK_STREAM (1) or SOCK_DGRAM (2). Null on failure.
  virtual Socket* CreateSocket(int type) = 0;
  virtual AsyncSocket* CreateAsyncSocket(int type) = 0;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_FACTORY_H_
