#include "session/zel_media_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "session/control_media_channel.h"
#include "session/media_engine.h"
#include "session/zel_data_channel.h"
#include "session/zel_multi_channel.h"
#include "tests/session/call_harness.h"
#include "tests/session/product_log.h"

namespace cricket {
namespace {

using session_test::Malloced;
using session_test::WaitFor;

TEST(ZelMediaEngineTest, ChannelsByNameAndNumber) {
  ZEL_MediaEngine engine(0);
  EXPECT_EQ(63, engine.GetCapabilityFlags());
  EXPECT_EQ(nullptr, engine.CreateNamedChannel("rvoice"));
  EXPECT_EQ(nullptr, engine.CreateNamedChannel("bogus"));

  // Nothing registered: Send refuses (and frees), Read reports -1.
  char buf[8];
  EXPECT_EQ(0, engine.Send(0, Malloced("x", 1), 1));
  EXPECT_EQ(-1, engine.Read(2, buf, 8));
  nt_channel_info info;
  EXPECT_FALSE(engine.GetChannelInfo(0, &info));

  ControlMediaChannel* control = engine.CreateNamedChannel("control");
  ControlMediaChannel* video = engine.CreateNamedChannel("rvideo");
  ControlMediaChannel* data = engine.CreateNamedChannel("data");
  ASSERT_NE(nullptr, control);
  EXPECT_NE(nullptr, dynamic_cast<ZEL_DataChannel_VideoRecv*>(video));
  EXPECT_NE(nullptr, dynamic_cast<ZEL_MultiChannel*>(data));
  EXPECT_EQ(1, engine.GetUseCount(0));
  EXPECT_EQ(1, engine.GetUseCount(1));
  EXPECT_EQ(1, engine.GetUseCount(3));
  EXPECT_EQ(-1, engine.GetUseCount(4));
  EXPECT_TRUE(engine.GetChannelInfo(3, &info));
  EXPECT_FALSE(engine.GetChannelInfo(4, &info));  // 4 has no entry of its own

  // The send's result is the channel's own: the viewer's video channel
  // refuses, a sub-channel payload above the largest frame is refused, one
  // of the largest size is framed on the multichannel at priority 1.
  EXPECT_EQ(0, engine.Send(1, Malloced("v", 1), 1));
  std::vector<char> big(32760, 'b');
  EXPECT_EQ(0, engine.Send(3, Malloced(big.data(), 32760), 32760));
  EXPECT_EQ(32759, engine.Send(4, Malloced(big.data(), 32759), 32759));
  EXPECT_EQ(3, engine.Send(3, Malloced("cmd", 3), 3));
  void* frame = nullptr;
  ASSERT_EQ(11, data->TakeQueuedMessage(&frame));  // sub-channel 3 first
  EXPECT_EQ(std::string("\xAA\x55\x03\x01\x03\x00\x00\x00" "cmd", 11),
            std::string(static_cast<char*>(frame), 11));
  free(frame);
  ASSERT_EQ(32767, data->TakeQueuedMessage(&frame));
  EXPECT_EQ(std::string("\xAA\x55\x04\x01\xF7\x7F\x00\x00", 8),
            std::string(static_cast<char*>(frame), 8));
  free(frame);

  engine.DestroyChannel(control);
  engine.DestroyChannel(video);
  engine.DestroyChannel(data);
  EXPECT_EQ(0, engine.live_channel_count());
  EXPECT_EQ(-1, engine.Read(0, buf, 8));
}

TEST(ZelMediaEngineTest, NewChannelOfANumberReleasesTheOldOne) {
  ProductLog log;
  ZEL_MediaEngine engine(1);
  ControlMediaChannel* first = engine.CreateNamedChannel("control");
  engine.TakeUse(first);  // as a read in progress would
  ControlMediaChannel* second = engine.CreateNamedChannel("control");
  EXPECT_EQ(2, engine.live_channel_count());
  EXPECT_EQ(1, engine.GetUseCount(0));
  // The registry no longer holds the first: destroying it only logs.
  engine.DestroyChannel(first);
  EXPECT_EQ(2, engine.live_channel_count());
  EXPECT_EQ(1, engine.GetUseCount(0));
  engine.ReleaseUse(first);  // its last use
  EXPECT_EQ(1, engine.live_channel_count());
  EXPECT_EQ(1, engine.GetUseCount(0));
  engine.DestroyChannel(second);
  EXPECT_EQ(0, engine.live_channel_count());
  EXPECT_EQ(2, log.Count("ZEL_MediaEngine try DestroyChannel"));
  EXPECT_EQ(1, log.Count("ZEL_MediaEngine DestroyChannel  0"));
}

TEST(ZelMediaEngineTest, CompositeEngineCreatesNothing) {
  std::unique_ptr<MediaEngine> engine(MediaEngine::Create());
  EXPECT_TRUE(engine->StartEngine());
  EXPECT_EQ(0, engine->GetCapabilityFlags());
  EXPECT_EQ(nullptr, engine->CreateSoundChannel());
  EXPECT_EQ(nullptr, engine->CreateVideoChannel(nullptr));
  EXPECT_EQ(nullptr, engine->CreateNamedChannel("control"));
}

// Reads blocked in every kind of channel while the call ends, in either
// order of the session's hang-up and the channel layer's release: each read
// returns 0, and every channel is deleted once both are done.
TEST(ZelMediaEngineThreadedTest, ReadsBlockedWhileTheCallEndsReturn) {
  for (bool hang_up_first : {true, false}) {
    session_test::CallHarness call(51);
    for (const char* name : {"control", "rvideo", "data"}) call.Open(name);
    std::atomic<int> returned{0};
    std::vector<std::thread> readers;
    for (int channel : {0, 1, 3, 4}) {
      readers.emplace_back([&, channel] {
        char buf[100];
        EXPECT_EQ(0, call.engine(0).Read(channel, buf, sizeof(buf))) << channel;
        ++returned;
      });
    }
    // Every reader holds a use: 2 (registry, stream) and its own.
    EXPECT_TRUE(WaitFor([&] {
      return call.engine(0).GetUseCount(0) == 3 && call.engine(0).GetUseCount(1) == 3 &&
             call.engine(0).GetUseCount(3) == 4;
    }));
    if (hang_up_first) {
      call.HangUp();
      EXPECT_TRUE(WaitFor([&] { return returned == 4; })) << "after the hang-up";
      call.ReleaseChannels();
    } else {
      call.ReleaseChannels();
      EXPECT_TRUE(WaitFor([&] { return returned == 4; })) << "after the release";
      call.HangUp();
    }
    for (std::thread& t : readers) t.join();
    EXPECT_TRUE(WaitFor([&] { return call.engine(0).live_channel_count() == 0; }));
  }
}

// Application threads write and read every number while the worker thread
// keeps replacing the channels and the channel layer destroys the current
// ones: every use is counted under the engine's lock, every replaced
// channel goes once its last reader or writer is done, and nothing is left.
TEST(ZelMediaEngineThreadedTest, ReplacementUnderReadersAndWriters) {
  ZEL_MediaEngine engine(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      std::mt19937 rng(t);
      char buf[64];
      while (!stop) {
        int channel = rng() % 5;
        if (rng() % 2)
          engine.Send(channel, Malloced(buf, 16), 16);
        else
          engine.Read(channel, buf, 1 + rng() % 64);  // released by the churn
      }
    });
  }
  const char* names[] = {"control", "rvideo", "data"};
  std::mt19937 rng(99);
  std::map<std::string, ControlMediaChannel*> current;
  for (int round = 0; round < 2000; ++round) {
    std::string name = names[rng() % 3];
    if (rng() % 3 == 0 && current.count(name)) {
      engine.DestroyChannel(current[name]);
      current.erase(name);
    } else {
      current[name] = engine.CreateNamedChannel(name);
    }
  }
  for (auto& entry : current) engine.DestroyChannel(entry.second);
  // Readers that came after the last release find nothing and return.
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(0, engine.live_channel_count());
}

}  // namespace
}  // namespace cricket
