#include "viewer/control_manager_lan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/desk_server_peer.h"
#include "tests/viewer/log_capture.h"
#include "viewer/benchmark_collector.h"

namespace {

using namespace lan_protocol;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// SHA-1 of "password".
const char kDigestHex[] = "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8";

// Set before any thread starts. Time-outs that only guard against a hang are
// generous and cost nothing on success; the select time-out is long enough
// that no session ends on its own; a test that measures a time-out firing
// shortens that one itself.
void fast_settings() {
  setenv("VEXA_LAN_CONNECT_BUDGET_MS", "10000", 1);
  setenv("VEXA_LAN_CONNECT_RETRY_MS", "100", 1);
  setenv("VEXA_LAN_AUTH_CONNECT_TIMEOUT_MS", "10000", 1);
  setenv("VEXA_LAN_REPLY_TIMEOUT_MS", "10000", 1);
  setenv("VEXA_LAN_SELECT_TIMEOUT_MS", "10000", 1);
  setenv("VEXA_LAN_WATCHDOG_PAUSE_MS", "50", 1);
  setenv("VEXA_LAN_NOT_READY_SLEEP_MS", "10", 1);
}

void set_select_timeout_ms(int ms) {
  setenv("VEXA_LAN_SELECT_TIMEOUT_MS", std::to_string(ms).c_str(), 1);
}

// Stands in for the controller: records the callbacks in order.
class test_handler : public control_manager_handler {
 public:
  void on_audio_init(int rate, int bits, int frame, int channels) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("audio " + std::to_string(rate) + " " + std::to_string(bits) + " " +
                      std::to_string(frame) + " " + std::to_string(channels));
  }
  void on_video_init() override { add("video"); }
  void on_cmd_channel_init() override { add("cmd"); }
  void on_disconnect() override { add("disconnect"); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }
  int disconnects() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const auto& c : m_calls) n += c == "disconnect";
    return n;
  }
  bool wait_disconnect(int timeout_ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_cond.wait_for(guard, milliseconds(timeout_ms), [&] {
      for (const auto& c : m_calls) if (c == "disconnect") return true;
      return false;
    });
  }

 private:
  void add(const char* call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
    m_cond.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<std::string> m_calls;
};

_server_info record_for(const desk_server_peer& peer, int threads) {
  _server_info info{};
  SERVER_INFO_SET_TEXT(info.addr, "127.0.0.1");
  for (int i = 0; i < 20; ++i) {
    unsigned v;
    sscanf(kDigestHex + 2 * i, "%2x", &v);
    info.pwd[i] = static_cast<uint8_t>(v);
  }
  info.port = peer.port();
  info.vport = peer.vport();
  info.aport = peer.aport();
  info.width = 1024;
  info.height = 768;
  info.thread_number = threads;
  return info;
}

// One viewer-side session against a peer: the manager, its handler and the
// record it connects with.
struct lan_session {
  lan_session(const desk_server_peer& peer, int threads) : info(record_for(peer, threads)) {
    m.set_handler(&handler);
  }
  test_handler handler;
  control_manager_lan m;
  _server_info info;
};

// The roles of the connections on the video port, once `count` have arrived.
std::vector<std::string> roles(const desk_server_peer& peer, size_t count) {
  peer.wait_for("vport_accept", kHangGuardMs, count);
  std::vector<std::string> out;
  for (const std::string& line : peer.events("vport_accept")) {
    out.push_back(line.substr(line.find("role=") + 5));
  }
  return out;
}

// Threads that are about to call something that blocks: enter() records the
// calling thread; wait_all_blocked waits until `count` of them have entered
// and sleep in the kernel (their state in /proc is S), which after enter()
// can only be the blocking call.
class blocked_threads {
 public:
  void enter() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
  }
  bool wait_all_blocked(size_t count, int timeout_ms) {
    auto deadline = steady_clock::now() + milliseconds(timeout_ms);
    while (!all_blocked(count)) {
      if (steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

 private:
  bool all_blocked(size_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_tids.size() < count) return false;
    for (pid_t tid : m_tids) {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t paren = text.rfind(')');
      if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'S')
        return false;
    }
    return true;
  }
  std::mutex m_lock;
  std::vector<pid_t> m_tids;
};

int elapsed_ms(steady_clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count());
}

std::vector<std::string> sample_packets(size_t n) {
  std::vector<std::string> packets;
  for (size_t i = 0; i < n; ++i) {
    std::string p(100 + 37 * i, '\0');
    for (size_t k = 0; k < p.size(); ++k) p[k] = static_cast<char>((k * 7 + i) & 0xFF);
    packets.push_back(p);
  }
  return packets;
}

