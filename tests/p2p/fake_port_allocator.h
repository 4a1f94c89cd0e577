// A port allocator whose sessions gather nothing by themselves: they
// record what their channel asks of them, and a test hands ports and
// candidates out through them.
#ifndef TESTS_P2P_FAKE_PORT_ALLOCATOR_H_
#define TESTS_P2P_FAKE_PORT_ALLOCATOR_H_

#include <atomic>
#include <string>
#include <vector>

#include "p2p/port_allocator.h"
#include "talk/base/thread.h"

namespace p2p_test {

class FakePortAllocator;

class FakeAllocatorSession : public cricket::PortAllocatorSession {
 public:
  FakeAllocatorSession(FakePortAllocator* allocator, const std::string& name);
  ~FakeAllocatorSession() override;

  void BeginAllocation() override { ++begins; }
  void StartGetAllPorts() override {
    running = true;
    ++starts;
  }
  void StopGetAllPorts() override {
    running = false;
    ++stops;
  }
  bool IsAllocating() override { return running; }

  std::string name;
  bool running = false;
  int begins = 0;
  int starts = 0;
  int stops = 0;

 private:
  FakePortAllocator* allocator_;
};

class FakePortAllocator : public cricket::PortAllocator {
 public:
  cricket::PortAllocatorSession* CreateSession(
      const std::string& name, const std::string& session_type) override {
    FakeAllocatorSession* session = new FakeAllocatorSession(this, name);
    sessions.push_back(session);
    ++created;
    return session;
  }
  // Sessions made so far; other threads may read it.
  std::atomic<int> created{0};
  // Live sessions, oldest first.
  std::vector<FakeAllocatorSession*> sessions;
  // The thread each deleted session went on.
  std::vector<talk_base::Thread*> deleted_on;
};

inline FakeAllocatorSession::FakeAllocatorSession(FakePortAllocator* allocator,
                                                  const std::string& name)
    : PortAllocatorSession(allocator->flags()), name(name),
      allocator_(allocator) {}

inline FakeAllocatorSession::~FakeAllocatorSession() {
  std::vector<FakeAllocatorSession*>& list = allocator_->sessions;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == this) {
      list.erase(list.begin() + i);
      break;
    }
  }
  allocator_->deleted_on.push_back(talk_base::Thread::Current());
}

}  // namespace p2p_test

#endif  // TESTS_P2P_FAKE_PORT_ALLOCATOR_H_
