// A task runner on the current message thread: waking it posts one
// message that runs the tasks. The thread must exist (a talk_base::Thread
// current on the calling OS thread) for the pump's life.
#ifndef TOOLS_XMPP_PEERS_TASK_PUMP_H_
#define TOOLS_XMPP_PEERS_TASK_PUMP_H_

#include "talk/base/message_handler.h"
#include "talk/base/task_runner.h"

namespace xmpp_peers {

class TaskPump : public talk_base::TaskRunner,
                 public talk_base::MessageHandler {
 public:
  TaskPump();
  ~TaskPump() override;

  void WakeTasks() override;
  int64_t CurrentTime() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  bool posted_;
};

}  // namespace xmpp_peers

#endif  // TOOLS_XMPP_PEERS_TASK_PUMP_H_
