// The real socket server: IPv4 sockets over BSD calls and the select() loop
// a message thread waits in.
//
// Sockets and files it makes belong to its thread; only WakeUp may be
// called from other threads. Event handlers run outside the dispatcher-list
// lock, so a handler may create, close or destroy sockets of the same
// server; a dispatcher removed during a pass gets no further event in it.
#ifndef TALK_BASE_PHYSICAL_SOCKET_SERVER_H_
#define TALK_BASE_PHYSICAL_SOCKET_SERVER_H_

#include <atomic>
#include <utility>
#include <vector>

#include "talk/base/critical_section.h"
#include "talk/base/dispatcher.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_server.h"

namespace talk_base {

class AsyncFile;
class Signaler;

class PhysicalSocketServer : public SocketServer, public sigslot::has_slots {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  // An asynchronous socket around a connected descriptor (the server takes
  // it over), or null when the descriptor cannot join the loop.
  AsyncSocket* WrapSocket(int s);
  AsyncFile* CreateFile(int fd);

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);

 private:
  typedef std::vector<std::pair<Dispatcher*, uint32_t>> EventList;

  std::vector<Dispatcher*> dispatchers_;
  Signaler* signal_wakeup_;
  CriticalSection crit_;
  std::atomic<bool> fWait_;
  // Events of the passes under way (Wait may nest through a synchronous
  // send); Remove drops a departing dispatcher's events from them.
  std::vector<EventList*> pending_;
};

}  // namespace talk_base

#endif  // TALK_BASE_PHYSICAL_SOCKET_SERVER_H_
