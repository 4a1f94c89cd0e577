/*
 * Tests the task state machine against runners that the tests drive themselves. FakeRunner counts
 * wake-ups and returns a clock the tests set by hand, so a test chooses when tasks run (RunTasks,
 * PollTasks) and how much time has passed. TestTask takes its start step from a lambda, blocks
 * after each response step, returns a settable result on time-out, and sets a flag when it is
 * destroyed, because a deleted task cannot be inspected. The cases cover state names, deletion by
 * the runner, errors and aborts passing through the task tree, and time-out limits, pausing and
 * resuming. The last case uses Pump, a runner woken through the current thread's message queue, to
 * show that a time-out fires without any other wake-up.
 */
#include "talk/base/task.h"

#include <gtest/gtest.h>

#include <functional>

#include "talk/base/task_runner.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace talk_base {
namespace {

// A runner with a hand-set clock; wake-ups are only counted.
class FakeRunner : public TaskRunner {
 public:
  // Nothing runs on a wake-up here; each test calls RunTasks itself after it has set things up.
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return now; }
  // Tests advance this by hand; the time-out cases add milliseconds to it, so a 15 s limit is
  // crossed only past 15000.
  int64_t now = 1000000;
  int wakes = 0;
};

// Start and response steps are supplied by the test; the destructor and the
// time-out are recorded.
class TestTask : public Task, public sigslot::has_slots {
 public:
  TestTask(Task* parent, std::function<int(TestTask*)> start,
           bool* deleted = nullptr)
      : Task(parent), start_(std::move(start)), deleted_(deleted) {
    // Counts each SignalTimedOut, so a test can check that a task which did not time out never
    // raised it.
    SignalTimedOut.connect(this, &TestTask::OnTimedOut);
  }
  ~TestTask() override {
    // The flag outlives the task and reports a deletion made by the runner or by the parent.
    if (deleted_) *deleted_ = true;
  }

  int starts = 0;
  int responses = 0;
  int timeouts_signalled = 0;
  // With DONE a timed-out task ends and is deleted; one test sets ERROR instead.
  int timeout_result = STATE_DONE;

 protected:
  int ProcessStart() override {
    ++starts;
    // With no start step the task blocks in START, which the blocking test checks.
    return start_ ? start_(this) : STATE_BLOCKED;
  }
  int ProcessResponse() override {
    ++responses;
    // Blocking after each response means a task in RESPONSE runs one step per wake-up; the
    // time-out test counts two, one from the first run and one after Wake.
    return STATE_BLOCKED;
  }
  int OnTimeout() override { return timeout_result; }

 private:
  void OnTimedOut() { ++timeouts_signalled; }
  std::function<int(TestTask*)> start_;
  bool* deleted_;
};

