#include "session/zel_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "talk/base/time_utils.h"
#include "tests/session/hang_guard.h"

namespace {

using talk_base::Time64;

int64_t Since(uint64_t start) { return static_cast<int64_t>(Time64() - start); }

TEST(ZelEventTest, SignalGivenBeforeWaitIsKeptForOneWait) {
  ZEL_Event event;
  event.Signal();
  event.Signal();  // two signals before a wait count as one
  uint64_t start = Time64();
  EXPECT_EQ(1, event.Wait(kHangGuardMs));
  EXPECT_LT(Since(start), kHangGuardMs);
  // Consumed: the next wait runs to its deadline.
  start = Time64();
  EXPECT_EQ(1, event.Wait(30));
  EXPECT_GE(Since(start), 30);
}

TEST(ZelEventTest, DeadlineCountsFromTheCall) {
  // Whatever part of the current second has passed, a short wait lasts its
  // whole time and no longer than needed.
  ZEL_Event event;
  for (unsigned ms : {0u, 1u, 50u, 120u}) {
    uint64_t start = Time64();
    EXPECT_EQ(1, event.Wait(ms)) << ms;
    EXPECT_GE(Since(start), static_cast<int64_t>(ms)) << ms;
    EXPECT_LT(Since(start), kHangGuardMs) << ms;
  }
}

TEST(ZelEventTest, DestroyedEventRefusesAtOnce) {
  ZEL_Event event;
  event.Destroy();
  event.Destroy();  // once only
  event.Signal();   // nothing
  uint64_t start = Time64();
  EXPECT_EQ(0, event.Wait(kZelWaitForever));
  EXPECT_LT(Since(start), kHangGuardMs);
  EXPECT_TRUE(event.destroyed());
}

TEST(ZelEventThreadedTest, EndlessWaitEndsBySignalOrDestroy) {
  ZEL_Event event;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event.Wait(kZelWaitForever); });
  event.Signal();
  waiter.join();
  EXPECT_EQ(1, result.load());

  std::thread waiter2([&] { result = event.Wait(kZelWaitForever); });
  event.Destroy();
  waiter2.join();
  EXPECT_EQ(0, result.load());
}

// The owner destroys and deletes the event while a thread is still inside
// Wait: the waiter is released and nothing is touched after the delete.
TEST(ZelEventThreadedTest, DeleteRightAfterDestroyWaitsForTheWaiterToLeave) {
  for (int round = 0; round < 50; ++round) {
    ZEL_Event* event = new ZEL_Event;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event->Wait(kZelWaitForever); });
    while (!event->has_waiter()) std::this_thread::yield();
    event->Destroy();
    delete event;
    waiter.join();
    EXPECT_EQ(0, result.load());
  }
}

// Two threads hand a turn back and forth, each checking the turn before it
// waits. A wake-up given between the check and the wait must not be lost:
// a lost one leaves its waiter to the end of a whole guard time.
TEST(ZelEventThreadedTest, PingPongLosesNoWakeUp) {
  const int kRounds = 20000;
  ZEL_Event ping, pong;
  std::atomic<int> turn{0};
  std::atomic<int> timed_out{0};
  // Wait answers 1 for a signal and for a time-out alike: a wait that
  // lasted its whole time is the time-out.
  auto await = [&turn, &timed_out](ZEL_Event* event, int target) {
    while (turn.load() != target) {
      uint64_t asked = Time64();
      if (event->Wait(kHangGuardMs) == 0) return;
      if (Since(asked) >= kHangGuardMs) ++timed_out;
    }
  };
  std::thread ponger([&] {
    for (int i = 0; i < kRounds; ++i) {
      await(&ping, 2 * i + 1);
      turn = 2 * i + 2;
      pong.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    turn = 2 * i + 1;
    ping.Signal();
    await(&pong, 2 * i + 2);
  }
  ponger.join();
  EXPECT_EQ(0, timed_out.load());
}

}  // namespace
