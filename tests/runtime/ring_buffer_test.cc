#include "runtime/ring_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "runtime/thread.h"
#include "tests/viewer/log_capture.h"

namespace {

// A ring of four 16-byte slots, each slot's buffer holding one int.
struct four_slots {
  int buffers[4][4] = {};
  ring_buffer ring;
  four_slots() {
    for (auto& b : buffers) ring.add_slot(b, sizeof(b));
  }
  // Reserves, writes value and commits; returns the buffer used.
  int* produce(int value, int* filled) {
    int capacity = 0;
    int* slot = static_cast<int*>(ring.get_tail(&capacity));
    if (slot == nullptr) return nullptr;
    EXPECT_EQ(capacity, 16);
    *slot = value;
    EXPECT_EQ(ring.tail_post(slot, sizeof(int) * (value % 4 + 1), filled), 1);
    return slot;
  }
};

TEST(RingBufferTest, FifoOrderWithSizes) {
  four_slots r;
  int filled = 0;
  for (int v = 1; v <= 3; ++v) ASSERT_NE(r.produce(v, &filled), nullptr);
  EXPECT_EQ(filled, 3);
  for (int v = 1; v <= 3; ++v) {
    int size = 0;
    int* slot = static_cast<int*>(r.ring.get_head(&size, false));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, v);
    EXPECT_EQ(size, static_cast<int>(sizeof(int)) * (v % 4 + 1));
    EXPECT_EQ(r.ring.head_post(&filled), 1);
    EXPECT_EQ(filled, 3 - v);
  }
  EXPECT_EQ(r.ring.get_head(nullptr, false), nullptr);
}

// A producer that laps the consumer drops everything queued and goes on
// from the head.
TEST(RingBufferTest, LappingDropsQueuedSlots) {
  four_slots r;
  int filled = 0;
  int* first = nullptr;
  for (int v = 1; v <= 4; ++v) {
    int* slot = r.produce(v, &filled);
    if (v == 1) first = slot;
  }
  EXPECT_EQ(filled, 4);
  EXPECT_EQ(r.ring.get_tail(nullptr), first);
  EXPECT_EQ(r.ring.tail_post(first, 4, &filled), 1);
  EXPECT_EQ(filled, 1);
  int* head = static_cast<int*>(r.ring.get_head(nullptr, false));
  EXPECT_EQ(head, first);
}

// With the consumer holding the head, a lap keeps the held slot and lends
// the one after it.
TEST(RingBufferTest, LappingKeepsTheHeldHead) {
  four_slots r;
  int filled = 0;
  for (int v = 1; v <= 4; ++v) r.produce(v, &filled);
  int* held = static_cast<int*>(r.ring.get_head(nullptr, false));
  ASSERT_NE(held, nullptr);
  int* next = static_cast<int*>(r.ring.get_tail(nullptr));
  // Slots join the circle right after the first one: 0, 3, 2, 1.
  EXPECT_EQ(next, r.buffers[3]);
  EXPECT_NE(next, held);
  EXPECT_EQ(r.ring.tail_post(next, 4, &filled), 1);
  EXPECT_EQ(filled, 2);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(r.ring.head_post(&filled), 1);
  EXPECT_EQ(filled, 1);
}

// A one-slot ring whose only slot the consumer holds has nothing to lend:
// handing it out would let the producer write under the reader.
TEST(RingBufferTest, OneSlotRingNeverLendsTheHeldSlot) {
  int buffer = 0;
  ring_buffer ring;
  ring.add_slot(&buffer, sizeof(buffer));
  ASSERT_EQ(ring.get_tail(nullptr), &buffer);
  ASSERT_EQ(ring.tail_post(&buffer, 4, nullptr), 1);
  ASSERT_EQ(ring.get_head(nullptr, false), &buffer);
  EXPECT_EQ(ring.get_tail(nullptr), nullptr);
  EXPECT_EQ(ring.head_post(nullptr), 1);
  EXPECT_EQ(ring.get_tail(nullptr), &buffer);
}

TEST(RingBufferTest, RefusalsAreLogged) {
  log_capture log;
  four_slots r;
  EXPECT_EQ(r.ring.head_post(nullptr), 0);
  EXPECT_TRUE(log.contains("ring_buffer::head_post queue empty"));
  for (int v = 1; v <= 4; ++v) r.produce(v, nullptr);
  EXPECT_EQ(r.ring.tail_post(r.buffers[0], 4, nullptr), 0);
  EXPECT_TRUE(log.contains("ring_buffer::tail_post queue full"));
  ring_buffer empty;
  EXPECT_EQ(empty.get_tail(nullptr), nullptr);
  EXPECT_EQ(empty.get_head(nullptr, true), nullptr);
}

