// The media, audio and socket monitors: polls on the worker thread at their
// interval (raised to the minimum), reports on the monitoring thread, one
// poll chain however often started, an immediate poll on every start, and
// the relays of the sound channel.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "session/audio_monitor.h"
#include "session/media_monitor.h"
#include "session/socket_monitor.h"
#include "session/sound_channel.h"
#include "talk/base/time_utils.h"
#include "tests/p2p/port_test_util.h"
#include "tests/session/fake_media.h"
#include "tests/session/fake_session.h"
#include "tests/session/hang_guard.h"
#include "tests/session/lone_session.h"

namespace cricket {
namespace {

using session_test::CallLog;
using session_test::FakeMediaEngine;
using session_test::FakeSoundMediaChannel;
using session_test::RunOn;

// When each report arrived (on the test's thread) and what it said.
class Reports : public sigslot::has_slots {
 public:
  void OnMedia(SoundMediaChannel* channel, const MediaInfo& info) {
    Add(info.fields[8]);
  }
  void OnSoundMedia(SoundChannel* channel, const MediaInfo& info) {
    Add(info.fields[8]);
  }
  void OnAudio(SoundChannel* channel, const AudioInfo& info) {
    Add(info.input_level * 100 + info.output_level * 10 +
        static_cast<int>(info.active_streams.size()));
  }
  void OnSocket(SocketMonitor* monitor,
                const std::vector<ConnectionInfo>& infos) {
    Add(static_cast<int>(infos.size()));
  }
  bool WaitFor(size_t count, int ms = kHangGuardMs) {
    return p2p_test::RunUntil(talk_base::Thread::Current(),
                              [&] { return times.size() >= count; }, ms);
  }
  // The smallest gap between two reports from the index on.
  int64_t SmallestGap(size_t from) const {
    int64_t gap = INT64_MAX;
    for (size_t i = from + 1; i < times.size(); ++i)
      gap = std::min<int64_t>(gap, static_cast<int64_t>(times[i] - times[i - 1]));
    return gap;
  }

  std::vector<uint64_t> times;
  std::vector<int> values;

 private:
  void Add(int value) {
    times.push_back(talk_base::Time64());
    values.push_back(value);
  }
};

class MonitorThreadedTest : public ::testing::Test {
 protected:
  MonitorThreadedTest() : media_(&log_) { worker_.Start(); }
  ~MonitorThreadedTest() override { worker_.Stop(); }

  talk_base::AutoThread monitoring_;
  talk_base::Thread worker_;
  CallLog log_;
  FakeSoundMediaChannel media_;
  Reports reports_;
};

TEST_F(MonitorThreadedTest, MediaMonitorPollsAtTheMinimumInterval) {
  SoundMediaMonitor monitor(&media_, &worker_, &monitoring_);
  monitor.SignalUpdate.connect(&reports_, &Reports::OnMedia);
  monitor.Start(50);  // raised to 100 ms
  monitor.Start(50);  // still one chain
  ASSERT_TRUE(reports_.WaitFor(4));
  EXPECT_GE(media_.SmallestStatsGap(), 95);
  EXPECT_EQ(42, reports_.values[0]);
  // A failed statistics call still reports, with the ninth field at -1.
  media_.stats_ok = false;
  size_t seen = reports_.times.size();
  ASSERT_TRUE(reports_.WaitFor(seen + 2));
  EXPECT_EQ(-1, reports_.values.back());

  // Stopped, then started with a long interval: the start polls at once.
  monitor.Stop();
  RunOn(&worker_, [] {});
  p2p_test::RunUntil(&monitoring_, [] { return false; }, 50);  // in flight
  seen = reports_.times.size();
  monitor.Start(60 * 1000);
  ASSERT_TRUE(reports_.WaitFor(seen + 1));
}

TEST_F(MonitorThreadedTest, MediaMonitorStopEndsThePolls) {
  SoundMediaMonitor monitor(&media_, &worker_, &monitoring_);
  monitor.SignalUpdate.connect(&reports_, &Reports::OnMedia);
  monitor.Start(100);
  monitor.Stop();  // the start's own poll still reports
  ASSERT_TRUE(reports_.WaitFor(1));
  p2p_test::RunUntil(&monitoring_, [] { return false; }, 350);
  EXPECT_EQ(1u, reports_.times.size());
  EXPECT_EQ(1, log_.Count("stats"));
}

// A sound channel's audio and media monitors, relayed by the channel.
TEST(SoundChannelMonitorThreadedTest, AudioAndMediaReportsRelayed) {
  session_test::LoneSession lone;
  CallLog log;
  FakeMediaEngine engine(&log);
  FakeSoundMediaChannel* media = new FakeSoundMediaChannel(&log);
  SoundChannel* sound = nullptr;
  RunOn(lone.worker(), [&] {
    sound = new SoundChannel(lone.worker(), &engine, media, lone.session(),
                             "audio", false);
  });
  Reports audio, stats;
  sound->SignalAudioMonitor.connect(&audio, &Reports::OnAudio);
  sound->SignalMediaMonitor.connect(&stats, &Reports::OnSoundMedia);
  sound->StartAudioMonitor(100);
  sound->StartMediaMonitor(100);
  ASSERT_TRUE(audio.WaitFor(2));
  ASSERT_TRUE(stats.WaitFor(1));
  // Input level 3 from the engine, output level 7, no active streams.
  EXPECT_EQ(370, audio.values[0]);
  EXPECT_EQ(42, stats.values[0]);
  RunOn(lone.worker(), [&] {
    media->active_streams = {{11, 1}, {12, 2}};
  });
  size_t seen = audio.times.size();
  ASSERT_TRUE(audio.WaitFor(seen + 2));
  EXPECT_EQ(372, audio.values.back());
  sound->StopAudioMonitor();
  sound->StopMediaMonitor();
  RunOn(lone.worker(), [&] { delete sound; });
}

// Without a P2P transport (the session never connected) every poll reports
// the same, empty, list.
TEST(SocketMonitorThreadedTest, NoTransportReportsEmptyLists) {
  session_test::LoneSession lone;
  TransportChannel* channel = lone.session()->CreateChannel("rtp");
  Reports reports;
  {
    SocketMonitor monitor(lone.session(), channel,
                          talk_base::Thread::Current());
    EXPECT_EQ(lone.worker(), monitor.channel_thread());
    monitor.SignalUpdate.connect(&reports, &Reports::OnSocket);
    monitor.Start(100);  // raised to 250 ms
    ASSERT_TRUE(reports.WaitFor(3));
    monitor.Stop();
  }
  EXPECT_EQ((std::vector<int>{0, 0, 0}),
            std::vector<int>(reports.values.begin(), reports.values.begin() + 3));
  EXPECT_GE(reports.SmallestGap(0), 240);
  lone.session()->DestroyChannel(channel);
}

}  // namespace
}  // namespace cricket
