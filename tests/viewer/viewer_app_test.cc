// The program end to end: a scripted UI drives build/bin/vexa_viewer through
// its bridge (JSON lines on its standard streams) against desk_server_sim on
// 127.0.0.1, under Xvfb when it is installed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/child_process.h"
#include "tests/viewer/hang_guard.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

// An X server for the viewer's window, when Xvfb is installed, on a display
// number picked at random so parallel tests do not meet.
class xvfb {
 public:
  ~xvfb() { stop(); }
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    srand(static_cast<unsigned>(getpid() ^ time(nullptr)));
    for (int attempt = 0; attempt < 10; ++attempt) {
      int display = 200 + rand() % 800;
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
      std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
      if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      m_display = ":" + std::to_string(display);
      if (!m_server.spawn({"/usr/bin/Xvfb", m_display, "-noreset", "-screen", "0", "1024x768x24",
                           "-nolisten", "tcp"},
                          {}))
        return false;
      // Up when its socket exists and it is still running a moment later
      // (an Xvfb that lost the display to another exits).
      for (int i = 0; i < 200 && m_server.wait_exit(0) == -1000; ++i) {
        if (accepts(socket)) {
          usleep(200000);
          if (m_server.wait_exit(0) == -1000) return true;
          break;
        }
        usleep(50000);
      }
      m_server.kill_now();
    }
    return false;
  }
  void stop() { m_server.kill_now(); }
  const std::string& display() const { return m_display; }

  // The server listens on its socket.
  static bool accepts(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
  }

 private:
  child m_server;
  std::string m_display;
};

const char* kPassword = "open sesame";

class ViewerApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = new xvfb();
    if (!s_xvfb->start()) {
      delete s_xvfb;
      s_xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  void start_sim(std::vector<std::string> extra) {
    m_port = start_desk_server(&m_sim, kPassword, extra);
    ASSERT_NE(0, m_port) << "desk_server_sim did not start";
  }

  void start_viewer(std::vector<std::string> env = {}) {
    m_log = testing::TempDir() + "vexa_viewer_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    unlink(m_log.c_str());
    env.push_back("VEXA_LOG=" + m_log);
    // Mesa and X11 keep allocations until exit and symbolising them all takes
    // the leak checker minutes; the program's own classes are leak-checked in
    // their unit tests.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    if (s_xvfb != nullptr) {
      env.push_back("DISPLAY=" + s_xvfb->display());
      env.push_back("SDL_VIDEODRIVER=x11");
    }
    ASSERT_TRUE(m_viewer.spawn({bin("vexa_viewer")}, env));
  }

  // "start" for the simulator with the given digest and extra parameters.
  void send_start(const std::string& digest, const std::string& orientation = "1",
                  const std::string& extra = "") {
    m_viewer.send("{\"call\": \"start\", \"params\": [\"127.0.0.1\", \"" + digest +
                  "\", \"" + std::to_string(m_port) + "\", \"0\", \"0\", \"1\", \"" +
                  orientation + "\", \"\", \"0\", \"0\"" + extra + "]}");
  }

  void send(const std::string& call, const std::string& params = "") {
    m_viewer.send("{\"call\": \"" + call + "\", \"params\": [" + params + "]}");
  }

  void expect_clean_quit() {
    send("quit");
    ASSERT_TRUE(m_viewer.wait_for("\"cancel_cb\"", 10000));
    EXPECT_EQ(0, m_viewer.wait_exit(10000));
  }

  static xvfb* s_xvfb;
  child m_sim;
  child m_viewer;
  int m_port = 0;
  std::string m_log;
};

xvfb* ViewerApp::s_xvfb = nullptr;

// How many times the file holds text.
size_t count_in_file(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string body = all.str();
  size_t n = 0;
  for (size_t at = 0; (at = body.find(text, at)) != std::string::npos; ++at) ++n;
  return n;
}

// Waits until the file holds text at least `count` times.
bool wait_in_file(const std::string& path, const std::string& text, size_t count = 1) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
  while (count_in_file(path, text) < count) {
    if (clock_type::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

long long ms_since(clock_type::time_point begin) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - begin).count();
}

// The pause between connect attempts: long, so that only an abort can end
// it within the bounds below; the budget far longer still.
const std::vector<std::string> kSlowRetries = {"VEXA_LAN_CONNECT_RETRY_MS=5000",
                                               "VEXA_LAN_CONNECT_BUDGET_MS=60000"};