// Giving a reserved slot back leaves nothing committed.
TEST(RingBufferTest, ReturnedSlotIsNotCommitted) {
  four_slots r;
  void* slot = r.ring.get_tail(nullptr);
  EXPECT_EQ(r.ring.tail_post(slot), 1);
  EXPECT_EQ(r.ring.get_head(nullptr, false), nullptr);
  EXPECT_EQ(r.ring.get_tail(nullptr), slot);
}

TEST(RingBufferTest, ClosedRingAnswersNullUntilSlotsAreAddedAgain) {
  four_slots r;
  r.produce(1, nullptr);
  r.ring.close();
  EXPECT_EQ(r.ring.get_head(nullptr, false), nullptr);
  EXPECT_EQ(r.ring.get_tail(nullptr), nullptr);
  r.ring.clear();
  EXPECT_EQ(r.ring.get_tail(nullptr), nullptr);
  for (auto& b : r.buffers) r.ring.add_slot(b, sizeof(b));
  EXPECT_EQ(r.ring.get_tail(nullptr), r.buffers[0]);
}

// The consumer side of the threaded tests: takes one slot with wait and
// reports what it saw, optionally holding the slot until told to let go.
class consumer : public thread {
 public:
  explicit consumer(ring_buffer& ring, bool hold = false) : m_ring(ring), m_hold(hold) {}
  ~consumer() override { halt(true); }
  std::atomic<int> value{-1};
  std::atomic<bool> got_null{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};

 protected:
  void run() override {
    int* slot = static_cast<int*>(m_ring.get_head(nullptr, true));
    if (slot == nullptr) {
      got_null = true;
      return;
    }
    value = *slot;
    holding = true;
    while (m_hold && !release) usleep(1000);
    m_ring.head_post(nullptr);
  }

 private:
  ring_buffer& m_ring;
  bool m_hold;
};

TEST(RingBufferTest, ThreadedWaitingTakeReturnsOnCommitOrClose) {
  {
    four_slots r;
    consumer c(r.ring);
    ASSERT_TRUE(c.start());
    usleep(20000);
    r.produce(42, nullptr);
    c.join();
    EXPECT_EQ(c.value, 42);
  }
  {
    four_slots r;
    consumer c(r.ring);
    ASSERT_TRUE(c.start());
    usleep(20000);
    r.ring.close();
    c.join();
    EXPECT_TRUE(c.got_null);
  }
}

TEST(RingBufferTest, ThreadedCloseWaitsForTheHeldHead) {
  four_slots r;
  r.produce(7, nullptr);
  consumer c(r.ring, true);
  ASSERT_TRUE(c.start());
  while (!c.holding) usleep(1000);

  class closer : public thread {
   public:
    explicit closer(ring_buffer& ring) : m_ring(ring) {}
    ~closer() override { halt(true); }
    std::atomic<bool> closed{false};

   protected:
    void run() override {
      m_ring.close();
      closed = true;
    }

   private:
    ring_buffer& m_ring;
  } k(r.ring);
  ASSERT_TRUE(k.start());
  usleep(50000);
  EXPECT_FALSE(k.closed);
  c.release = true;
  k.join();
  EXPECT_TRUE(k.closed);
}

// A producer far faster than its consumer: every slot the consumer holds
// keeps its content until released, and values arrive in increasing order.
TEST(RingBufferTest, ThreadedProducerNeverWritesUnderTheConsumer) {
  four_slots r;
  class producer : public thread {
   public:
    explicit producer(four_slots& r) : m_r(r) {}
    ~producer() override { halt(true); }

   protected:
    void run() override {
      for (int v = 1; !is_halting(); ++v) {
        int* slot = static_cast<int*>(m_r.ring.get_tail(nullptr));
        if (slot == nullptr) continue;
        *slot = v;
        m_r.ring.tail_post(slot, 4, nullptr);
      }
    }

   private:
    four_slots& m_r;
  } p(r);
  ASSERT_TRUE(p.start());
  int last = 0;
  for (int i = 0; i < 300; ++i) {
    int* slot = static_cast<int*>(r.ring.get_head(nullptr, true));
    ASSERT_NE(slot, nullptr);
    int seen = *slot;
    usleep(100);
    EXPECT_EQ(*slot, seen);
    EXPECT_GT(seen, last);
    last = seen;
    r.ring.head_post(nullptr);
  }
  p.halt(true);
  r.ring.close();
}

}  // namespace
