// A non-blocking socket registered with its server's loop while it has a
// descriptor.
//
// Beyond the plain readiness events it turns what the loop sees into close
// events: a readable stream whose peer closed in order raises
// SignalCloseEvent with 0, a broken connection or a failed connect raises
// it with the error, each once.
#ifndef TALK_BASE_SOCKET_DISPATCHER_H_
#define TALK_BASE_SOCKET_DISPATCHER_H_

#include "talk/base/dispatcher.h"
#include "talk/base/physical_socket.h"

namespace talk_base {

class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  // Around a connected descriptor; call Initialize next.
  SocketDispatcher(int s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  // Joins the loop with the descriptor given at construction.
  bool Initialize();
  bool Create(int type) override;
  int Close() override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;

 private:
  // The loop's view of a readable connected stream: 0 when the peer closed
  // in order, an errno value when the connection broke, -1 when there is
  // data to read.
  int PeekCloseState();

  int connect_error_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_DISPATCHER_H_