const std::string kAckFailed =
    "{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_ACK_FAILED\", \"\", \"\"]}";
const std::string kCancelCb = "{\"callback\": \"cancel_cb\", \"params\": []}";

const std::string kAccept = "{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_AUTH_ACCEPT\"";
const std::string kStartStream = "{\"callback\": \"start_stream\", \"params\": []}";

TEST_F(ViewerApp, StartStopStartAndQuit) {
  start_sim({"--server-type", "3", "--version1", "0x00020000", "--version2", "0x8"});
  start_viewer();
  send_start(digest_hex(kPassword));
  std::string line;
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ(kAccept + ", \"3\", \"33554440\"]}", line);
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ(kStartStream, line);
  send("stop");
  ASSERT_TRUE(m_sim.wait_for("closed role=control", kHangGuardMs));
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ(kAccept + ", \"3\", \"33554440\"]}", line);
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ(kStartStream, line);
  expect_clean_quit();
}

TEST_F(ViewerApp, WrongPasswordIsRejectedAndABadDigestIsRefused) {
  start_sim({});
  start_viewer();
  send_start(digest_hex("not the password"));
  std::string line;
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ("{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_AUTH_REJECT\", \"\", "
            "\"\"]}",
            line);
  // A digest that is too short or not hexadecimal never reaches the server.
  send_start(digest_hex(kPassword).substr(2));
  send_start(digest_hex(kPassword).substr(1) + "x");
  EXPECT_TRUE(m_viewer.drain(500).empty());
  expect_clean_quit();
}

TEST_F(ViewerApp, APeerThatClosesMidSessionIsADrop) {
  start_sim({"--close-after-ms", "300"});
  start_viewer();
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.wait_for(kAccept, 20000));
  std::string line;
  ASSERT_TRUE(m_viewer.wait_for("CONNECT_DROP", 10000, &line));
  EXPECT_EQ("{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_DROP\", \"\", \"\"]}",
            line);
  // A new start after the drop works without a stop in between.
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.wait_for(kAccept, 20000));
  expect_clean_quit();
}

// The server holds its answer until the cancel has reached the viewer:
// while it is stopped the kernel still takes the connection and the
// request, and the answer (an acceptance) goes out once it runs again. The
// viewer's reply wait is far beyond the guard.
TEST_F(ViewerApp, CancelDuringASlowAuthenticationReportsOnlyTheCancel) {
  start_sim({});
  start_viewer({"VEXA_LAN_REPLY_TIMEOUT_MS=600000"});
  ASSERT_EQ(0, kill(m_sim.pid(), SIGSTOP));
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(wait_in_file(m_log, "control_manager_lan::do_lan_auth+"));
  send("cancel");
  // The cancel is taken and has aborted the connects of both session
  // managers (each logs its abort).
  const bool aborted = wait_in_file(m_log, "control_manager::abort_connect", 2);
  ASSERT_EQ(0, kill(m_sim.pid(), SIGCONT));
  ASSERT_TRUE(aborted);
  ASSERT_TRUE(m_sim.wait_for("auth request=", kHangGuardMs));
  std::string line;
  ASSERT_TRUE(m_viewer.next_line(&line, 20000));
  EXPECT_EQ("{\"callback\": \"cancel_cb\", \"params\": []}", line);
  EXPECT_TRUE(m_viewer.drain(1000).empty());
  // After the cancel the next start connects normally.
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.wait_for(kAccept, 20000));
  expect_clean_quit();
}

TEST_F(ViewerApp, CancelAfterAFailedAttemptIsConfirmed) {
  start_sim({"--status", "2"});
  start_viewer();
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.wait_for("CONNECT_AUTH_BUSY", 20000));
  send("cancel");
  std::string line;
  ASSERT_TRUE(m_viewer.next_line(&line, kHangGuardMs));
  EXPECT_EQ("{\"callback\": \"cancel_cb\", \"params\": []}", line);
  expect_clean_quit();
}

