/*
 * Tests MessageQueue's ordering and ownership rules through its public calls. Posted messages come
 * before due delayed ones, and delayed ones come in trigger order. Peek holds a message for the
 * next Get, Clear and a handler's destruction delete payloads, disposal happens on Get, Stop
 * refuses posts until Restart, and late time-sensitive messages are logged. CountedData counts
 * live payloads, Recorder keeps ids in dispatch order and deletes each payload, and Drain
 * dispatches every ready message.
 */
#include "talk/base/message_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "talk/base/logging.h"
#include "talk/base/time_utils.h"

namespace talk_base {
namespace {

// Counts live payloads, so a test sees every cleared or disposed one go.
class CountedData : public MessageData {
 public:
  explicit CountedData(int* live) : live_(live) { ++*live_; }
  ~CountedData() override { --*live_; }

 private:
  int* live_;
};

class Recorder : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    // Deleting the payload on delivery is what brings the live count back to zero once Drain has
    // dispatched everything.
    delete msg->pdata;
  }
  std::vector<uint32_t> ids;
};

// Takes every ready message without waiting.
std::vector<uint32_t> Drain(MessageQueue* q) {
  std::vector<uint32_t> ids;
  Message msg;
  // A zero wait stops at the first moment nothing is ready, so messages not yet due stay queued.
  while (q->Get(&msg, 0)) {
    ids.push_back(msg.message_id);
    q->Dispatch(&msg);
  }
  return ids;
}

TEST(MessageQueueTest, DueDelayedMessagesQueueBehindPostedOnes) {
  MessageQueue q;
  Recorder h;
  q.Post(&h, 1);
  q.PostDelayed(0, &h, 2);
  q.Post(&h, 3);
  EXPECT_EQ(0, q.GetDelay());
  // The zero-delay message 2 is due at once, yet it comes after 3, which was posted later; once
  // the queue is empty, GetDelay reports kWaitForever.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 2}), Drain(&q));
  EXPECT_EQ(kWaitForever, q.GetDelay());
}

TEST(MessageQueueTest, DelayedMessagesArriveInTriggerOrderNotBefore) {
  MessageQueue q;
  Recorder h;
  uint64_t start = Time64();
  q.PostDelayed(60, &h, 1);
  q.PostDelayed(20, &h, 2);
  q.PostDelayed(40, &h, 3);
  int delay = q.GetDelay();
  int since_post = static_cast<int>(Time64() - start);
  EXPECT_LE(delay, 20);
  // The lower bound allows for the time spent since posting plus a millisecond of rounding: if 5
  // ms passed, the delay must be at least 14.
  EXPECT_GE(delay, 20 - since_post - 1);
  std::vector<uint64_t> at;
  Message msg;
  while (at.size() < 3 && q.Get(&msg, 10000)) {  // a guard: each is due within 60 ms
    at.push_back(Time64() - start);
    q.Dispatch(&msg);
  }
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), h.ids);
  ASSERT_EQ(3u, at.size());
  EXPECT_GE(at[0], 20u);
  EXPECT_GE(at[1], 40u);
  EXPECT_GE(at[2], 60u);
}

TEST(MessageQueueTest, GetWithZeroWaitReturnsFalseWhenNothingIsReady) {
  MessageQueue q;
  Message msg;
  uint64_t start = Time64();
  EXPECT_FALSE(q.Get(&msg, 0));
  // With nothing posted, this Get returns false only after its full 30 ms wait.
  EXPECT_FALSE(q.Get(&msg, 30));
  EXPECT_GE(Time64() - start, 30u);
}

TEST(MessageQueueTest, ClearRemovesOneHandlersMessagesEverywhere) {
  int live = 0;
  MessageQueue q;
  Recorder a, b;
  q.Post(&a, 1, new CountedData(&live));
  Message peeked;
  ASSERT_TRUE(q.Peek(&peeked, 0));  // a's message 1 is now the peeked one
  q.Post(&b, 2, new CountedData(&live));
  q.Post(&a, 3, new CountedData(&live));
  q.Post(&b, 4, new CountedData(&live));
  q.PostDelayed(0, &a, 5, new CountedData(&live));
  q.PostDelayed(0, &b, 6, new CountedData(&live));
  q.PostDelayed(10000, &a, 7, new CountedData(&live));
  // Seven payloads are live. Clearing a's message 3 leaves 6; clearing all of a's, including the
  // peeked 1 and the delayed 5 and 7, then leaves b's 3.
  q.Clear(&a, 3);
  EXPECT_EQ(6, live);
  q.Clear(&a);
  EXPECT_EQ(3, live);
  EXPECT_EQ((std::vector<uint32_t>{2, 4, 6}), Drain(&q));
  EXPECT_EQ(0, live);
  EXPECT_EQ(kWaitForever, q.GetDelay());
}

