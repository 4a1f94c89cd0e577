// A socket factory that a message thread also waits in.
#ifndef TALK_BASE_SOCKET_SERVER_H_
#define TALK_BASE_SOCKET_SERVER_H_

#include "talk/base/socket_factory.h"

namespace talk_base {

class SocketServer : public SocketFactory {
 public:
  // Waits up to cms milliseconds (-1: no limit) for socket events or a
  // WakeUp, serving socket events only when process_io is set. False when
  // the wait itself failed.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Makes a pending Wait on another thread return. Any thread may call it.
  virtual void WakeUp() = 0;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_SERVER_H_
