#include "viewer/benchmark_collector.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/thread.h"
#include "tests/viewer/fake_control_manager.h"
#include "tests/viewer/log_capture.h"

namespace {

// The statistics line of the latest tick.
std::string last_line(const log_capture& log) {
  std::string text = log.text();
  size_t at = text.rfind("Time[");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(BenchmarkCollectorTest, StatisticsLineEachPeriod) {
  log_capture log;
  benchmark_collector stats;
  stats.set_print(true);
  stats.start();

  stats.m_fps.cur = 30;
  stats.m_bps.cur = 1280000;
  stats.tick(1000, false);
  EXPECT_EQ(last_line(log),
            "Time[0:01] Fps:30(30<30>30) Bps:10000(10000<10000>10000)kb Rtt:0(-1<0>0) "
            "Ping:0(-1<0>0)");

  // A ping-marked frame decoded 120 ms after its ping was sent; two ping
  // replies from the command channel.
  stats.m_fps.cur = 10;
  stats.m_ping_sent_ms = 1000;
  stats.m_ping_frame_ms = 1120;
  stats.m_ping.cur = 90;
  stats.m_ping.min = 90;
  stats.m_ping.max = 110;
  stats.m_ping.sum = 200;
  stats.m_ping.count = 2;
  stats.tick(1000, false);
  EXPECT_EQ(last_line(log),
            "Time[0:02] Fps:10(10<20>30) Bps:0(0<5000>10000)kb Rtt:120(120<120>120) "
            "Ping:90(90<100>110)");

  // The per-period figures were reset by the tick.
  EXPECT_EQ(stats.m_fps.cur, 0u);
  EXPECT_EQ(stats.m_bps.cur, 0u);
  EXPECT_EQ(stats.m_latency.cur, 0u);

  for (int i = 3; i <= 61; ++i) stats.tick(1000, false);
  EXPECT_EQ(last_line(log).substr(0, 11), "Time[1:01] ");
}

TEST(BenchmarkCollectorTest, NothingFoldsBeforeStartOrPrintsWithoutPrint) {
  log_capture log;
  benchmark_collector stats;
  stats.m_fps.cur = 5;
  stats.tick(1000, false);
  EXPECT_EQ(stats.m_fps.max, 0u);
  EXPECT_EQ(stats.m_seconds, 0);
  EXPECT_FALSE(log.contains("Time["));
  // A period under a second gives no whole-second divisor: no crash, the
  // averages keep their value.
  stats.start();
  stats.m_fps.cur = 5;
  stats.tick(500, false);
  EXPECT_EQ(stats.m_fps.sum, 5u);
  EXPECT_EQ(stats.m_fps.avg, 0.0f);
}

TEST(BenchmarkCollectorTest, SnapshotOnRequest) {
  benchmark_collector stats;
  stats.start();
  stats.set_channel_text("V:u A:u R:t");
  stats.m_fps.cur = 25;
  stats.m_bps.cur = 4000;
  EXPECT_EQ(stats.tick(1000, false), nullptr);
  stats.m_fps.cur = 15;
  std::unique_ptr<benchmark_snapshot> shot = stats.tick(1000, true);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->fps.cur, 15u);
  EXPECT_EQ(shot->fps.min, 15u);
  EXPECT_EQ(shot->fps.max, 25u);
  EXPECT_EQ(shot->fps.sum, 40u);
  EXPECT_EQ(shot->fps.avg, 20.0f);
  EXPECT_EQ(shot->bps.avg, 2000.0f);
  EXPECT_EQ(shot->latency.min, 0xFFFFFFFFu);
  EXPECT_STREQ(shot->channel_text, "V:u A:u R:t");
}

TEST(BenchmarkCollectorTest, ClearRestartsEverything) {
  log_capture log;
  fake_control_manager manager;
  benchmark_collector stats;
  stats.set_manager(&manager);
  stats.set_print(true);
  stats.set_flags(true, true);
  stats.start();
  stats.m_fps.cur = 3;
  stats.m_video_ms = 77;
  stats.set_channel_text("V:r");
  stats.tick(1000, false);
  uint32_t before = benchmark_collector::now_ms();
  stats.clear();
  const uint32_t after = benchmark_collector::now_ms();
  EXPECT_TRUE(log.contains("benchmark_collector::clear+"));
  EXPECT_TRUE(log.contains("benchmark_collector::clear-"));
  EXPECT_EQ(stats.m_manager.load(), nullptr);
  EXPECT_EQ(stats.m_print, 0);
  EXPECT_EQ(stats.m_started, 0);
  EXPECT_EQ(stats.m_av_sync, 0);
  EXPECT_EQ(stats.m_seconds, 0);
  EXPECT_EQ(stats.m_video_ms, 0u);
  EXPECT_EQ(stats.m_fps.max, 0u);
  EXPECT_EQ(stats.m_fps.min, 0xFFFFFFFFu);
  // Restarted during the call.
  EXPECT_LE(stats.m_start_ms - before, after - before);
  EXPECT_STREQ(stats.tick(1000, true)->channel_text, "");
}

// The frame watchdog: a LAN session (manager set) without decoded frames is
// aborted, with notification, at the 16th period without frames; a period
// with frames starts the count again; a cloud session (no manager) never.
TEST(BenchmarkCollectorTest, FrameWatchdog) {
  struct row {
    bool lan;
    int frame_tick;  // 0: none
    int abort_tick;  // 0: never within 40
  };
  const row rows[] = {{true, 0, 16}, {true, 10, 25}, {true, 16, 31}, {false, 0, 0}};
  for (const row& r : rows) {
    log_capture log;
    fake_control_manager manager;
    benchmark_collector stats;
    if (r.lan) stats.set_manager(&manager);
    stats.start();
    int aborted_at = 0;
    for (int t = 1; t <= 40 && aborted_at == 0; ++t) {
      if (t == r.frame_tick) stats.m_fps.cur = 1;
      stats.tick(1000, false);
      if (manager.aborts > 0) aborted_at = t;
    }
    EXPECT_EQ(aborted_at, r.abort_tick) << "frames at " << r.frame_tick;
    if (r.abort_tick != 0) {
      EXPECT_EQ(manager.notified_aborts, 1);
      EXPECT_TRUE(log.contains("!!!fps lost count > 15, will exit!"));
      EXPECT_EQ(stats.m_fps_lost, 0);
    }
  }
}

// Two band readers add their bytes and decoder 0 counts frames while the
// status monitor ticks: every byte and frame lands in some period.
TEST(BenchmarkCollectorTest, ThreadedWritersLoseNothingAcrossTicks) {
  benchmark_collector stats;
  stats.start();
  class adder : public thread {
   public:
    adder(std::atomic<uint32_t>& field, int times) : m_field(field), m_times(times) {}
    ~adder() override { halt(true); }
    std::atomic<bool> done{false};

   protected:
    void run() override {
      for (int i = 0; i < m_times; ++i) m_field += 1;
      done = true;
    }

   private:
    std::atomic<uint32_t>& m_field;
    int m_times;
  } band0(stats.m_bps.cur, 200000), band1(stats.m_bps.cur, 200000), frames(stats.m_fps.cur, 50000);
  adder* writers[] = {&band0, &band1, &frames};
  for (adder* w : writers) ASSERT_TRUE(w->start());
  do {
    stats.tick(1000, false);
  } while (!(band0.done && band1.done && frames.done));
  for (adder* w : writers) w->join();
  stats.tick(1000, false);
  EXPECT_EQ(stats.m_bps.sum, 400000u);
  EXPECT_EQ(stats.m_fps.sum, 50000u);
}

}  // namespace
