/*
 * Keeps the dispatcher list and runs the select() loop over it. Each pass builds read and write
 * sets from every dispatcher's requested events under crit_, waits, gathers the ready ones into a
 * local event list and delivers them one at a time with the lock released. The list sits in
 * pending_ while it is delivered, so Remove, reached when a handler closes or destroys a socket,
 * can strike that dispatcher's remaining events. The Signaler is one of the dispatchers and is
 * given fWait_, the flag that keeps Wait looping.
 */
#include "talk/base/physical_socket_server.h"

#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>

#include "talk/base/event_dispatcher.h"
#include "talk/base/file_dispatcher.h"
#include "talk/base/socket_dispatcher.h"
#include "talk/base/time_utils.h"

namespace talk_base {

PhysicalSocketServer::PhysicalSocketServer()
    : signal_wakeup_(nullptr), fWait_(false) {
  signal_wakeup_ = new Signaler(this, &fWait_);
}

PhysicalSocketServer::~PhysicalSocketServer() { delete signal_wakeup_; }

Socket* PhysicalSocketServer::CreateSocket(int type) {
  // A plain PhysicalSocket is not a dispatcher and never joins the loop; a failed Create deletes
  // it and yields null.
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(type)) return dispatcher;
  delete dispatcher;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s) {
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  // When Initialize fails the dispatcher is deleted and the caller gets null.
  if (dispatcher->Initialize()) return dispatcher;
  delete dispatcher;
  return nullptr;
}

AsyncFile* PhysicalSocketServer::CreateFile(int fd) {
  return new FileDispatcher(fd, this);
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  dispatchers_.push_back(dispatcher);
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  dispatchers_.erase(
      std::remove(dispatchers_.begin(), dispatchers_.end(), dispatcher),
      dispatchers_.end());
  // Only events still queued in a pass are dropped; one already taken off its list is being
  // handled.
  for (EventList* events : pending_) {
    events->erase(std::remove_if(events->begin(), events->end(),
                                 [dispatcher](const EventList::value_type& e) {
                                   return e.first == dispatcher;
                                 }),
                  events->end());
  }
}

void PhysicalSocketServer::WakeUp() { signal_wakeup_->Signal(); }

bool PhysicalSocketServer::Wait(int cmsWait, bool process_io) {
  // -1 waits without limit: select gets a null timeout and msStop is unused. 2500 ms gives 2 s and
  // 500000 µs.
  const uint64_t msStop = cmsWait == -1 ? 0 : Time64() + cmsWait;
  struct timeval tvWait;
  struct timeval* ptvWait = nullptr;
  if (cmsWait != -1) {
    tvWait.tv_sec = cmsWait / 1000;
    tvWait.tv_usec = (cmsWait % 1000) * 1000;
    ptvWait = &tvWait;
  }

  EventList events;
  fWait_ = true;
  while (fWait_) {
    fd_set fdsRead, fdsWrite;
    FD_ZERO(&fdsRead);
    FD_ZERO(&fdsWrite);
    int fdmax = -1;
    {
      CritScope cs(&crit_);
      for (Dispatcher* d : dispatchers_) {
        // Without process_io only the wake-up signaler is watched, so WakeUp can still end the
        // wait but no socket event is delivered.
        if (!process_io && d != signal_wakeup_) continue;
        int fd = d->GetDescriptor();
        // select() cannot watch descriptors past FD_SETSIZE.
        if (fd < 0 || fd >= FD_SETSIZE) continue;
        uint32_t ff = d->GetRequestedEvents();
        if (ff & DE_READ) FD_SET(fd, &fdsRead);
        // A pending connect completes as writability, so DE_CONNECT asks for the write set.
        if (ff & (DE_WRITE | DE_CONNECT)) FD_SET(fd, &fdsWrite);
        fdmax = std::max(fdmax, fd);
      }
    }

    // With no descriptor, fdmax stays -1 and select only sleeps for the timeout.
    int n = select(fdmax + 1, &fdsRead, &fdsWrite, nullptr, ptvWait);
    if (n < 0) {
      // An interrupted select retries with the time left; any other failure ends the wait with
      // false.
      if (errno != EINTR) return false;
    } else if (n == 0) {
      // A timeout returns true though no event was handled.
      return true;
    } else {
      {
        CritScope cs(&crit_);
        for (Dispatcher* d : dispatchers_) {
          if (!process_io && d != signal_wakeup_) continue;
          int fd = d->GetDescriptor();
          if (fd < 0 || fd >= FD_SETSIZE) continue;
          uint32_t ff = 0;
          if (FD_ISSET(fd, &fdsRead)) ff |= DE_READ;
          if (FD_ISSET(fd, &fdsWrite)) {
            // A connecting socket's writability is reported only as DE_CONNECT, never also as
            // DE_WRITE.
            ff |= (d->GetRequestedEvents() & DE_CONNECT) ? DE_CONNECT
                                                         : DE_WRITE;
          }
          if (ff) events.emplace_back(d, ff);
        }
        pending_.push_back(&events);
      }
      // Handlers run without the lock held; taking each event under the
      // lock lets Remove withdraw the events of a dispatcher that a handler
      // destroyed.
      while (true) {
        Dispatcher* d;
        uint32_t ff;
        {
          CritScope cs(&crit_);
          if (events.empty()) {
            // The list leaves pending_ before the next pass refills it, since pending_ holds its
            // address.
            pending_.erase(std::find(pending_.begin(), pending_.end(), &events));
            break;
          }
          d = events.front().first;
          ff = events.front().second;
          events.erase(events.begin());
        }
        d->OnPreEvent(ff);
        d->OnEvent(ff, 0);
      }
    }

    if (cmsWait != -1) {
      uint64_t now = Time64();
      // Time is up: a descriptor that stays ready must not hold us here.
      if (now >= msStop) return true;
      // The next select gets only the time left: 300 ms gives 0 s and 300000 µs.
      uint64_t left = msStop - now;
      tvWait.tv_sec = static_cast<time_t>(left / 1000);
      tvWait.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    }
  }
  // Reached once fWait_ has turned false.
  return true;
}

}  // namespace talk_base
