#include "viewer/command_channel_recver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "tests/viewer/fake_control_manager.h"
#include "tests/viewer/log_capture.h"
#include "viewer/benchmark_collector.h"
#include "viewer/lan_protocol.h"

namespace {

void ping_msg(uint32_t stamp, uint8_t out[64]) { lan_protocol::build_cmd_ping(stamp, 0, out); }

// Runs a receiver over the scripted reads of manager until its loop ends.
void run_to_end(command_channel_recver& recver, fake_control_manager& manager,
                benchmark_collector* stats) {
  recver.set_manager(&manager);
  recver.set_benchmark(stats);
  ASSERT_TRUE(recver.start());
  recver.join();  // the loop ends by itself at the end of the script
  recver.close();
}

// A ping whose offset 12 holds 5000, received 5120 ms after the session
// start, is a round trip of 120 ms; other messages are read and ignored; a
// short read ends the loop with its log line.
TEST(CommandChannelRecverTest, ThreadedPingRepliesGiveRoundTrips) {
  log_capture log;
  fake_control_manager manager;
  benchmark_collector stats;
  uint32_t t0 = benchmark_collector::now_ms();
  stats.m_start_ms = t0 - 5120;
  uint8_t msg[64];
  ping_msg(5000, msg);
  manager.queue_read(msg, 64);
  uint8_t other[64] = {0, 0, 2, 0};  // sub type 2
  manager.queue_read(other, 64);
  uint8_t not_ping[64];
  ping_msg(5000, not_ping);
  not_ping[0] = 1;  // first word not 0: no ping reply
  manager.queue_read(not_ping, 64);
  ping_msg(5060, msg);
  manager.queue_read(msg, 64);
  manager.queue_read(msg, 10);
  command_channel_recver recver;
  run_to_end(recver, manager, &stats);
  uint32_t slack = benchmark_collector::now_ms() - t0;  // how late the replies may be read

  EXPECT_EQ(stats.m_ping.count, 2u);
  EXPECT_GE(stats.m_ping.max, 120u);
  EXPECT_LE(stats.m_ping.max, 120u + slack);
  EXPECT_GE(stats.m_ping.min, 60u);
  EXPECT_LE(stats.m_ping.min, 60u + slack);
  EXPECT_EQ(stats.m_ping.cur, stats.m_ping.min);
  EXPECT_EQ(stats.m_ping.sum, stats.m_ping.min + stats.m_ping.max);
  EXPECT_EQ(stats.m_ping.avg, static_cast<float>(stats.m_ping.sum / 2));
  EXPECT_TRUE(log.contains("command_channel_recver::run+"));
  EXPECT_TRUE(log.contains("command_channel_recver::run msg size invalid:10 should be 64"));
  EXPECT_TRUE(log.contains("command_channel_recver::run-"));
  EXPECT_TRUE(log.contains("command_channel_recver::close+"));
  EXPECT_TRUE(log.contains("command_channel_recver::close-"));
}

// Reads that fail, garbage messages, stamps from beyond the session clock
// and a receiver without a manager or a collector: no crash, no hang, a log
// line, and the statistics keep only real round trips.
TEST(CommandChannelRecverTest, ThreadedSurvivesGarbage) {
  struct row {
    const char* name;
    int last_read;  // what ends the loop
    const char* line;
  };
  const row rows[] = {{"closed", 0, "msg size invalid:0 should be 64"},
                      {"failed", -1, "msg size invalid:-1 should be 64"},
                      {"truncated", 63, "msg size invalid:63 should be 64"}};
  std::mt19937 random(7);
  for (const row& r : rows) {
    log_capture log;
    fake_control_manager manager;
    benchmark_collector stats;
    for (int i = 0; i < 50; ++i) {
      uint8_t junk[64];
      for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
      junk[0] = junk[1] = 0;
      if (i % 2 == 0) junk[2] = 1, junk[3] = 0;  // pings with random stamps
      manager.queue_read(junk, 64);
    }
    uint8_t future[64];
    ping_msg(0x10000000u, future);  // three days into the session
    manager.queue_read(future, 64);
    manager.queue_read(future, r.last_read);
    command_channel_recver recver;
    run_to_end(recver, manager, &stats);
    EXPECT_TRUE(log.contains(r.line)) << r.name;
    EXPECT_TRUE(log.contains("ahead of session time")) << r.name;
    EXPECT_LT(stats.m_ping.max, 0x80000000u) << r.name;
  }

  log_capture log;
  command_channel_recver lonely;
  ASSERT_TRUE(lonely.start());
  lonely.join();
  EXPECT_TRUE(log.contains("command_channel_recver::run socket invalid"));

  fake_control_manager manager;
  uint8_t msg[64];
  ping_msg(1, msg);
  manager.queue_read(msg, 64);
  manager.queue_read(msg, 0);
  command_channel_recver no_stats;
  run_to_end(no_stats, manager, nullptr);
}

// close() returns once the session has closed the command path under a
// blocked read; the receiver starts again for the next session.
TEST(CommandChannelRecverTest, ThreadedCloseAfterPathClosedAndRestart) {
  command_channel_recver recver;
  benchmark_collector stats;
  for (int session = 0; session < 2; ++session) {
    log_capture log;
    fake_control_manager manager;
    recver.set_manager(&manager);
    recver.set_benchmark(&stats);
    ASSERT_TRUE(recver.start());
    while (manager.reads == 0) usleep(1000);
    manager.close_path();
    recver.close();
    EXPECT_TRUE(log.contains("msg size invalid:0 should be 64")) << session;
  }
}

// 21 heartbeats in a row without a ping reply end the session with
// notification; a ping reply starts the count again.
TEST(CommandChannelRecverTest, ThreadedHeartbeatsWithoutRepliesEndTheSession) {
  struct row {
    void (command_channel_recver::*beat)();
    const char* line;
    int messages_per_beat;
  };
  const row rows[] = {
      {&command_channel_recver::fake_heart_beat,
       "command_channel_recver::fake_heart_beat lost_count > 20, will exit", 0},
      {&command_channel_recver::send_heart_beat,
       "command_channel_recver::send_heart_beat lost_count > 20, will exit", 1},
      {&command_channel_recver::send_rtt_ping,
       "command_channel_recver::send_rtt_ping lost_count > 20, will exit", 1},
  };
  for (const row& r : rows) {
    log_capture log;
    fake_control_manager manager;
    benchmark_collector stats;
    command_channel_recver recver;
    recver.set_manager(&manager);
    recver.set_benchmark(&stats);
    for (int i = 0; i < 15; ++i) (recver.*r.beat)();
    // A ping reply read by the receiver thread resets the count.
    uint8_t msg[64];
    ping_msg(0, msg);
    manager.queue_read(msg, 64);
    manager.queue_read(msg, 0);
    ASSERT_TRUE(recver.start());
    recver.join();
    for (int i = 0; i < 20; ++i) (recver.*r.beat)();
    EXPECT_EQ(manager.aborts, 0) << r.line;
    (recver.*r.beat)();
    EXPECT_EQ(manager.notified_aborts, 1) << r.line;
    EXPECT_TRUE(log.contains(r.line));
    EXPECT_EQ(manager.sent().size(), static_cast<size_t>(35 * r.messages_per_beat)) << r.line;
  }
}

// A round-trip ping carries the time since the session start and the last
// round trip; with time-stamped media a sync message goes first and the send
// time is kept for the latency figure.
TEST(CommandChannelRecverTest, RoundTripPingMessages) {
  for (bool av_sync : {false, true}) {
    fake_control_manager manager;
    manager.server_info()->av_sync = av_sync ? 1 : 0;
    benchmark_collector stats;
    const uint32_t before = benchmark_collector::now_ms();
    stats.m_start_ms = before - 3000;
    stats.m_ping.cur = 42;
    command_channel_recver recver;
    recver.set_manager(&manager);
    recver.set_benchmark(&stats);
    recver.send_rtt_ping();
    const uint32_t after = benchmark_collector::now_ms();
    std::vector<std::vector<uint8_t>> sent = manager.sent();
    ASSERT_EQ(sent.size(), av_sync ? 2u : 1u);
    const std::vector<uint8_t>& ping = sent.back();
    ASSERT_EQ(ping.size(), 64u);
    EXPECT_TRUE(lan_protocol::cmd_msg_is_ping(ping.data()));
    uint32_t ms = lan_protocol::cmd_ping_stamp(ping.data());
    // The time since the session start, taken during the call.
    EXPECT_GE(ms, 3000u);
    EXPECT_LE(ms - 3000u, after - before);
    EXPECT_EQ(lan_protocol::get_le32(ping.data() + 16), 42u);
    if (av_sync) {
      EXPECT_NE(lan_protocol::cmd_msg_sub_type(sent[0].data()), 1);
      EXPECT_EQ(stats.m_ping_sent_ms, ms);
    } else {
      EXPECT_EQ(stats.m_ping_sent_ms, 0u);
    }
  }
}

}  // namespace
