#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

// Counts its hooks and bodies; the body polls the halting flag.
class counting_thread : public thread {
 public:
  ~counting_thread() override { halt(true); }

  std::atomic<int> runs{0};
  std::atomic<int> halts{0};
  std::atomic<int> joins{0};
  std::atomic<int> starts{0};
  std::atomic<bool> halting_at_entry{true};
  std::atomic<bool> entered{false};

 protected:
  void run() override {
    halting_at_entry = is_halting();
    ++runs;
    entered = true;
    while (!is_halting()) usleep(1000);
  }
  void on_start() override { ++starts; }
  void on_join() override { ++joins; }
  void on_halt(bool) override { ++halts; }
};

void wait_entered(counting_thread& t) {
  while (!t.entered) usleep(1000);
}

TEST(ThreadTest, HaltWithoutStartRunsHookOnceAndJoinsNothing) {
  counting_thread t;
  EXPECT_TRUE(t.halt(false));
  EXPECT_TRUE(t.is_halting());
  EXPECT_EQ(t.halts, 1);
  EXPECT_FALSE(t.halt(true));
  EXPECT_EQ(t.halts, 1);
  EXPECT_EQ(t.joins, 0);
  EXPECT_FALSE(t.join());
}

TEST(ThreadTest, ThreadedStartTwiceCreatesOneThread) {
  counting_thread t;
  ASSERT_TRUE(t.start());
  wait_entered(t);
  EXPECT_TRUE(t.start());
  EXPECT_EQ(t.starts, 1);
  EXPECT_TRUE(t.halt(true));
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(t.joins, 1);
  EXPECT_FALSE(t.join());
}

TEST(ThreadTest, ThreadedRestartAfterHaltSeesFreshFlag) {
  counting_thread t;
  for (int round = 0; round < 3; ++round) {
    t.entered = false;
    t.halting_at_entry = true;
    ASSERT_TRUE(t.start());
    wait_entered(t);
    EXPECT_FALSE(t.halting_at_entry) << "round " << round;
    EXPECT_TRUE(t.halt(true));
  }
  EXPECT_EQ(t.runs, 3);
  EXPECT_EQ(t.joins, 3);
}

// A body that returned by itself keeps the running flag until joined, so a
// start in between does nothing.
TEST(ThreadTest, ThreadedBodyEndingAloneNeedsJoinBeforeRestart) {
  class once : public thread {
   public:
    std::atomic<int> runs{0};
    ~once() override { halt(true); }

   protected:
    void run() override { ++runs; }
  } t;
  ASSERT_TRUE(t.start());
  while (t.runs == 0) usleep(1000);
  usleep(10000);
  EXPECT_TRUE(t.start());
  usleep(10000);
  EXPECT_EQ(t.runs, 1);
  EXPECT_TRUE(t.join());
  ASSERT_TRUE(t.start());
  EXPECT_TRUE(t.join());
  EXPECT_EQ(t.runs, 2);
}

// Deleting a running object whose body polls the flag waits for the body,
// then completes. The subclass halts in its own destructor: once the base
// destructor runs, the body's object is already gone.
TEST(ThreadTest, ThreadedDeleteWaitsForPollingBody) {
  static std::atomic<bool> body_done;
  body_done = false;
  class poller : public thread {
   public:
    ~poller() override { halt(true); }

   protected:
    void run() override {
      while (!is_halting()) usleep(1000);
      usleep(50000);
      body_done = true;
    }
  };
  thread* t = new poller;
  ASSERT_TRUE(t->start());
  usleep(5000);
  delete t;
  EXPECT_TRUE(body_done);
}

TEST(ThreadTest, ThreadedConcurrentJoinsJoinOnce) {
  counting_thread t;
  ASSERT_TRUE(t.start());
  wait_entered(t);
  class joiner : public thread {
   public:
    explicit joiner(thread* target) : m_target(target) {}
    ~joiner() override { halt(true); }
    std::atomic<bool> result{false};

   protected:
    void run() override { result = m_target->join(); }

   private:
    thread* m_target;
  } a(&t), b(&t);
  a.start();
  b.start();
  usleep(10000);
  t.halt(false);
  a.join();
  b.join();
  EXPECT_NE(a.result.load(), b.result.load());
  EXPECT_EQ(t.joins, 1);
}

}  // namespace