TEST(ControlManagerLan, ConnectsInOrderAndAcknowledgesEveryBandZeroPacket) {
  fast_settings();
  const std::vector<std::string> packets = sample_packets(4);
  packet_file video(packets);
  desk_server_peer peer({"--digest", kDigestHex, "--caps", "0x96", "--server-type", "3",
                         "--version1", "0x00020000", "--version2", "0x7", "--resolution",
                         "1280x720", "--audio-rate", "48000", "--video-packets", video.path(),
                         "--video-interval-ms", "1"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 2);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));

  // The authentication request, byte for byte.
  std::string expected = std::string("000200c4") + kDigestHex + "04000300" + "00000094" +
                         "00000000" + "0007" + "00" + "00" + "7a65644944" + "00" +
                         std::string(154 * 2, '0');
  std::string auth = peer.wait_for("auth ", kHangGuardMs);
  EXPECT_NE(std::string::npos, auth.find("request=" + expected + " digest_ok=1 status=0")) << auth;

  EXPECT_EQ((std::vector<std::string>{"control", "video0", "video1", "cmd_read", "cmd_write"}),
            roles(peer, 5));
  EXPECT_NE("", peer.wait_for("aport_accept", kHangGuardMs));
  EXPECT_EQ((std::vector<std::string>{"video", "cmd", "audio 48000 16 480 2"}), s.handler.calls());
  EXPECT_EQ(3, s.info.server_type);
  EXPECT_EQ(0x02000007u, s.info.server_version);
  EXPECT_EQ(1280, s.m.server_info()->width);
  EXPECT_EQ(720, s.m.server_info()->height);
  EXPECT_EQ(2, s.m.server_info()->thread_number);

  // Band 0: the payload as sent, one plain acknowledgement per packet.
  std::vector<char> buffer(4096);
  for (const std::string& sent : packets) {
    int n = s.m.read_video_data(0, buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_EQ(static_cast<int>(sent.size()), n);
    EXPECT_EQ(sent, std::string(buffer.data(), n));
    EXPECT_EQ(4, s.m.send_video_ack());
  }
  // Band 1 carries the same file here.
  EXPECT_EQ(static_cast<int>(packets[0].size()),
            s.m.read_video_data(1, buffer.data(), static_cast<int>(buffer.size())));
  peer.wait_for("ack ", kHangGuardMs, 1 + packets.size());
  std::vector<std::string> acks = peer.events("ack ");
  ASSERT_EQ(1 + packets.size(), acks.size());
  EXPECT_EQ("ack word=0x12340001", acks[0]);
  for (size_t i = 1; i < acks.size(); ++i) EXPECT_EQ("ack word=0x12340000", acks[i]);
  s.m.close(false);
}

