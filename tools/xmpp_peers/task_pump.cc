#include "tools/xmpp_peers/task_pump.h"

#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace xmpp_peers {

TaskPump::TaskPump() : posted_(false) {}

// Ends the tasks while this is still a TaskPump, so that a task that wakes
// the runner on its way out reaches WakeTasks here. Messages still queued
// for the pump go with the handler.
TaskPump::~TaskPump() {
  AbortChildren();
  RunTasks();
}

void TaskPump::WakeTasks() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  if (posted_ || thread == nullptr) return;
  posted_ = true;
  thread->Post(this);
}

int64_t TaskPump::CurrentTime() {
  return static_cast<int64_t>(talk_base::Time64());
}

void TaskPump::OnMessage(talk_base::Message* msg) {
  posted_ = false;
  RunTasks();
}

}  // namespace xmpp_peers
