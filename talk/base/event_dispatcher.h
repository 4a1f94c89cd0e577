// A pipe that makes a waiting select() loop return: Signal writes one byte
// (at most one is ever pending), the loop reads it back.
#ifndef TALK_BASE_EVENT_DISPATCHER_H_
#define TALK_BASE_EVENT_DISPATCHER_H_

#include <atomic>

#include "talk/base/critical_section.h"
#include "talk/base/dispatcher.h"

namespace talk_base {

class PhysicalSocketServer;

class EventDispatcher : public Dispatcher {
 public:
  // Opens the pipe and registers with the server.
  explicit EventDispatcher(PhysicalSocketServer* ss);
  ~EventDispatcher() override;

  // Any thread.
  virtual void Signal();

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;

 protected:
  PhysicalSocketServer* ss_;
  int afd_[2];
  bool fSignaled_;
  CriticalSection crit_;
};

// The server's own wake-up pipe: a wake-up ends the current Wait.
class Signaler : public EventDispatcher {
 public:
  Signaler(PhysicalSocketServer* ss, std::atomic<bool>* pf);
  void OnEvent(uint32_t ff, int err) override;

 private:
  std::atomic<bool>* pf_;
};

}  // namespace talk_base

#endif  // TALK_BASE_EVENT_DISPATCHER_H_