TEST(ControlManagerLan, OneBandAndNoCommandChannelWithoutThoseCapabilities) {
  fast_settings();
  desk_server_peer peer({"--caps", "0x00"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 1);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  std::string auth = peer.wait_for("auth ", kHangGuardMs);
  EXPECT_NE(std::string::npos, auth.find("00000014" "00000000" "0007")) << auth;  // flags 0x14
  EXPECT_EQ((std::vector<std::string>{"control", "video0"}), roles(peer, 2));
  EXPECT_EQ((std::vector<std::string>{"video", "audio 0 16 480 2"}), s.handler.calls());
  EXPECT_EQ(1, s.m.server_info()->thread_number);
  // A request for two bands gets one when the server does not grant 0x80.
  control_manager_lan again;
  s.info = record_for(peer, 2);
  ASSERT_EQ(0, again.connect_to_server(&s.info));
  EXPECT_EQ(1, again.server_info()->thread_number);
  s.m.close(false);
  again.close(false);
}

TEST(ControlManagerLan, AuthenticationResultsAndNoConnectionAfterARejection) {
  fast_settings();
  struct row {
    const char* what;
    std::vector<std::string> args;
    int result;
    const char* log_line;
  } rows[] = {
      {"bad password", {"--status", "1"}, 1, "Authentication failed: bad password"},
      {"busy", {"--status", "2"}, 2, "Authentication failed: server busy"},
      {"feature", {"--status", "3"}, 3, "Authentication failed: feat not support"},
      {"plugin", {"--status", "4"}, 4, "Authentication failed: plugin not requirement"},
      {"no camera", {"--status", "5"}, 5, "Authentication failed: there is no camera"},
      {"camera busy", {"--status", "6"}, 6, "Authentication failed: camera busy"},
      {"status 7", {"--status", "7"}, 7, "Authentication failed: unknown reason"},
      {"status 9", {"--status", "9"}, 7, "Authentication failed: unknown reason"},
      {"status 255", {"--status", "255"}, 7, "Authentication failed: unknown reason"},
      {"wrong digest", {"--digest", "00112233445566778899aabbccddeeff00112233"}, 1,
       "Authentication failed: bad password"},
      {"short body", {"--short-auth-body", "39"}, 7, "control_manager_lan::do_lan_auth unknown response"},
      {"empty body", {"--short-auth-body", "0"}, 7, "control_manager_lan::do_lan_auth unknown response"},
      {"reply type 1", {"--auth-reply-type", "1"}, 7, "control_manager_lan::do_lan_auth unknown response"},
      {"silent", {"--silent"}, 7, "control_manager_lan::do_lan_auth unknown response"},
      {"refused at once", {"--refuse"}, 7, "control_manager_lan::do_lan_auth unknown response"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Only the silent server waits for the reply time-out; every other row
    // would take the long one if it waited at all.
    const bool silent = r.args[0] == "--silent";
    setenv("VEXA_LAN_REPLY_TIMEOUT_MS", silent ? "1000" : "30000", 1);
    desk_server_peer peer(r.args);
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 2);
    auto start = steady_clock::now();
    EXPECT_EQ(r.result, s.m.connect_to_server(&s.info));
    const int took = elapsed_ms(start);
    if (silent) {
      EXPECT_GE(took, 900);
    }
    EXPECT_LT(took, kHangGuardMs);
    EXPECT_TRUE(log.contains(r.log_line));
    EXPECT_TRUE(log.contains("control_manager_lan::do_lan_auth- return status:" +
                             std::to_string(r.result)));
    EXPECT_TRUE(s.handler.calls().empty());
    // Nothing of the session is opened after a refused authentication.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(peer.events("vport_accept").empty());
    EXPECT_TRUE(peer.events("aport_accept").empty());
    s.m.close(false);
  }
}

TEST(ControlManagerLan, AFullFortyByteBodyIsEnoughAndAStalledReplyWithinTimeIsWaitedFor) {
  fast_settings();
  for (auto args : {std::vector<std::string>{"--short-auth-body", "40"},
                    std::vector<std::string>{"--stall-ms", "300"}}) {
    desk_server_peer peer(args);
    ASSERT_TRUE(peer.ok());
    control_manager_lan m;
    _server_info info = record_for(peer, 2);
    EXPECT_EQ(0, m.connect_to_server(&info)) << args[0];
    m.close(false);
  }
}

size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
  return n;
}

// A port that refuses every connect for the whole budget: one attempt at
// once, then one a retry interval after each failure while at least one
// interval of the budget is left, so a budget of 5.5 intervals gives six
// attempts, five pauses and the failure after about five intervals; one
// "connect failed" line per attempt, never a burst of attempts. A loaded
// machine fits fewer attempts into the budget, never more, and still
// stops only with less than an interval left.
TEST(ControlManagerLan, RefusedVideoPortIsRetriedAnIntervalApartWithinTheBudget) {
  fast_settings();
  const int retry_ms = 200, budget_ms = 1100;
  setenv("VEXA_LAN_CONNECT_RETRY_MS", std::to_string(retry_ms).c_str(), 1);
  setenv("VEXA_LAN_CONNECT_BUDGET_MS", std::to_string(budget_ms).c_str(), 1);
  desk_server_peer peer({"--no-vport"});
  ASSERT_TRUE(peer.ok());
  log_capture log;
  lan_session s(peer, 2);
  auto start = steady_clock::now();
  EXPECT_EQ(7, s.m.connect_to_server(&s.info));
  const int took = elapsed_ms(start);
  const std::string text = log.text();
  const size_t attempts = count_of(text, "control_manager_lan::connect_control connect failed");
  const size_t pauses = count_of(text, "control_manager_lan::connect_control need sleep and retry");
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, static_cast<size_t>(budget_ms / retry_ms + 1));
  EXPECT_EQ(attempts, pauses + 1) << text;
  EXPECT_GE(took, static_cast<int>(pauses) * retry_ms);
  EXPECT_GE(took, budget_ms - retry_ms);
  EXPECT_LT(took, kHangGuardMs);
  // The control connection failed: nothing after it is tried.
  EXPECT_EQ(0u, count_of(text, "connect_video+"));
  EXPECT_TRUE(s.handler.calls().empty());
  EXPECT_TRUE(peer.events("aport_accept").empty());
  s.m.close(false);
}

