// The root of a task tree: owns the started tasks, steps them until every
// one is blocked and deletes the finished ones.
//
// The owner supplies the clock (CurrentTime, milliseconds) and WakeTasks,
// which must make RunTasks run soon on the runner's thread.
//
// Time-outs fire when due even when nothing else wakes the task: when the
// runner is built on a message thread, it keeps one delayed message on that
// thread's queue for the earliest time-out and polls the tasks when it
// arrives. A runner built on a thread without a message queue relies on its
// owner calling PollTasks.
#ifndef TALK_BASE_TASK_RUNNER_H_
#define TALK_BASE_TASK_RUNNER_H_

#include <cstdint>
#include <vector>

#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/task.h"

namespace talk_base {

class MessageQueue;

class TaskRunner : public Task, public sigslot::has_slots {
 public:
  TaskRunner();
  ~TaskRunner() override;

  virtual void WakeTasks() = 0;
  virtual int64_t CurrentTime() = 0;

  void StartTask(Task* task);
  void RunTasks();
  void PollTasks();
  void NoteTaskTimeout(Task* task);

  // The task whose time-out falls first, or null.
  Task* next_timeout_task() const { return next_timeout_task_; }

 protected:
  int ProcessStart() override { return STATE_DONE; }

 private:
  class TimeoutTimer : public MessageHandler {
   public:
    explicit TimeoutTimer(TaskRunner* runner) : runner_(runner) {}
    void OnMessage(Message* msg) override;

   private:
    TaskRunner* runner_;
  };

  void FindNextTimeout(Task* exclude);
  void ArmTimeoutTimer();

  std::vector<Task*> tasks_;
  Task* next_timeout_task_;
  bool tasks_running_;
  CriticalSection list_lock_;

  MessageQueue* timer_queue_;  // the thread the runner was built on
  int64_t armed_time_;         // time-out the timer message is set for; 0: none
  bool shutting_down_;
  TimeoutTimer timer_;
};

}  // namespace talk_base

#endif  // TALK_BASE_TASK_RUNNER_H_
