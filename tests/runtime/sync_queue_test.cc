/*
 * Tests sync_queue<item>, a FIFO of owned pointers: push takes ownership, pop hands it back, and
 * clear() or the destructor deletes what is left. close() makes pop return null, waiting or not,
 * and wakes blocked poppers, while push still queues; reset() makes the queued items reachable
 * again. item counts live instances so each test can check who deleted what. Popper threads block
 * in pop(true) to show that one push wakes exactly one waiter.
 */
#include "runtime/sync_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "runtime/thread.h"

namespace {

// Counts live instances so the tests see who deleted what.
struct item {
  // The count is atomic because popper threads delete items while the test thread reads it.
  static std::atomic<int> alive;
  int value;
  explicit item(int v) : value(v) { ++alive; }
  ~item() { --alive; }
};
std::atomic<int> item::alive{0};

TEST(SyncQueueTest, FifoWithOwnership) {
  {
    sync_queue<item> queue;
    // On an empty queue, pop(false) returns null at once.
    EXPECT_EQ(queue.pop(false), nullptr);
    for (int v = 1; v <= 3; ++v) queue.push(new item(v));
    item* first = queue.pop(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 1);
    delete first;
    // Items 2 and 3 are still owned by the queue.
    EXPECT_EQ(item::alive, 2);
  }
  EXPECT_EQ(item::alive, 0);  // the destructor deleted what was left
}

TEST(SyncQueueTest, CloseHidesQueuedElementsUntilReset) {
  sync_queue<item> queue;
  queue.push(new item(1));
  queue.close();
  EXPECT_EQ(queue.pop(false), nullptr);
  // pop(true) on a closed queue returns null instead of blocking, even with an item queued.
  EXPECT_EQ(queue.pop(true), nullptr);
  queue.push(new item(2));
  // Both items are alive because the push after close still queued item 2.
  EXPECT_EQ(item::alive, 2);
  queue.reset();
  item* got = queue.pop(false);
  ASSERT_NE(got, nullptr);
  // After reset the oldest element comes back first.
  EXPECT_EQ(got->value, 1);
  delete got;
  // clear deletes item 2, which is still queued.
  queue.clear();
  EXPECT_EQ(item::alive, 0);
  EXPECT_EQ(queue.pop(false), nullptr);
}

class popper : public thread {
 public:
  explicit popper(sync_queue<item>& q) : m_q(q) {}
  ~popper() override { halt(true); }
  std::atomic<int> value{0};
  std::atomic<bool> done{false};

 protected:
  void run() override {
    item* got = m_q.pop(true);
    // A null from a closed queue leaves value at 0, and deleting null does nothing.
    if (got != nullptr) value = got->value;
    delete got;
    done = true;
  }

 private:
  sync_queue<item>& m_q;
};

TEST(SyncQueueTest, ThreadedWaitingPopsEndOnPushOrClose) {
  sync_queue<item> queue;
  popper a(queue), b(queue), c(queue);
  for (popper* p : {&a, &b, &c}) ASSERT_TRUE(p->start());
  usleep(20000);
  EXPECT_FALSE(a.done || b.done || c.done);
  queue.push(new item(9));
  while (!(a.done || b.done || c.done)) usleep(1000);
  // The extra wait gives a second popper time to finish if it was woken wrongly.
  usleep(10000);
  // The bools add as 0 or 1, so the sum counts the finished poppers.
  EXPECT_EQ(a.done + b.done + c.done, 1);
  queue.close();  // wakes every remaining waiter
  for (popper* p : {&a, &b, &c}) p->join();
  // One popper got item 9 and the others woke with null and kept 0, so the sum is 9.
  EXPECT_EQ(a.value + b.value + c.value, 9);
  // The popper that took item 9 deleted it.
  EXPECT_EQ(item::alive, 0);
}

}  // namespace
