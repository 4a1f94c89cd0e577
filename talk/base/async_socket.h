// A socket that announces readiness through signals, on the thread of the
// socket server that made it.
//
// Usual use: connect to the signals, Connect; on SignalConnectEvent start
// sending; on SignalReadEvent Recv until it fails with EWOULDBLOCK; when
// Send fails with EWOULDBLOCK keep the data for SignalWriteEvent. An orderly
// close by the peer arrives once as SignalCloseEvent with error 0; a failed
// connect or a broken connection as SignalCloseEvent with the error.
#ifndef TALK_BASE_ASYNC_SOCKET_H_
#define TALK_BASE_ASYNC_SOCKET_H_

#include "talk/base/sigslot.h"
#include "talk/base/socket.h"

namespace talk_base {

class AsyncSocket : public Socket, public sigslot::has_slots {
 public:
  ~AsyncSocket() override;

  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
  // A receive failed with an error other than would-block.
  sigslot::signal2<AsyncSocket*, int> SignalErrorEvent;

 protected:
  AsyncSocket() {}
};

}  // namespace talk_base

#endif  // TALK_BASE_ASYNC_SOCKET_H_
