// The statistics collector and the command-channel receiver against a real
// LAN session with the test desktop server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "tests/viewer/desk_server_peer.h"
#include "tests/viewer/log_capture.h"
#include "viewer/benchmark_collector.h"
#include "viewer/command_channel_recver.h"
#include "viewer/control_manager_lan.h"

namespace {

class disconnect_counter : public control_manager_handler {
 public:
  void on_audio_init(int, int, int, int) override {}
  void on_video_init() override {}
  void on_cmd_channel_init() override {}
  void on_disconnect() override { ++disconnects; }
  bool wait(int timeout_ms) {
    for (int waited = 0; disconnects == 0 && waited < timeout_ms; waited += 10) usleep(10000);
    return disconnects > 0;
  }
  std::atomic<int> disconnects{0};
};

// A connected LAN session (one band) with a running session thread, its
// collector and its command-channel receiver.
struct lan_statistics {
  explicit lan_statistics(std::vector<std::string> peer_args) : peer(peer_args) {
    const std::string guard = std::to_string(kHangGuardMs);
    setenv("VEXA_LAN_CONNECT_BUDGET_MS", guard.c_str(), 1);
    setenv("VEXA_LAN_CONNECT_RETRY_MS", "100", 1);
    setenv("VEXA_LAN_AUTH_CONNECT_TIMEOUT_MS", guard.c_str(), 1);
    setenv("VEXA_LAN_REPLY_TIMEOUT_MS", guard.c_str(), 1);
    if (!peer.ok()) return;
    SERVER_INFO_SET_TEXT(info.addr, "127.0.0.1");
    info.port = peer.port();
    info.vport = peer.vport();
    info.aport = peer.aport();
    info.width = 1024;
    info.height = 768;
    info.thread_number = 1;
    manager.set_handler(&handler);
    manager.set_benchmark(&stats);
    connected = manager.connect_to_server(&info) == 0 && manager.start();
  }
  ~lan_statistics() {
    manager.close(false);
    recver.close();
  }
  void start_recver() {
    recver.set_manager(&manager);
    recver.set_benchmark(&stats);
    stats.set_recver(&recver);
    recver.start();
  }

  desk_server_peer peer;
  _server_info info{};
  disconnect_counter handler;
  benchmark_collector stats;
  command_channel_recver recver;
  control_manager_lan manager;
  bool connected = false;
};

TEST(LanStatisticsThreaded, PingsFromThePeerGiveRoundTrips) {
  lan_statistics s({"--caps", "0x10", "--cmd-ping-ms", "20", "--cmd-ping-stamp", "0"});
  ASSERT_TRUE(s.connected);
  uint32_t t0 = benchmark_collector::now_ms();
  s.stats.m_start_ms = t0;
  s.start_recver();
  for (int i = 0; i < kHangGuardMs / 10 && s.stats.m_ping.count < 3; ++i) usleep(10000);
  uint32_t elapsed = benchmark_collector::now_ms() - t0;
  ASSERT_GE(s.stats.m_ping.count, 3u);
  // Stamp 0 against a session started at t0: each figure is the time since t0.
  EXPECT_LE(s.stats.m_ping.max, elapsed);
  EXPECT_LE(s.stats.m_ping.min, s.stats.m_ping.max);
  EXPECT_EQ(s.handler.disconnects, 0);
}

// The peer sends part of a message and drops the command path: the
// receiver ends with its log line and the session ends with notification.
TEST(LanStatisticsThreaded, ShortCommandReadEndsReceiverAndSession) {
  log_capture log;
  lan_statistics s({"--caps", "0x10", "--cmd-short", "--control-byte-ms", "50"});
  ASSERT_TRUE(s.connected);
  s.start_recver();
  ASSERT_TRUE(s.handler.wait(kHangGuardMs));
  for (int i = 0; i < kHangGuardMs / 10 && !log.contains("command_channel_recver::run-"); ++i) {
    usleep(10000);
  }
  EXPECT_TRUE(log.contains("command_channel_recver::run msg size invalid:0 should be 64"));
  EXPECT_TRUE(log.contains("command_channel_recver::run-"));
  EXPECT_EQ(s.handler.disconnects, 1);
}

// No decoded frame for 16 periods ends the LAN session with notification.
TEST(LanStatisticsThreaded, FrameWatchdogEndsTheSession) {
  log_capture log;
  lan_statistics s({"--control-byte-ms", "50"});
  ASSERT_TRUE(s.connected);
  s.stats.set_manager(&s.manager);
  s.stats.start();
  for (int tick = 1; tick <= 15; ++tick) s.stats.tick(1000, false);
  EXPECT_FALSE(s.handler.wait(200));
  s.stats.tick(1000, false);
  EXPECT_TRUE(s.handler.wait(kHangGuardMs));
  EXPECT_TRUE(log.contains("!!!fps lost count > 15, will exit!"));
}

}  // namespace