// Each connection of the session gets its own budget and the same spaced
// attempts on a refusing port. A failed command channel (both of its
// connections, a budget each) does not fail the connect. On the video port
// the first refused attempt takes about a second (see --vport-accept).
TEST(ControlManagerLan, EveryConnectionIsRetriedAnIntervalApart) {
  fast_settings();
  const int retry_ms = 100, budget_ms = 1300;
  setenv("VEXA_LAN_CONNECT_RETRY_MS", std::to_string(retry_ms).c_str(), 1);
  setenv("VEXA_LAN_CONNECT_BUDGET_MS", std::to_string(budget_ms).c_str(), 1);
  struct row {
    const char* what;
    std::vector<std::string> args;
    const char* failed_line;
    const char* retry_line;
    size_t budgets;
    int result;
  } rows[] = {
      {"video", {"--vport-accept", "1"}, "control_manager_lan::connect_video connect failed",
       "control_manager_lan::connect_video need sleep and retry", 1, 7},
      {"command", {"--caps", "0x10", "--vport-accept", "2"},
       "control_manager::connect_cmd_channel connect failed",
       "control_manager::connect_cmd_channel need sleep and retry", 2, 0},
      {"audio", {"--no-aport"}, "control_manager_lan::connect_audio connect failed",
       "control_manager_lan::connect_audio need sleep and retry", 1, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    desk_server_peer peer(r.args);
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    EXPECT_EQ(r.result, s.m.connect_to_server(&s.info));
    const std::string text = log.text();
    const size_t attempts = count_of(text, r.failed_line);
    // A loaded machine may spend a budget on the video port's first attempt.
    EXPECT_GE(attempts, r.budgets);
    EXPECT_LE(attempts, r.budgets * (budget_ms / retry_ms + 1));
    EXPECT_EQ(attempts, count_of(text, r.retry_line) + r.budgets) << text;
    if (r.result == 0) {
      EXPECT_EQ((std::vector<std::string>{"video", "audio 0 16 480 2"}), s.handler.calls());
    } else {
      EXPECT_TRUE(s.handler.calls().empty());
    }
    s.m.close(false);
  }
}

TEST(ControlManagerLan, ControlMessagesDoubleClickAndTypeNineTwin) {
  fast_settings();
  struct row {
    int server_type;
    int kind;
    uint32_t type;
    std::vector<std::string> expected;
    uint32_t type_after;
  } rows[] = {
      {3, 1, 4, {"control type=0x5 wparam=0x10 lparam=0x20", "control type=0x5 wparam=0x10 lparam=0x20"}, 5},
      {5, 1, 4, {"control type=0x5 wparam=0x10 lparam=0x20"}, 5},
      {3, 1, 2, {"control type=0x2 wparam=0x10 lparam=0x20"}, 2},
      {3, 3, 7, {"control type=0x7 wparam=0x10 lparam=0x20", "control type=0x9 wparam=0x10 lparam=0x20"}, 9},
      {3, 2, 7, {}, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.type));
    desk_server_peer peer({"--server-type", std::to_string(r.server_type)});
    ASSERT_TRUE(peer.ok());
    control_manager_lan m;
    _server_info info = record_for(peer, 2);
    ASSERT_EQ(0, m.connect_to_server(&info));
    control_msg msg = {r.type, 0x10, 0x20};
    m.send_control_msg(r.kind, &msg, 12);
    EXPECT_EQ(r.type_after, msg.type);
    // A marker message after them shows that everything before has arrived.
    control_msg marker = {0x77, 0, 0};
    m.send_control_msg(1, &marker, 12);
    ASSERT_FALSE(peer.wait_for("control type=0x77", kHangGuardMs).empty());
    std::vector<std::string> got = peer.events("control ");
    got.pop_back();
    EXPECT_EQ(r.expected, got);
    m.close(false);
  }
}

