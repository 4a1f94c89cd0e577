#include "session/zel_data_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/zel_callback_adapt.h"
#include "talk/base/message_data.h"
#include "tests/session/call_harness.h"

namespace cricket {
namespace {

using session_test::Malloced;
using session_test::WaitFor;

std::string Take(ZEL_DataChannel* channel) {
  void* data = nullptr;
  int len = channel->TakeQueuedMessage(&data);
  std::string s(static_cast<char*>(data), len > 0 ? len : 0);
  free(data);
  return s;
}

TEST(ZelDataChannelTest, PriorityMessagesGoBeforeOlderNormalOnes) {
  ZEL_DataChannel channel("data", nullptr);
  EXPECT_EQ(1, channel.Queue(Malloced("a", 1), 1, 0, -1));
  EXPECT_EQ(2, channel.Queue(Malloced("bb", 2), 2, 0, -1));
  EXPECT_EQ(3, channel.Queue(Malloced("PPP", 3), 3, 1, 3));
  EXPECT_EQ(4, channel.Send(Malloced("cccc", 4), 4));
  EXPECT_EQ(10, channel.queued_bytes());
  EXPECT_EQ("PPP", Take(&channel));
  EXPECT_EQ("a", Take(&channel));
  EXPECT_EQ("bb", Take(&channel));
  EXPECT_EQ("cccc", Take(&channel));
  EXPECT_EQ("", Take(&channel));
  EXPECT_EQ(0, channel.queued_bytes());
  // Never connected: nothing to read.
  char buf[4];
  EXPECT_EQ(0, channel.Read(buf, 4));
}

// Past 4 MB queued, throttled senders (several on one key) wait; taking
// messages lets them in, and the stream's close refuses those still
// waiting.
TEST(ZelDataChannelThreadedTest, ThrottledSendersWaitForRoomAndCloseRefusesThem) {
  ZEL_DataChannel channel("data", nullptr);
  const int kChunk = 1 << 20;
  std::vector<char> chunk(kChunk, 'q');
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(kChunk, channel.Queue(Malloced(chunk.data(), kChunk), kChunk, 0, -1));
  ASSERT_EQ(1, channel.Queue(Malloced("x", 1), 1, 0, -1));  // now above the mark

  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> senders;
  for (int key : {3, 3, 4}) {
    senders.emplace_back([&, key] {
      int n = channel.Queue(Malloced("msg", 3), 3, key == 3 ? 1 : 0, key);
      (n == 3 ? accepted : refused)++;
    });
  }
  // An unthrottled message still goes in.
  EXPECT_EQ(2, channel.Send(Malloced("ok", 2), 2));
  EXPECT_EQ(0, accepted.load());

  // One taken megabyte makes room for all three.
  EXPECT_EQ(kChunk, static_cast<int>(Take(&channel).size()));
  EXPECT_TRUE(WaitFor([&] { return accepted == 3; }));
  for (std::thread& t : senders) t.join();

  // Above the mark again; the close releases the waiting senders.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(kChunk, channel.Queue(Malloced(chunk.data(), kChunk), kChunk, 0, -1));
  senders.clear();
  for (int key : {3, 4})
    senders.emplace_back([&, key] {
      if (channel.Queue(Malloced("late", 4), 4, 0, key) == 0) ++refused;
    });
  talk_base::Message close;
  close.message_id = 1;
  channel.OnMessage(&close);
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(2, refused.load());
  EXPECT_TRUE(channel.closed());
}

TEST(ZelDataChannelTest, VideoReceiveChannelRefusesToSend) {
  ZEL_DataChannel_VideoRecv channel("rvideo", nullptr);
  EXPECT_EQ(0, channel.Send(Malloced("frame", 5), 5));
  char buf[4];
  EXPECT_EQ(0, channel.Read(buf, 4));  // not connected
}

// A receive adapter present at connect time gets what arrives, on the
// channel's thread, and a reader is never woken.
class Collect : public ZEL_CallBackAdapt {
 public:
  void Invoke() override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.append(static_cast<char*>(m_data), m_length);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  std::mutex mutex;
  std::string bytes;
};

TEST(ZelDataChannelThreadedTest, ReceiveAdapterTakesWhatArrives) {
  session_test::CallHarness call(61);
  Collect adapter;
  call.engine(session_test::CallHarness::kServer).SetRecvAdapter(0, &adapter);
  call.Open("control");
  std::string sent;
  for (int i = 0; i < 100; ++i) {
    std::string message(1000 + i, static_cast<char>('a' + i % 26));
    sent += message;
    ASSERT_EQ(static_cast<int>(message.size()),
              call.engine(0).Send(0, Malloced(message.data(), static_cast<int>(message.size())),
                                  static_cast<int>(message.size())));
  }
  EXPECT_TRUE(WaitFor([&] { return adapter.size() == sent.size(); }));
  std::lock_guard<std::mutex> lock(adapter.mutex);
  EXPECT_TRUE(adapter.bytes == sent);
}

}  // namespace
}  // namespace cricket

namespace cricket {
namespace {

// However many close reports reach a channel, the stream's use goes back
// once; a channel that never opened a stream gives nothing back.
TEST(ZelDataChannelThreadedTest, RepeatedCloseReportGivesTheStreamUseBackOnce) {
  session_test::CallHarness call(71);
  call.Open("control");
  call.Open("rvideo");
  auto report_close = [&](ControlMediaChannel* channel) {
    session_test::RunOn(call.signaling(0), [&] {
      talk_base::Message close;
      close.message_id = 1;
      channel->OnMessage(&close);
    });
  };
  ASSERT_EQ(2, call.engine(0).GetUseCount(0));
  ASSERT_EQ(2, call.engine(0).GetUseCount(1));
  call.HangUp(0);
  for (int number : {0, 1})
    EXPECT_TRUE(WaitFor([&] { return call.engine(0).GetUseCount(number) == 1; }));
  for (int i = 0; i < 2; ++i) {
    report_close(call.channel(0, "control"));
    report_close(call.channel(0, "rvideo"));
  }
  EXPECT_EQ(1, call.engine(0).GetUseCount(0));
  EXPECT_EQ(1, call.engine(0).GetUseCount(1));

  ControlMediaChannel* idle = nullptr;
  session_test::RunOn(call.worker(0), [&] { idle = call.engine(0).CreateNamedChannel("data"); });
  report_close(idle);
  EXPECT_EQ(1, call.engine(0).GetUseCount(3));
  session_test::RunOn(call.worker(0), [&] { call.engine(0).DestroyChannel(idle); });
}

}  // namespace
}  // namespace cricket
