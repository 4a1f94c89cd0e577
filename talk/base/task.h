// Cooperative tasks: state machines stepped on their runner's thread.
//
// A task advances one step at a time: Process(state) returns the next state,
// or STATE_BLOCKED to wait until Wake(). Tasks form a tree; stopping a task
// aborts its children. The runner (TaskRunner) owns every started task and
// deletes the finished ones. Time-outs are in seconds, the runner's clock
// counts milliseconds.
#ifndef TALK_BASE_TASK_H_
#define TALK_BASE_TASK_H_

#include <cstdint>
#include <set>
#include <string>

#include "talk/base/sigslot.h"

namespace talk_base {

class TaskRunner;

class Task {
 public:
  enum {
    STATE_BLOCKED = -1,
    STATE_INIT = 0,
    STATE_START = 1,
    STATE_DONE = 2,
    STATE_ERROR = 3,
    STATE_RESPONSE = 4,
  };

  // Adds itself to the parent's children. Only a TaskRunner is built
  // without a parent: it is its own runner.
  explicit Task(Task* parent);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Raised by the step that finds the task timed out.
  sigslot::signal0<> SignalTimedOut;

  virtual Task* GetParent(int code);
  virtual std::string GetStateName(int state) const;

  // From INIT only: hands the task to its runner.
  void Start();
  // One step of the state machine; the runner calls it.
  void Step();
  // Unblocks a task that waits and asks the runner to run.
  void Wake();
  // The next step ends the task in ERROR.
  void Error();
  // Ends the task (and its children) now, or right after its current step
  // when called from inside it. With nowake the runner is not asked to run.
  void Abort(bool nowake = false);

  void SetTimeoutSeconds(int timeout_seconds);
  void PauseTimeout();
  void ResumeTimeout();
  bool IsTimedOut();
  void CancelTimeout();
  void RestartTimeout();

  bool AllChildrenDone();
  bool ChildFailed() const { return child_error_; }
  int64_t RunTime();

  int GetState() const { return state_; }
  bool IsBlocked() const { return blocked_; }
  bool IsDone() const { return done_; }
  bool HasError() const { return error_; }
  bool IsAborted() const { return aborted_; }
  int32_t unique_id() const { return unique_id_; }
  int timeout_seconds() const { return timeout_seconds_; }
  int64_t timeout_time() const { return timeout_time_; }
  Task* parent() const { return parent_; }
  TaskRunner* GetRunner() const { return runner_; }

 protected:
  virtual int Process(int state);
  virtual void Stop();
  virtual int ProcessStart() = 0;
  virtual int ProcessResponse() { return STATE_DONE; }
  virtual int OnTimeout() { return STATE_DONE; }

  void AbortChildren();

 private:
  friend class TaskRunner;

  void AdoptChild(Task* child);
  void ChildStopped(Task* child);
  int64_t CurrentTime();

  int state_;
  Task* parent_;
  TaskRunner* runner_;
  bool blocked_;
  bool done_;
  bool aborted_;
  bool busy_;
  bool error_;
  bool child_error_;
  int64_t start_time_;
  int64_t timeout_time_;
  int timeout_seconds_;
  bool timeout_paused_;
  int32_t unique_id_;
  std::set<Task*> children_;

  static int32_t unique_id_seed_;
};

}  // namespace talk_base

#endif  // TALK_BASE_TASK_H_