TEST(ControlManagerLan, CommandChannelMessagesBothWays) {
  fast_settings();
  desk_server_peer peer({"--caps", "0x10", "--cmd-ping-ms", "20", "--cmd-ping-stamp", "5000"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 1);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  EXPECT_EQ((std::vector<std::string>{"video", "cmd", "audio 0 16 480 2"}), s.handler.calls());
  // What the controller sends at the command-channel init.
  s.m.send_cmd_frame_rate(25, 25);
  s.m.send_cmd_switch(true);
  EXPECT_FALSE(peer.wait_for("cmd sub=3 w4=0", kHangGuardMs).empty());
  EXPECT_EQ(1u, peer.events("cmd sub=2 w4=25 w8=25").size());
  // The server's pings arrive whole.
  uint8_t msg[kCmdMsgSize];
  ASSERT_EQ(kCmdMsgSize, s.m.read_cmd_data(msg, sizeof(msg)));
  EXPECT_TRUE(cmd_msg_is_ping(msg));
  EXPECT_EQ(5000u, cmd_ping_stamp(msg));
  EXPECT_EQ(0, s.m.read_cmd_data(nullptr, 64));
  s.m.close(false);
}

// ---- the session thread ------------------------------------------------

struct session_case {
  const char* what;
  std::vector<std::string> args;
  int select_ms;  // the session thread's select time-out
  bool lost;      // ends by itself with on_disconnect
  int min_ms;     // not before then
  const char* log_line;
};

TEST(ControlManagerLanThreaded, SessionThreadEndsALostSessionOnly) {
  fast_settings();
  const session_case cases[] = {
      {"silent peer: three select time-outs", {}, 300, true, 850,
       "control_manager_lan::run connection lost"},
      {"peer closes mid-session", {"--close-after-ms", "200"}, kHangGuardMs, true, 150,
       "control_manager_lan::!!run read failed, force quit!!"},
      // A byte ten times per select time-out: the session would end only if
      // the server stalled for three time-outs in a row.
      {"control byte in time keeps it", {"--control-byte-ms", "100"}, 1000, false, 0, nullptr},
      {"command channel: no select time-out", {"--caps", "0x10"}, 300, false, 0, nullptr},
  };
  for (const session_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_select_timeout_ms(c.select_ms);
    desk_server_peer peer(c.args);
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    // Before the connect: the peer's close counts from its audio connection.
    auto start = steady_clock::now();
    ASSERT_EQ(0, s.m.connect_to_server(&s.info));
    ASSERT_TRUE(s.m.start());
    if (c.lost) {
      ASSERT_TRUE(s.handler.wait_disconnect(kHangGuardMs));
      EXPECT_GE(elapsed_ms(start), c.min_ms);
      EXPECT_TRUE(log.contains(c.log_line));
    } else {
      // Longer than the three time-outs that would end it.
      EXPECT_FALSE(s.handler.wait_disconnect(4 * c.select_ms));
    }
    // A stop by the viewer never raises the lost callback.
    s.m.close(false);
    EXPECT_EQ(c.lost ? 1 : 0, s.handler.disconnects());
    EXPECT_TRUE(log.contains("control_manager_lan::run-"));
    EXPECT_TRUE(peer.wait_for("closed role=control", kHangGuardMs) != "");
  }
}

TEST(ControlManagerLanThreaded, ASessionLostOnItsOwnDoesNotBlockTheNextOne) {
  fast_settings();
  set_select_timeout_ms(300);
  desk_server_peer peer({});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 1);
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    ASSERT_EQ(0, s.m.connect_to_server(&s.info));
    ASSERT_TRUE(s.m.start());
    ASSERT_TRUE(s.handler.wait_disconnect(kHangGuardMs));
    // The silent peer ends each session after three select time-outs.
    auto deadline = steady_clock::now() + milliseconds(kHangGuardMs);
    while (s.handler.disconnects() < session && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(session, s.handler.disconnects());
  }
  s.m.close(false);
}