TEST_F(ViewerApp, UpgradeNoticeHoldsBackTheStreamUntilTheUiAnswers) {
  struct row {
    const char* version2;
    const char* extra;  // the eleventh parameter
    bool notice;
    const char* version;
  } rows[] = {
      {"0x4", "", true, "33554436"},
      {"0x6", ", \"1\"", true, "33554438"},
      {"0x6", ", \"0\"", false, "33554438"},
      {"0x5", "", false, "33554437"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.version2) + r.extra);
    start_sim({"--version1", "0x00020000", "--version2", r.version2});
    start_viewer();
    send_start(digest_hex(kPassword), "1", r.extra);
    std::string line;
    if (r.notice) {
      ASSERT_TRUE(m_viewer.next_line(&line, 20000));
      EXPECT_EQ("{\"callback\": \"connect_ret_cb\", \"params\": "
                "[\"CONNECT_AUTH_SERVER_NEED_UPGRADE\", \"\", \"\"]}",
                line);
    }
    ASSERT_TRUE(m_viewer.next_line(&line, 20000));
    EXPECT_EQ(kAccept + ", \"1\", \"" + r.version + "\"]}", line);
    if (r.notice) {
      EXPECT_TRUE(m_viewer.drain(1500).empty());
      send("ignore_server_ver_continue");
    }
    ASSERT_TRUE(m_viewer.next_line(&line, 20000));
    EXPECT_EQ(kStartStream, line);
    expect_clean_quit();
    m_viewer.kill_now();
    m_sim.kill_now();
  }
}

