/*
 * Implements the task state machine its runner steps. Step calls Process once, then records the
 * new state or a block. On DONE or ERROR it stops the task, which aborts the children and tells
 * the parent. Abort and Error may come from outside or from inside Process, and busy_ lets Step
 * finish an abort asked for mid-step. The time-out is kept as an absolute deadline in runner
 * milliseconds, and each change is reported through NoteTaskTimeout so the runner can track the
 * earliest.
 */
#include "talk/base/task.h"

#include "talk/base/task_runner.h"

namespace talk_base {

// Shared by every task; each constructor takes the next value.
int32_t Task::unique_id_seed_ = 0;

Task::Task(Task* parent)
    : state_(STATE_INIT),
      parent_(parent),
      runner_(parent ? parent->GetRunner() : nullptr),
      blocked_(false),
      done_(false),
      aborted_(false),
      busy_(false),
      error_(false),
      child_error_(false),
      start_time_(0),
      timeout_time_(0),
      timeout_seconds_(0),
      timeout_paused_(false),
      unique_id_(unique_id_seed_++) {
  if (parent_) parent_->AdoptChild(this);
}

Task::~Task() {}

int64_t Task::CurrentTime() { return runner_->CurrentTime(); }

void Task::Start() {
  if (state_ != STATE_INIT) return;
  start_time_ = CurrentTime();
  runner_->StartTask(this);
}

void Task::Step() {
  // A finished task only marks itself blocked, so the runner stops stepping it.
  if (done_) {
    blocked_ = true;
    return;
  }
  // An Error() raised between steps ends the task here without calling Process.
  if (error_) {
    done_ = true;
    state_ = STATE_ERROR;
    blocked_ = true;
    Stop();
    return;
  }

  busy_ = true;
  int new_state = Process(state_);
  busy_ = false;

  // An Abort during Process only set aborted_. It is completed here, and the returned state is
  // dropped.
  if (aborted_) {
    Abort(true);
    return;
  }

  // A blocked result keeps state_, so the same state is processed again after Wake.
  if (new_state == STATE_BLOCKED) {
    blocked_ = true;
  } else {
    state_ = new_state;
    blocked_ = false;
    // Any state change moves the deadline to a full timeout from now.
    RestartTimeout();
  }

  if (new_state == STATE_DONE) {
    done_ = true;
  } else if (new_state == STATE_ERROR) {
    done_ = true;
    error_ = true;
  }

  if (done_) {
    Stop();
    blocked_ = true;
  }
}

void Task::Abort(bool nowake) {
  if (done_) return;
  aborted_ = true;
  if (busy_) return;  // the running step completes the abort
  error_ = true;
  done_ = true;
  blocked_ = true;
  Stop();
  if (!nowake) runner_->WakeTasks();
}

void Task::Wake() {
  if (done_) return;
  // Only a blocked task asks the runner to run; waking a running task changes nothing.
  if (blocked_) {
    blocked_ = false;
    runner_->WakeTasks();
  }
}

void Task::Error() {
  if (error_ || done_) return;
  error_ = true;
  Wake();
}

std::string Task::GetStateName(int state) const {
  switch (state) {
    case STATE_BLOCKED: return "BLOCKED";
    case STATE_INIT: return "INIT";
    case STATE_START: return "START";
    case STATE_DONE: return "DONE";
    case STATE_ERROR: return "ERROR";
    case STATE_RESPONSE: return "RESPONSE";
  }
  return "??";
}

int Task::Process(int state) {
  // Once the deadline passes, the current state is left for OnTimeout's result, with the deadline
  // cleared first.
  if (IsTimedOut()) {
    CancelTimeout();
    int next = OnTimeout();
    SignalTimedOut();
    return next;
  }
  switch (state) {
    case STATE_INIT: return STATE_START;
    case STATE_START: return ProcessStart();
    case STATE_RESPONSE: return ProcessResponse();
    case STATE_DONE:
    case STATE_ERROR: return STATE_BLOCKED;
  }
  // An unknown state ends in ERROR.
  return STATE_ERROR;
}

void Task::AbortChildren() {
  // Each abort removes the child from the set: walk a copy.
  std::set<Task*> copy = children_;
  for (Task* child : copy) child->Abort(true);
}

void Task::Stop() {
  AbortChildren();
  // The parent drops this child, and marks a child error if it ended in ERROR.
  if (parent_) parent_->ChildStopped(this);
}

void Task::AdoptChild(Task* child) { children_.insert(child); }

void Task::ChildStopped(Task* child) {
  if (child->GetState() == STATE_ERROR) child_error_ = true;
  children_.erase(child);
}

bool Task::AllChildrenDone() {
  for (Task* child : children_)
    if (!child->IsDone()) return false;
  return true;
}

Task* Task::GetParent(int code) {
  // Asks each ancestor in turn, ending at the root, which gives null unless an override answers
  // for code.
  return parent_ ? parent_->GetParent(code) : nullptr;
}

int64_t Task::RunTime() { return CurrentTime() - start_time_; }

void Task::SetTimeoutSeconds(int timeout_seconds) {
  timeout_seconds_ = timeout_seconds;
  RestartTimeout();
}

void Task::PauseTimeout() {
  if (timeout_paused_) return;
  timeout_paused_ = true;
  RestartTimeout();
}

void Task::ResumeTimeout() {
  if (!timeout_paused_) return;
  timeout_paused_ = false;
  RestartTimeout();
}

bool Task::IsTimedOut() {
  // A zero for either the seconds or the deadline means no time-out is running.
  return timeout_seconds_ != 0 && timeout_time_ != 0 &&
         CurrentTime() > timeout_time_;
}

void Task::CancelTimeout() {
  timeout_time_ = 0;
  runner_->NoteTaskTimeout(this);
}

void Task::RestartTimeout() {
  // Only states between INIT and DONE/ERROR keep a deadline. E.g. 30 seconds set at time 5000
  // gives timeout_time_ 35000.
  bool running = state_ != STATE_INIT && state_ != STATE_DONE &&
                 state_ != STATE_ERROR;
  if (timeout_seconds_ != 0 && running && !timeout_paused_)
    timeout_time_ = CurrentTime() + static_cast<int64_t>(timeout_seconds_) * 1000;
  else
    timeout_time_ = 0;
  // Reported even when cleared, so the runner can drop this task as the earliest.
  runner_->NoteTaskTimeout(this);
}

}  // namespace talk_base