TEST(ControlManagerLanThreaded, CloseWakesEveryBlockedReader) {
  fast_settings();
  desk_server_peer peer({"--caps", "0x90", "--audio-rate", "48000"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 2);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  ASSERT_TRUE(s.m.start());
  // Nothing arrives: every reader blocks in its socket until the close. A
  // reader that came only after the close would find its connection gone
  // (0, not -1), so the close waits until all four are blocked.
  std::atomic<int> video0{1}, video1{1}, audio{1}, cmd{1};
  blocked_threads blocked;
  std::vector<std::thread> readers;
  auto reader = [&](std::atomic<int>* result, std::function<int(char*, int)> read) {
    readers.emplace_back([&blocked, result, read] {
      char b[64];
      blocked.enter();
      *result = read(b, sizeof(b));
    });
  };
  reader(&video0, [&](char* b, int n) { return s.m.read_video_data(0, b, n); });
  reader(&video1, [&](char* b, int n) { return s.m.read_video_data(1, b, n); });
  reader(&audio, [&](char* b, int n) { return s.m.read_audio_data(b, n); });
  reader(&cmd, [&](char* b, int n) { return s.m.read_cmd_data(b, n); });
  ASSERT_TRUE(blocked.wait_all_blocked(4, kHangGuardMs));
  auto start = steady_clock::now();
  s.m.close(false);
  for (std::thread& t : readers) t.join();
  // Woken by the close: the session could not have ended on its own yet.
  EXPECT_LT(elapsed_ms(start), kHangGuardMs);
  EXPECT_EQ(-1, video0.load());
  EXPECT_EQ(-1, video1.load());
  EXPECT_EQ(-1, audio.load());
  EXPECT_LT(cmd.load(), 1);
  EXPECT_EQ(0, s.handler.disconnects());
}

TEST(ControlManagerLanThreaded, AbortWithNotifyEndsTheSessionOnce) {
  fast_settings();
  desk_server_peer peer({"--control-byte-ms", "50"});
  ASSERT_TRUE(peer.ok());
  log_capture log;
  lan_session s(peer, 1);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  ASSERT_TRUE(s.m.start());
  std::this_thread::sleep_for(milliseconds(100));
  std::thread other([&] { s.m.abort(true); });
  other.join();
  ASSERT_TRUE(s.handler.wait_disconnect(kHangGuardMs));
  EXPECT_TRUE(log.contains("control_manager_lan::run got signal 1, force quit"));
  s.m.close(false);
  EXPECT_EQ(1, s.handler.disconnects());
}

// Waits until the log holds the line; false when the time ran out.
bool wait_logged(const log_capture& log, const std::string& line, int timeout_ms) {
  auto deadline = steady_clock::now() + milliseconds(timeout_ms);
  while (!log.contains(line)) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// An abort from another thread while the control connection waits between
// two attempts ends the pause at once and the connect fails without another
// attempt: the UI's stop, cancel and quit (abort_connect), and any word on
// the session pipe. The pause is long and the budget longer, so only the
// abort can end the connect within them.
TEST(ControlManagerLanThreaded, AnAbortEndsTheRetriesAtOnce) {
  fast_settings();
  const int retry_ms = 5000;
  setenv("VEXA_LAN_CONNECT_RETRY_MS", std::to_string(retry_ms).c_str(), 1);
  setenv("VEXA_LAN_CONNECT_BUDGET_MS", "60000", 1);
  struct row {
    const char* what;
    std::function<void(control_manager_lan&)> abort;
  } rows[] = {
      {"abort_connect", [](control_manager_lan& m) { m.abort_connect(); }},
      {"quiet word", [](control_manager_lan& m) { m.abort(false); }},
      {"word with notify", [](control_manager_lan& m) { m.abort(true); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    desk_server_peer peer({"--no-vport"});
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    steady_clock::time_point aborted_at;
    bool pausing = false;
    std::thread other([&] {
      pausing = wait_logged(log, "connect_control need sleep and retry", kHangGuardMs);
      aborted_at = steady_clock::now();
      r.abort(s.m);
    });
    EXPECT_EQ(7, s.m.connect_to_server(&s.info));
    other.join();
    EXPECT_TRUE(pausing);
    EXPECT_LT(elapsed_ms(aborted_at), retry_ms / 2);
    EXPECT_EQ(1u, count_of(log.text(), "connect_control connect failed"));
    EXPECT_TRUE(log.contains("control_manager_lan::connect_with_budget aborted"));
    s.m.close(false);
    EXPECT_TRUE(s.handler.calls().empty());
  }
}

// The UI's stop can come before the main thread has begun the connect it
// stops: that connect fails without an attempt; the next "start" allows
// connects again.
TEST(ControlManagerLan, AnAbortBeforeTheConnectHoldsUntilAllowed) {
  fast_settings();
  desk_server_peer peer({});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 1);
  s.m.abort_connect();
  EXPECT_EQ(7, s.m.connect_to_server(&s.info));
  EXPECT_TRUE(peer.events("auth ").empty());
  s.m.allow_connect();
  EXPECT_EQ(0, s.m.connect_to_server(&s.info));
  s.m.close(false);
}

// The command-channel receiver starts inside the connect, before the
// controller starts the session thread: what it writes on the session pipe
// in between must still reach the thread. The command channel switches the
// select time-out off, so only a word ends these sessions.
TEST(ControlManagerLanThreaded, AWordWrittenBeforeTheThreadStartsIsNotLost) {
  fast_settings();
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::function<void(control_manager_lan&)> before_start;
    const char* log_line;  // what the thread logs for the word; null: no word
    int disconnects;
  } rows[] = {
      {"command read fails", {"--caps", "0x10", "--cmd-short"},
       [](control_manager_lan& m) {
         std::thread receiver([&] {
           uint8_t msg[kCmdMsgSize];
           EXPECT_LT(m.read_cmd_data(msg, sizeof(msg)), 1);
         });
         receiver.join();
       },
       "control_manager_lan::run got signal 1, force quit", 1},
      {"quiet abort", {"--caps", "0x10"}, [](control_manager_lan& m) { m.abort(false); },
       "control_manager_lan::run got signal 0, force quit and donot notify", 0},
      {"no word", {"--caps", "0x10"}, [](control_manager_lan&) {}, nullptr, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    desk_server_peer peer(r.args);
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    ASSERT_EQ(0, s.m.connect_to_server(&s.info));
    r.before_start(s.m);
    ASSERT_TRUE(s.m.start());
    if (r.log_line) {
      EXPECT_TRUE(wait_logged(log, "control_manager_lan::run-", kHangGuardMs));
      EXPECT_TRUE(log.contains(r.log_line));
    } else {
      EXPECT_FALSE(s.handler.wait_disconnect(500));
    }
    s.m.close(false);
    std::vector<std::string> expected = {"video", "cmd", "audio 0 16 480 2"};
    if (r.disconnects) expected.push_back("disconnect");
    EXPECT_EQ(expected, s.handler.calls());
  }
}

// A word meant for a session that never got its thread does not end the
// next session.
TEST(ControlManagerLanThreaded, AWordForAnUnstartedSessionDoesNotReachTheNext) {
  fast_settings();
  desk_server_peer peer({"--caps", "0x10"});
  ASSERT_TRUE(peer.ok());
  log_capture log;
  lan_session s(peer, 1);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  s.m.abort(true);
  s.m.close(false);  // the controller gives up on it before its thread runs
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  ASSERT_TRUE(s.m.start());
  s.m.abort(false);
  EXPECT_TRUE(wait_logged(log, "control_manager_lan::run-", kHangGuardMs));
  EXPECT_FALSE(log.contains("got signal 1"));
  EXPECT_TRUE(log.contains("got signal 0"));
  s.m.close(false);
  EXPECT_EQ(0, s.handler.disconnects());
}

TEST(ControlManagerLanThreaded, VideoReaderSurvivesEmptyOversizedAndBrokenPackets) {
  fast_settings();
  const std::vector<std::string> packets = sample_packets(6);
  packet_file video(packets);
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::vector<int> results;  // what each read returns, in order
    const char* log_line;
    bool lost;  // the session then ends as lost
  } rows[] = {
      {"zero-size packet", {"--zero-packet-at", "2"}, {100, 0, 174, 211, 248, 285}, nullptr, false},
      {"oversized packet", {"--oversize-packet-at", "3", "--oversize-bytes", "70000"},
       {100, 137, 0, 211, 248, 285}, "control_manager_lan::read_video_data video buffer recv overflow",
       false},
      {"garbage after two", {"--garbage-video-after", "2"}, {100, 137, -1, 0},
       "video buffer recv overflow", true},
      {"truncated after three", {"--truncate-video-after", "3"}, {100, 137, 174, -1, 0},
       "control_manager_lan::read_video_data video socket not ready", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = {"--video-packets", video.path(), "--video-interval-ms", "1"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // Only a lost stream may end the session, however slowly the reads go.
    set_select_timeout_ms(r.lost ? 300 : kHangGuardMs);
    desk_server_peer peer(args);
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    ASSERT_EQ(0, s.m.connect_to_server(&s.info));
    ASSERT_TRUE(s.m.start());
    // The decoder's thread reads and acknowledges.
    std::vector<int> got;
    std::thread decoder([&] {
      std::vector<char> buffer(1000);
      for (size_t i = 0; i < r.results.size(); ++i) {
        int n = s.m.read_video_data(0, buffer.data(), static_cast<int>(buffer.size()));
        got.push_back(n);
        if (n > 0) s.m.send_video_ack();
      }
    });
    decoder.join();
    EXPECT_EQ(r.results, got);
    if (r.log_line) {
      EXPECT_TRUE(log.contains(r.log_line));
    }
    // With the video stream gone and the control connection silent, the
    // session thread's time-outs end the session.
    if (r.lost) {
      EXPECT_TRUE(s.handler.wait_disconnect(kHangGuardMs));
    } else {
      EXPECT_EQ(0, s.handler.disconnects());
    }
    s.m.close(false);
  }
}

TEST(ControlManagerLanThreaded, AudioReaderGetsFormatAndPackets) {
  fast_settings();
  const std::vector<std::string> packets = sample_packets(3);
  packet_file audio(packets);
  desk_server_peer peer({"--audio-rate", "44100", "--audio-bits", "16", "--audio-frame", "256",
                         "--audio-packets", audio.path(), "--audio-interval-ms", "1",
                         "--close-after-ms", "1500"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 1);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  EXPECT_EQ("audio 44100 16 256 2", s.handler.calls().back());
  std::vector<std::string> got;
  int last = 0;
  std::thread player([&] {
    std::vector<char> buffer(150);  // the third packet (174 bytes) does not fit
    for (int i = 0; i < 4; ++i) {
      last = s.m.read_audio_data(buffer.data(), static_cast<int>(buffer.size()));
      got.push_back(std::string(buffer.data(), last > 0 ? last : 0));
    }
  });
  player.join();
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(packets[0], got[0]);
  EXPECT_EQ(packets[1], got[1]);
  EXPECT_EQ("", got[2]);   // too big: read and dropped
  EXPECT_EQ(-1, last);     // then the server drops the session
  s.m.close(false);
}

TEST(ControlManagerLanThreaded, ReadersFeedTheStatistics) {
  fast_settings();
  const std::vector<std::string> packets = sample_packets(4);
  packet_file video(packets);
  desk_server_peer peer({"--caps", "0x92", "--video-packets", video.path(), "--video-interval-ms",
                         "1", "--ping-frame-every", "2"});
  ASSERT_TRUE(peer.ok());
  lan_session s(peer, 2);
  benchmark_collector stats;
  s.m.set_benchmark(&stats);
  ASSERT_EQ(0, s.m.connect_to_server(&s.info));
  uint32_t bytes = 0;
  std::thread decoder([&] {
    std::vector<char> buffer(1000);
    for (int i = 0; i < 4; ++i) {
      const uint32_t before = benchmark_collector::now_ms();
      int n = s.m.read_video_data(0, buffer.data(), static_cast<int>(buffer.size()));
      const uint32_t after = benchmark_collector::now_ms();
      EXPECT_EQ(static_cast<int>(packets[i].size()), n);
      if (n <= 0) break;
      bytes += static_cast<uint32_t>(n);
      // Every second packet carries the ping mark in bit 0 of its stamp.
      EXPECT_EQ(i % 2 == 1 ? 1 : 0, stats.m_ping_frame.load()) << i;
      EXPECT_EQ(stats.m_frame_ms.load() & 1u, stats.m_ping_frame.load()) << i;
      // Stamped on arrival, during this read.
      EXPECT_LE(stats.m_frame_arrival_ms.load() - before, after - before) << i;
    }
    int n = s.m.read_video_data(1, buffer.data(), static_cast<int>(buffer.size()));
    bytes += static_cast<uint32_t>(n > 0 ? n : 0);
  });
  decoder.join();
  EXPECT_EQ(bytes, stats.m_bps.cur.load());
  s.m.close(false);
}

TEST(ControlManagerLanThreaded, AudioTooLateForThePictureIsDropped) {
  fast_settings();
  packet_file audio(sample_packets(1));
  struct row {
    uint8_t av_sync;
    uint32_t video_ms;
    bool dropped;
  } rows[] = {{1, 1201, true}, {1, 1200, false}, {0, 1201, false}, {1, 0, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.video_ms);
    desk_server_peer peer({"--audio-rate", "48000", "--audio-packets", audio.path(),
                           "--audio-interval-ms", "1", "--audio-stamp", "1000"});
    ASSERT_TRUE(peer.ok());
    log_capture log;
    lan_session s(peer, 1);
    benchmark_collector stats;
    s.m.set_benchmark(&stats);
    ASSERT_EQ(0, s.m.connect_to_server(&s.info));
    stats.m_av_sync = r.av_sync;
    stats.m_video_ms = r.video_ms;
    int n = -2;
    std::thread player([&] {
      char buffer[200];
      n = s.m.read_audio_data(buffer, sizeof(buffer));
    });
    player.join();
    EXPECT_EQ(r.dropped ? 0 : 100, n);
    EXPECT_EQ(r.dropped, log.contains("control_manager::read_audio_data drop audio package, "
                                      "audio_ms:1000 video_ms:1201"));
    s.m.close(false);
  }
}

}  // namespace
