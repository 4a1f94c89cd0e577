/*
 * Runs the tasks started on it. StartTask queues them, and RunTasks steps each until it blocks,
 * deletes finished ones, and rearms one timer for the earliest time-out. next_timeout_task_ holds
 * that task: NoteTaskTimeout updates it on each deadline change, and FindNextTimeout rescans when
 * it is cleared or deleted. The timer message goes through the thread queue taken at construction
 * and calls PollTasks, which wakes the expired task.
 */
#include "talk/base/task_runner.h"

#include <algorithm>
#include <climits>

#include "talk/base/thread.h"

namespace talk_base {

namespace {
const uint32_t kTimeoutTimerId = 0;
}  // namespace

TaskRunner::TaskRunner()
    : Task(nullptr),
      next_timeout_task_(nullptr),
      tasks_running_(false),
      timer_queue_(Thread::Current()),
      armed_time_(0),
      shutting_down_(false),
      timer_(this) {
  // A parentless Task gets no runner from its constructor, so the runner sets itself.
  runner_ = this;
}

TaskRunner::~TaskRunner() {
  shutting_down_ = true;
  // Removes a queued timer message for this runner before the tasks are torn down.
  if (timer_queue_ && armed_time_ != 0)
    timer_queue_->Clear(&timer_, kTimeoutTimerId);
  // Abort every task so that this last run deletes them all.
  AbortChildren();
  RunTasks();
}

void TaskRunner::StartTask(Task* task) {
  {
    CritScope lock(&list_lock_);
    // Starting a task already in the list does nothing.
    if (std::find(tasks_.begin(), tasks_.end(), task) != tasks_.end()) return;
    tasks_.push_back(task);
  }
  NoteTaskTimeout(task);
  WakeTasks();
}

void TaskRunner::RunTasks() {
  // A nested call returns at once; the outer pass picks up its work.
  if (tasks_running_) return;
  tasks_running_ = true;

  bool stepped = true;
  while (stepped) {
    stepped = false;
    // The list may grow during the pass; new tasks are reached in it.
    for (size_t i = 0; i < tasks_.size(); ++i) {
      // Each task is stepped until it blocks. The outer loop repeats until a whole pass steps
      // nothing.
      while (!tasks_[i]->IsBlocked()) {
        tasks_[i]->Step();
        stepped = true;
      }
    }
  }

  bool need_timeout_recalc = false;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task* task = tasks_[i];
    if (!task->IsDone()) continue;
    // Matched by id before the delete below, and cleared, so next_timeout_task_ never points at a
    // deleted task.
    if (next_timeout_task_ &&
        task->unique_id() == next_timeout_task_->unique_id()) {
      next_timeout_task_ = nullptr;
      need_timeout_recalc = true;
    }
    delete task;
    // Slots are nulled, not erased, so the indices stay valid; the erase below compacts the list
    // under the lock.
    tasks_[i] = nullptr;
  }

  {
    CritScope lock(&list_lock_);
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), nullptr),
                 tasks_.end());
  }

  if (need_timeout_recalc) FindNextTimeout(nullptr);
  tasks_running_ = false;
  // Arming is skipped while tasks_running_, so it happens once here at the end.
  ArmTimeoutTimer();
}

void TaskRunner::PollTasks() {
  if (next_timeout_task_ && next_timeout_task_->IsTimedOut()) {
    next_timeout_task_->Wake();
    WakeTasks();
  }
}

void TaskRunner::NoteTaskTimeout(Task* task) {
  if (task->timeout_time() != 0) {
    // An equal deadline also takes over, so the last reported task with the earliest time is kept.
    if (!next_timeout_task_ ||
        task->timeout_time() <= next_timeout_task_->timeout_time()) {
      next_timeout_task_ = task;
    }
  } else if (next_timeout_task_ &&
             task->unique_id() == next_timeout_task_->unique_id()) {
    // The cleared task was the earliest, so the list is rescanned without it.
    FindNextTimeout(task);
  }
  ArmTimeoutTimer();
}

void TaskRunner::FindNextTimeout(Task* exclude) {
  next_timeout_task_ = nullptr;
  int64_t earliest = 0;
  for (Task* task : tasks_) {
    if (!task || task->IsDone() || task->timeout_time() <= 0) continue;
    if (exclude && task->unique_id() == exclude->unique_id()) continue;
    if (!next_timeout_task_ || task->timeout_time() <= earliest) {
      earliest = task->timeout_time();
      next_timeout_task_ = task;
    }
  }
}

// Keeps at most one timer message queued, for the earliest time-out. The
// message arrives one millisecond after the time-out time, when IsTimedOut
// holds.
void TaskRunner::ArmTimeoutTimer() {
  if (!timer_queue_ || shutting_down_ || tasks_running_) return;
  int64_t due = next_timeout_task_ ? next_timeout_task_->timeout_time() : 0;
  // An unchanged earliest deadline needs no new message.
  if (due == armed_time_) return;
  timer_queue_->Clear(&timer_, kTimeoutTimerId);
  armed_time_ = due;
  if (due == 0) return;
  // E.g. due 35000 at time 34000 gives a delay of 1001 ms. A deadline already past is clamped to
  // 0.
  int64_t delay = due - CurrentTime() + 1;
  delay = std::max<int64_t>(0, std::min<int64_t>(delay, INT_MAX));
  timer_queue_->PostDelayed(static_cast<int>(delay), &timer_, kTimeoutTimerId);
}

void TaskRunner::TimeoutTimer::OnMessage(Message* msg) {
  // The message has arrived, so nothing is armed. PollTasks may change the earliest task before
  // rearming.
  runner_->armed_time_ = 0;
  runner_->PollTasks();
  runner_->ArmTimeoutTimer();
}

}  // namespace talk_base