// The exact control messages desk_server_sim records for UI input, and the
// local view changes that send nothing.
TEST_F(ViewerApp, InputBecomesTheExpectedControlMessages) {
  start_sim({"--server-type", "1", "--resolution", "1024x768"});
  start_viewer();
  // Landscape: the 1024 x 768 picture fills the 1024 x 768 surface at scale 1.
  send_start(digest_hex(kPassword), "1");
  ASSERT_TRUE(m_viewer.wait_for(kStartStream, 20000));
  struct row {
    std::string params;  // x, y, kind[, scale]
    std::vector<std::string> messages;
  } rows[] = {
      {"100, 200, 0", {"type=0x6 wparam=0x0 lparam=0xc80064"}},
      {"100, 200, 1", {"type=0x5 wparam=0x0 lparam=0xc80064"}},
      {"100, 200, 2", {"type=0xa wparam=0x0 lparam=0xc80064"}},
      {"100, 200, 3", {"type=0x8 wparam=0x0 lparam=0xc80064", "type=0x9 wparam=0x0 lparam=0xc80064"}},
      // double click: twice as type 5 for a server type other than 5
      {"100, 200, 21", {"type=0x5 wparam=0x0 lparam=0xc80064", "type=0x5 wparam=0x0 lparam=0xc80064"}},
      // shift, 'A' down and up, shift up; then 'a' alone
      {"59, 0, 6", {"type=0x1 wparam=0xa0 lparam=0x2a"}},
      {"29, 0, 6", {"type=0x1 wparam=0x41 lparam=0x1e"}},
      {"29, 1, 6", {"type=0x2 wparam=0x41 lparam=0xc000001e"}},
      {"59, 1, 6", {"type=0x2 wparam=0xa0 lparam=0xc000002a"}},
      {"29, 0, 6", {"type=0x1 wparam=0x41 lparam=0x1e"}},
      {"19, 0, 6", {"type=0x1 wparam=0x26 lparam=0x148"}},
      {"17, 0, 6", {"type=0x1 wparam=0x0 lparam=0x0"}},
      {"500, 0, 6", {}},  // outside the key table: ignored
      {"120, 0, 7", {"type=0x40 wparam=0x0 lparam=0x78"}},  // scroll
      {"0, 0, 8", {"type=0x42 wparam=0x0 lparam=0x1"}},
      {"3, 4, 11", {"type=0xb wparam=0x40003 lparam=0x0"}},
      {"0, 0, 12", {}},   // switch screen rides on the next acknowledgement
      {"1, 300, 19", {}},  // keyboard shift is local
      {"0, 0, 19", {}},
      {"0, 0, 9", {}},
      // portrait: 768 x 1024 surface, scale 0.75, the picture at the top
      {"0, 0, 20", {}},
      {"300, 150, 0", {"type=0x6 wparam=0x0 lparam=0xc80190"}},
      // zoom and pan move only the local view; the next tap maps through it
      {"0, 0, 5, 3.0", {}},
      {"-30, 0, 4", {}},
      {"300, 150, 0", {"type=0x6 wparam=0x0 lparam=0xb50175"}},
      // back to landscape at scale 1
      {"1, 0, 20", {}},
      {"100, 200, 0", {"type=0x6 wparam=0x0 lparam=0xc80064"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.params);
    send("event_loop", r.params);
    for (const std::string& expected : r.messages) {
      std::string line;
      ASSERT_TRUE(m_sim.wait_for("control ", kHangGuardMs, &line));
      EXPECT_EQ("control " + expected, line);
    }
  }
  // Nothing else went out.
  for (const std::string& line : m_sim.drain(300))
    EXPECT_EQ(std::string::npos, line.find("control ")) << line;
  expect_clean_quit();
}

// The session thread's select time-out and the system monitor's period are
// far beyond the guard: a quit that waited either out instead of ending it
// would not come within the guard.
TEST_F(ViewerApp, EndOfInputQuitsWithASession) {
  start_sim({});
  start_viewer({"VEXA_LAN_SELECT_TIMEOUT_MS=600000", "VEXA_SYSTEM_MONITOR_PERIOD=600"});
  send_start(digest_hex(kPassword));
  ASSERT_TRUE(m_viewer.wait_for(kStartStream, 20000));
  auto begin = clock_type::now();
  m_viewer.close_input();
  ASSERT_TRUE(m_viewer.wait_for("\"cancel_cb\"", kHangGuardMs));
  EXPECT_EQ(0, m_viewer.wait_exit(kHangGuardMs));
  EXPECT_LT(ms_since(begin), kHangGuardMs);
}

// "quit" while a connection of the session waits between two attempts: the
// pause ends at once, the connect fails with its usual callback, and the
// program exits within a second with every connection closed.
TEST_F(ViewerApp, QuitDuringTheRetriesOfEachConnectionExitsWithinASecond) {
  struct row {
    const char* what;
    std::vector<std::string> sim;
    const char* retry_line;
    std::vector<std::string> opened;  // the connections the server accepted
  } rows[] = {
      {"control", {"--no-vport"}, "connect_control need sleep and retry", {}},
      {"video", {"--vport-accept", "1"}, "connect_video need sleep and retry", {"control"}},
      {"command", {"--caps", "0x10", "--vport-accept", "2"},
       "connect_cmd_channel need sleep and retry", {"control", "video0"}},
      {"audio", {"--no-aport"}, "connect_audio need sleep and retry", {"control", "video0"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_sim(r.sim);
    start_viewer(kSlowRetries);
    send_start(digest_hex(kPassword));
    ASSERT_TRUE(wait_in_file(m_log, r.retry_line));
    auto begin = clock_type::now();
    send("quit");
    EXPECT_EQ(0, m_viewer.wait_exit(kHangGuardMs));
    EXPECT_LT(ms_since(begin), 1000);
    // The server sees each of its connections closed, in any order.
    std::vector<std::string> closed;
    std::string line;
    while (closed.size() < r.opened.size() && m_sim.wait_for("closed role=", kHangGuardMs, &line))
      closed.push_back(line.substr(line.find("role=") + 5));
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(r.opened, closed);
    // Everything it wrote, up to the end of its output.
    EXPECT_EQ((std::vector<std::string>{kAckFailed, kCancelCb}), m_viewer.drain(kHangGuardMs));
    m_viewer.kill_now();
    m_sim.kill_now();
  }
}

// "stop" and "cancel" end the retries as quickly, each with its own answer:
// the failed connect for a stop, only the cancel's confirmation for a
// cancel. The next "start" connects again.
TEST_F(ViewerApp, StopAndCancelEndTheRetriesWithTheirOwnCallbacks) {
  struct row {
    const char* call;
    std::string answer;
  } rows[] = {{"stop", kAckFailed}, {"cancel", kCancelCb}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.call);
    start_sim({"--no-vport"});
    start_viewer(kSlowRetries);
    send_start(digest_hex(kPassword));
    ASSERT_TRUE(wait_in_file(m_log, "connect_control need sleep and retry"));
    auto begin = clock_type::now();
    send(r.call);
    std::string line;
    ASSERT_TRUE(m_viewer.next_line(&line, kHangGuardMs));
    EXPECT_LT(ms_since(begin), 1000);
    EXPECT_EQ(r.answer, line);
    // The abort does not outlive its connect: the next one tries again, and
    // nothing but that connect's own answers follows.
    send_start(digest_hex(kPassword));
    EXPECT_TRUE(wait_in_file(m_log, "connect_control need sleep and retry", 2));
    send("quit");
    EXPECT_EQ(0, m_viewer.wait_exit(kHangGuardMs));
    EXPECT_EQ((std::vector<std::string>{kAckFailed, kCancelCb}), m_viewer.drain(kHangGuardMs));
    m_viewer.kill_now();
    m_sim.kill_now();
  }
}

}  // namespace