TEST(TaskTest, StateNames) {
  FakeRunner runner;
  TestTask task(&runner, nullptr);
  struct Case {
    int state;
    const char* name;
  } cases[] = {{-1, "BLOCKED"}, {0, "INIT"},     {1, "START"}, {2, "DONE"},
               {3, "ERROR"},    {4, "RESPONSE"}, {7, "??"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.name, task.GetStateName(c.state)) << c.state;
  // Never started: the parent stops knowing it before it goes.
  task.Abort(true);
}

TEST(TaskTest, StartBlocksInStartAndDoneIsDeletedInTheSameRun) {
  FakeRunner runner;
  bool blocked_deleted = false, done_deleted = false;
  auto* blocked = new TestTask(&runner, nullptr, &blocked_deleted);
  auto* done = new TestTask(
      &runner, [](TestTask*) { return Task::STATE_DONE; }, &done_deleted);
  EXPECT_EQ("INIT", blocked->GetStateName(blocked->GetState()));
  blocked->Start();
  done->Start();
  // Done is started twice and also handed to StartTask; the single RunTasks below must still run
  // it and delete it.
  done->Start();
  runner.StartTask(done);  // already listed: nothing added
  // At least one wake, since each of the starts may wake the runner.
  EXPECT_GE(runner.wakes, 1);
  // One run: blocked runs its start step and stops in START, while done returns DONE and is
  // deleted before RunTasks returns.
  runner.RunTasks();
  EXPECT_EQ(Task::STATE_START, blocked->GetState());
  EXPECT_TRUE(blocked->IsBlocked());
  EXPECT_EQ(1, blocked->starts);
  EXPECT_TRUE(done_deleted);
  EXPECT_FALSE(blocked_deleted);
  // The runner deletes what is left when it goes.
}

TEST(TaskTest, ErrorEndsTheTaskAndMarksTheParent) {
  FakeRunner runner;
  auto* parent = new TestTask(&runner, nullptr);
  bool child_deleted = false;
  auto* child = new TestTask(parent, nullptr, &child_deleted);
  parent->Start();
  child->Start();
  // Both tasks must have run and blocked before Error, so the error hits a waiting task and not
  // one that was never started.
  runner.RunTasks();
  ASSERT_TRUE(child->IsBlocked());
  child->Error();
  child->Error();  // a second error changes nothing
  // The error takes effect on this run: the child is deleted and its failure is recorded on the
  // parent.
  runner.RunTasks();
  EXPECT_TRUE(child_deleted);
  EXPECT_TRUE(parent->ChildFailed());
  // The failed child is gone, so no live child remains.
  EXPECT_TRUE(parent->AllChildrenDone());
}

TEST(TaskTest, AbortingAParentAbortsItsChildrenAndAllAreDeleted) {
  FakeRunner runner;
  bool parent_deleted = false, child_deleted = false, grandchild_deleted = false;
  auto* parent = new TestTask(&runner, nullptr, &parent_deleted);
  auto* child = new TestTask(parent, nullptr, &child_deleted);
  auto* grandchild = new TestTask(child, nullptr, &grandchild_deleted);
  parent->Start();
  child->Start();
  grandchild->Start();
  runner.RunTasks();
  EXPECT_FALSE(parent->AllChildrenDone());
  // Abort marks the whole subtree done at once, and the children also carry an error. The
  // deletions wait for the next RunTasks.
  parent->Abort();
  EXPECT_TRUE(child->IsDone());
  EXPECT_TRUE(child->HasError());
  EXPECT_TRUE(grandchild->IsDone());
  runner.RunTasks();
  EXPECT_TRUE(parent_deleted);
  EXPECT_TRUE(child_deleted);
  EXPECT_TRUE(grandchild_deleted);
}

TEST(TaskTest, AbortFromInsideTheStepTakesEffectAfterIt) {
  FakeRunner runner;
  bool deleted = false;
  // This starts as true, so the false result below shows that the lambda ran and what it saw.
  bool done_inside = true;
  auto* task = new TestTask(
      &runner,
      [&done_inside](TestTask* self) {
        // Inside its own step the task is not yet done, and the state it returns is ignored.
        self->Abort();
        done_inside = self->IsDone();
        return Task::STATE_RESPONSE;  // ignored: the abort wins
      },
      &deleted);
  task->Start();
  runner.RunTasks();
  EXPECT_FALSE(done_inside);
  EXPECT_TRUE(deleted);
}

TEST(TaskTest, TimeoutOnTheRunnersClock) {
  struct Case {
    int64_t after_ms;
    bool timed_out;
  } cases[] = {{14000, false}, {15000, false}, {15001, true}, {16000, true}};
  // The 15 s limit is exceeded only past 15000: at exactly 15000 the task has not timed out, and
  // at 15001 it has.
  for (const Case& c : cases) {
    FakeRunner runner;
    bool deleted = false;
    auto* task = new TestTask(
        &runner,
        [](TestTask* self) {
          self->SetTimeoutSeconds(15);
          return Task::STATE_RESPONSE;
        },
        &deleted);
    task->Start();
    runner.RunTasks();  // START, then RESPONSE (blocked): time-out from here
    ASSERT_EQ(Task::STATE_RESPONSE, task->GetState());
    // After the run the task is the runner's next time-out candidate.
    EXPECT_EQ(task, runner.next_timeout_task());
    runner.now += c.after_ms;
    EXPECT_EQ(c.timed_out, task->IsTimedOut()) << c.after_ms;
    runner.PollTasks();  // wakes the task only when it timed out
    // Woken in every case, so a task that has not timed out runs a second response step.
    task->Wake();
    runner.RunTasks();
    if (c.timed_out) {
      EXPECT_TRUE(deleted) << c.after_ms;  // OnTimeout gave DONE
    } else {
      EXPECT_EQ(2, task->responses) << c.after_ms;
      // No SignalTimedOut reached the slot.
      EXPECT_EQ(0, task->timeouts_signalled);
    }
  }
}

TEST(TaskTest, PausedTimeoutDoesNotExpire) {
  FakeRunner runner;
  auto* task = new TestTask(&runner, [](TestTask* self) {
    self->SetTimeoutSeconds(1);
    // Paused right after being set: 5000 ms later the task has not timed out and is not the
    // runner's next time-out candidate.
    self->PauseTimeout();
    return Task::STATE_BLOCKED;
  });
  task->Start();
  runner.RunTasks();
  runner.now += 5000;
  EXPECT_FALSE(task->IsTimedOut());
  EXPECT_EQ(nullptr, runner.next_timeout_task());
  // Once resumed, 1001 ms is past the 1 s limit.
  task->ResumeTimeout();
  runner.now += 1001;
  EXPECT_TRUE(task->IsTimedOut());
}

// The cloud module's pump: its wake-up posts to the current thread's queue,
// its clock is the monotonic one.
class Pump : public MessageHandler, public TaskRunner {
 public:
  void WakeTasks() override {
    // With no current thread the wake-up is dropped. Otherwise a message to this pump makes
    // OnMessage call RunTasks on that thread.
    if (Thread* thread = Thread::Current()) thread->Post(this);
  }
  int64_t CurrentTime() override { return static_cast<int64_t>(Time64()); }
  void OnMessage(Message* msg) override { RunTasks(); }
};

TEST(TaskTest, TimeoutFiresWhenDueWithoutAnyOtherWakeUp) {
  // Gives this thread a current Thread, which Pump::WakeTasks posts to.
  AutoThread thread;
  Pump pump;
  bool deleted = false;
  auto* task = new TestTask(
      &pump,
      [](TestTask* self) {
        self->SetTimeoutSeconds(1);
        return Task::STATE_BLOCKED;  // nothing will ever wake it
      },
      &deleted);
  task->Start();
  // Set before the first run; an ERROR result from the time-out still ends and deletes the task.
  task->timeout_result = Task::STATE_ERROR;
  // Messages are processed in 50 ms slices for up to 10 s, until the deletion is seen.
  uint64_t start = Time64();
  while (!deleted && Time64() - start < 10000) thread.ProcessMessages(50);
  uint64_t took = Time64() - start;
  EXPECT_TRUE(deleted);
  // Not earlier than the 1 s limit.
  EXPECT_GE(took, 1000u);
  // Fired when due, not at some later wake-up; generous for sanitizer
  // builds on a busy machine.
  EXPECT_LT(took, 5000u);
}

}  // namespace
}  // namespace talk_base
