#include "talk/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "talk/base/thread_manager.h"
#include "talk/base/time_utils.h"

namespace talk_base {
namespace {

// Notes on which thread it ran and how often; optionally sends on to
// another thread from inside the handler.
class Probe : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ran_on = Thread::Current();
    ++count;
    if (forward_to) forward_to->Send(forward_handler, 0);
  }
  std::atomic<Thread*> ran_on{nullptr};
  std::atomic<int> count{0};
  Thread* forward_to = nullptr;
  MessageHandler* forward_handler = nullptr;
};

TEST(ThreadTest, SendToOwnThreadRunsAtOnce) {
  AutoThread self;
  Probe probe;
  self.Send(&probe, 1);
  EXPECT_EQ(1, probe.count);
  EXPECT_EQ(&self, probe.ran_on.load());
}

TEST(ThreadTest, ThreadedSendFromAPlainOsThreadRunsOnTheTarget) {
  Thread target;
  ASSERT_EQ(0, target.Start());
  Probe probe;
  Thread* current_after = &target;
  std::thread caller([&] {
    EXPECT_EQ(nullptr, Thread::Current());
    target.Send(&probe, 1);
    current_after = Thread::Current();
  });
  caller.join();
  EXPECT_EQ(1, probe.count);
  EXPECT_EQ(&target, probe.ran_on.load());
  EXPECT_EQ(nullptr, current_after);
}

TEST(ThreadTest, ThreadedSendWaitsForTheLoopToStart) {
  Thread target;
  Probe probe;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    target.Send(&probe, 1);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  ASSERT_EQ(0, target.Start());
  caller.join();
  EXPECT_EQ(1, probe.count);
}

TEST(ThreadTest, ThreadedDestroyingTheTargetReleasesAWaitingSender) {
  auto* target = new Thread();  // never started
  Probe probe;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    target->Send(&probe, 1);
    returned = true;
  });
  // Destroy the target only once the send is queued there: before that the
  // caller would be calling into a deleted object.
  for (int i = 0; i < 10000 && !target->has_pending_sends(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(target->has_pending_sends());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  delete target;
  caller.join();
  EXPECT_EQ(0, probe.count);
}

TEST(ThreadTest, ThreadedMutualSendsDoNotDeadlock) {
  Thread a, b;
  Probe on_a, on_b, to_b, to_a;
  // A handler on a sends to b while a handler on b sends to a.
  to_b.forward_to = &b;
  to_b.forward_handler = &on_b;
  to_a.forward_to = &a;
  to_a.forward_handler = &on_a;
  ASSERT_EQ(0, a.Start());
  ASSERT_EQ(0, b.Start());
  for (int i = 0; i < 50; ++i) {
    std::thread t1([&] { a.Send(&to_b, 0); });
    std::thread t2([&] { b.Send(&to_a, 0); });
    t1.join();
    t2.join();
  }
  EXPECT_EQ(50, on_a.count);
  EXPECT_EQ(50, on_b.count);
}

TEST(ThreadTest, ThreadedStopJoinsPromptly) {
  Probe probe;
  Thread thread;
  thread.SetPriority(PRIORITY_HIGH);  // best effort: must still run
  ASSERT_EQ(0, thread.Start());
  thread.PostDelayed(60000, &probe, 1);
  thread.Post(&probe, 2);
  while (probe.count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t start = Time64();
  thread.Stop();
  EXPECT_LT(Time64() - start, 1000u);
  EXPECT_FALSE(thread.started());
  thread.Stop();  // a second stop joins nothing
  // A send to a stopped thread returns without running the handler.
  std::thread caller([&] { thread.Send(&probe, 3); });
  caller.join();
  EXPECT_EQ(1, probe.count);
}

TEST(ThreadTest, ProcessMessagesWithZeroLimit) {
  AutoThread thread;
  Probe probe;
  thread.Post(&probe, 1);
  thread.Post(&probe, 2);
  EXPECT_TRUE(thread.ProcessMessages(0));
  EXPECT_EQ(1, probe.count);
  EXPECT_TRUE(thread.ProcessMessages(0));
  EXPECT_FALSE(thread.ProcessMessages(0));
  EXPECT_EQ(2, probe.count);
}

TEST(ThreadTest, ManagerAdoptsItsThreadAndListsLaterOnes) {
  ASSERT_EQ(nullptr, ThreadManager::Instance());
  {
    ThreadManager manager;
    EXPECT_EQ(&manager, ThreadManager::Instance());
    EXPECT_EQ(manager.main_thread(), Thread::Current());
    EXPECT_EQ(0u, manager.thread_count());
    {
      Thread worker;
      EXPECT_EQ(1u, manager.thread_count());
    }
    EXPECT_EQ(0u, manager.thread_count());
  }
  EXPECT_EQ(nullptr, ThreadManager::Instance());
  EXPECT_EQ(nullptr, Thread::Current());
}

// Several threads post, send, post delayed and clear against two message
// threads at once. Nothing may be lost but what was cleared, and every
// payload must be freed.
class Counted : public MessageData {
 public:
  explicit Counted(std::atomic<int>* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }

 private:
  std::atomic<int>* live_;
};

class Sink : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ++count;
    delete msg->pdata;
  }
  std::atomic<int> count{0};
};

TEST(ThreadTest, ThreadedStressPostSendDelayAndClear) {
  const int kWorkers = 6;
  const int kRounds = 300;
  std::atomic<int> live{0};
  Thread targets[2];
  Sink posted, sent, delayed, cleared;
  for (Thread& t : targets) ASSERT_EQ(0, t.Start());

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        Thread& t = targets[(w + i) % 2];
        t.Post(&posted, i, new Counted(&live));
        t.PostDelayed(i % 7, &delayed, i, new Counted(&live));
        t.PostDelayed(5 + i % 5, &cleared, i, new Counted(&live));
        if (i % 10 == 0) t.Clear(&cleared);
        if (i % 3 == 0) t.Send(&sent, i);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  const int total = kWorkers * kRounds;
  uint64_t start = Time64();
  while ((posted.count < total || delayed.count < total) &&
         Time64() - start < 20000) {  // a guard against a hang only
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (Thread& t : targets) t.Stop();
  for (Thread& t : targets) t.Clear(nullptr);
  EXPECT_EQ(total, posted.count);
  EXPECT_EQ(total, delayed.count);
  EXPECT_EQ(kWorkers * ((kRounds + 2) / 3), sent.count);
  EXPECT_LE(cleared.count, total);
  EXPECT_EQ(0, live);
}

}  // namespace
}  // namespace talk_base
