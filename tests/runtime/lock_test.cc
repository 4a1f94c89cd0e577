#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "runtime/lock_auto_mutex.h"
#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"
#include "runtime/lock_sem.h"
#include "runtime/thread.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LockTest, TimedWaitsEndByTheDeadline) {
  lock_mutex mutex;
  lock_cond cond;
  lock_sem sem;
  for (int seconds : {0, 1}) {
    auto start = std::chrono::steady_clock::now();
    mutex.lock();
    cond.timed_wait(mutex, seconds);
    mutex.unlock();
    // The deadline truncates the current second: at most the full wait. The
    // margin is for a loaded machine; a missed deadline overshoots it by far.
    EXPECT_LT(seconds_since(start), seconds + 2.0) << "cond " << seconds;
    start = std::chrono::steady_clock::now();
    sem.timed_wait(seconds);
    EXPECT_LT(seconds_since(start), seconds + 2.0) << "sem " << seconds;
  }
}

TEST(LockTest, SemaphoreCountsPosts) {
  lock_sem sem;
  int value = -1;
  ASSERT_EQ(sem.get_value(&value), 0);
  EXPECT_EQ(value, 0);
  sem.post();
  sem.post();
  sem.get_value(&value);
  EXPECT_EQ(value, 2);
  sem.wait();
  sem.timed_wait(5);  // a post is there: returns at once
  sem.get_value(&value);
  EXPECT_EQ(value, 0);
}

// A waiter that loops on its predicate under the mutex is woken by a signal
// from another thread, and the lock keeps the shared counter exact.
TEST(LockTest, ThreadedConditionHandOverAndMutualExclusion) {
  lock_mutex mutex;
  lock_cond cond;
  int counter = 0;
  bool ready = false;

  class adder : public thread {
   public:
    adder(lock_mutex& m, lock_cond& c, int& n, bool& r) : m_m(m), m_c(c), m_n(n), m_r(r) {}
    ~adder() override { halt(true); }

   protected:
    void run() override {
      for (int i = 0; i < 10000; ++i) {
        lock_auto_mutex guard(m_m);
        ++m_n;
      }
      lock_auto_mutex guard(m_m);
      m_r = true;
      m_c.signal();
    }

   private:
    lock_mutex& m_m;
    lock_cond& m_c;
    int& m_n;
    bool& m_r;
  } worker(mutex, cond, counter, ready);

  ASSERT_TRUE(worker.start());
  for (int i = 0; i < 10000; ++i) {
    mutex.lock();
    ++counter;
    mutex.unlock();
  }
  mutex.lock();
  while (!ready) cond.wait(mutex);
  EXPECT_EQ(counter, 20000);
  mutex.unlock();
}

TEST(LockTest, ThreadedSemaphoreWakesWaiter) {
  lock_sem sem;
  std::atomic<bool> woke{false};
  class waiter : public thread {
   public:
    waiter(lock_sem& s, std::atomic<bool>& w) : m_s(s), m_w(w) {}
    ~waiter() override { halt(true); }

   protected:
    void run() override {
      m_s.wait();
      m_w = true;
    }

   private:
    lock_sem& m_s;
    std::atomic<bool>& m_w;
  } t(sem, woke);
  ASSERT_TRUE(t.start());
  usleep(20000);
  EXPECT_FALSE(woke);
  sem.post();
  t.join();
  EXPECT_TRUE(woke);
}

}  // namespace