TEST(MessageQueueTest, PeekKeepsTheMessageForTheNextGet) {
  MessageQueue q;
  Recorder h;
  q.Post(&h, 1);
  q.Post(&h, 2);
  Message msg;
  ASSERT_TRUE(q.Peek(&msg, 0));
  EXPECT_EQ(1u, msg.message_id);
  ASSERT_TRUE(q.Peek(&msg, 0));
  EXPECT_EQ(1u, msg.message_id);
  ASSERT_TRUE(q.Get(&msg, 0));
  EXPECT_EQ(1u, msg.message_id);
  ASSERT_TRUE(q.Get(&msg, 0));
  EXPECT_EQ(2u, msg.message_id);
}

TEST(MessageQueueTest, DestroyedHandlerLosesItsMessagesInEveryQueue) {
  int live = 0;
  MessageQueue q1, q2;
  Recorder keep;
  {
    Recorder gone;
    q1.Post(&gone, 1, new CountedData(&live));
    q2.PostDelayed(5, &gone, 2, new CountedData(&live));
    q2.Post(&keep, 3);
  }
  // The handler's destruction deleted its payloads in both queues, the delayed one too, while
  // keep's message stays.
  EXPECT_EQ(0, live);
  EXPECT_TRUE(Drain(&q1).empty());
  Message msg;
  ASSERT_TRUE(q2.Get(&msg, 0));
  EXPECT_EQ(3u, msg.message_id);
  // gone's message was due after 5 ms, so a 20 ms wait that finds nothing shows it was removed.
  EXPECT_FALSE(q2.Get(&msg, 20));
}

// A handler that owns messages in the same queue: disposing of it runs its
// destructor, which clears that queue.
class SelfClearing : public MessageHandler {
 public:
  explicit SelfClearing(bool* destroyed) : destroyed_(destroyed) {}
  ~SelfClearing() override { *destroyed_ = true; }
  void OnMessage(Message* msg) override { ADD_FAILURE() << "delivered"; }

 private:
  bool* destroyed_;
};

TEST(MessageQueueTest, DisposalDeletesOnGetAndIsNeverDelivered) {
  MessageQueue q;
  Recorder h;
  bool destroyed = false;
  auto* doomed = new SelfClearing(&destroyed);
  // The disposal deletes doomed when Get takes this message, which is never delivered; doomed's
  // message 9 behind it must not reach OnMessage either.
  q.Post(nullptr, MQID_DISPOSE, new DisposeData<SelfClearing>(doomed));
  q.Post(doomed, 9);
  q.Post(nullptr, MQID_DISPOSE, nullptr);  // dropped silently
  q.Post(&h, 1);
  EXPECT_EQ((std::vector<uint32_t>{1}), Drain(&q));
  EXPECT_TRUE(destroyed);
}

TEST(MessageQueueTest, StoppedQueueRefusesPostsUntilRestarted) {
  int live = 0;
  MessageQueue q;
  Recorder h;
  q.Post(&h, 1);
  q.Stop();
  EXPECT_TRUE(q.IsQuitting());
  CountedData* data = new CountedData(&live);
  // The same payload goes to both refused posts, so the caller still owns it and deletes it once.
  q.Post(&h, 2, data);
  q.PostDelayed(0, &h, 3, data);
  EXPECT_EQ(1, live);  // refused: still ours
  delete data;
  Message msg;
  ASSERT_TRUE(q.Get(&msg));  // ready messages still come out
  EXPECT_FALSE(q.Get(&msg));  // then it ends without waiting
  q.Restart();
  q.Post(&h, 4);
  EXPECT_EQ((std::vector<uint32_t>{4}), Drain(&q));
}

TEST(MessageQueueTest, LateTimeSensitiveMessageIsLoggedOnce) {
  LogMessage::LogToDebug(LS_WARNING);
  MessageQueue q;
  Recorder h;
  Message msg;

  // Taken within its latency (a minute here, which no loaded machine
  // spends between the two calls): nothing is logged.
  setenv("VEXA_MSG_LATENCY_MS", "60000", 1);
  ::testing::internal::CaptureStderr();
  q.Post(&h, 5, nullptr, true);
  ASSERT_TRUE(q.Get(&msg, 0));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

  setenv("VEXA_MSG_LATENCY_MS", "40", 1);
  ::testing::internal::CaptureStderr();
  q.Post(&h, 6, nullptr, true);
  // Sleeping 100 ms leaves the message about 60 ms past its 40 ms latency when Get takes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(q.Get(&msg, 0));
  std::string out = ::testing::internal::GetCapturedStderr();

  LogMessage::LogToDebug(kLogSeverityNone);
  unsetenv("VEXA_MSG_LATENCY_MS");
  EXPECT_NE(std::string::npos, out.find("Get: id: 6  delay: ")) << out;
  // The 7 skips the text "delay: "; the delay must be at least the 100 ms slept, and under 5 s as
  // a guard.
  int delay = atoi(out.c_str() + out.find("delay: ") + 7);
  EXPECT_GE(delay, 100);
  EXPECT_LT(delay, 5000);
  // A single newline means exactly one line was logged.
  EXPECT_EQ(out.find('\n'), out.rfind('\n'));
}

}  // namespace
}  // namespace talk_base
