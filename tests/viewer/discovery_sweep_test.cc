// The discovery sweep against test desktop servers: the /24 scan of the
// loopback network, the broadcast between two network namespaces made by the
// test, and the stop word.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/thread_count.h"
#include "tests/viewer/desk_server_peer.h"
#include "tests/viewer/fake_control_manager.h"
#include "tests/viewer/log_capture.h"
#include "viewer/control_manager.h"
#include "viewer/lan_protocol.h"

namespace {

using namespace lan_protocol;
using clock_type = std::chrono::steady_clock;

const char kUidA[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
const char kUidB[] = "ffeeddccbbaa99887766554433221100";

// Points the sweep at a probe port and keeps its broadcast off every real
// network: an interface that does not exist sends nothing.
void sweep_settings(int port, const char* interface, int listen_port, int listen_ms) {
  setenv("VEXA_DISCOVERY_PORT", std::to_string(port).c_str(), 1);
  setenv("VEXA_DISCOVERY_INTERFACE", interface, 1);
  setenv("VEXA_DISCOVERY_LISTEN_PORT", std::to_string(listen_port).c_str(), 1);
  setenv("VEXA_DISCOVERY_LISTEN_TIMEOUT_MS", std::to_string(listen_ms).c_str(), 1);
}

const char kNoInterface[] = "vexa-none0";

uint32_t ipv4(const char* dotted) { return inet_addr(dotted); }

// Everything the sweep found, up to the null that ends it.
std::vector<std::unique_ptr<_server_info>> drain(control_manager& m) {
  std::vector<std::unique_ptr<_server_info>> out;
  while (_server_info* record = m.pop_found_server()) out.emplace_back(record);
  return out;
}

// Entries of a /proc/self folder: open descriptors.
int count_entries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int n = 0;
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

int thread_count() { return test_support::ProcessThreadCount(); }

// True once the process has at most n threads (see ThreadsBackTo).
bool threads_back_to(int n) { return test_support::ThreadsBackTo(n, kHangGuardMs); }

// Listens on addr:port and answers every probe with one fixed reply (at
// once, or a byte at a time), then closes.
class scripted_replier {
 public:
  scripted_replier(const std::string& addr, int port, std::vector<uint8_t> reply, bool trickle)
      : m_reply(std::move(reply)), m_trickle(trickle) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = inet_addr(addr.c_str());
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
           ::listen(m_fd, 4) == 0;
    if (m_ok) m_thread = std::thread([this] { serve(); });
  }
  ~scripted_replier() {
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  bool ok() const { return m_ok; }
  int probes() const { return m_probes.load(); }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(m_fd, nullptr, nullptr);
      if (fd < 0) return;
      uint8_t probe[kProbeMsgSize];
      size_t have = 0;
      ssize_t n = 1;
      while (have < sizeof(probe) && (n = ::recv(fd, probe + have, sizeof(probe) - have, 0)) > 0)
        have += static_cast<size_t>(n);
      if (have == sizeof(probe)) {
        ++m_probes;
        if (!m_trickle) {
          ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        } else {
          for (size_t i = 0; i < m_reply.size(); ++i) {
            if (::send(fd, &m_reply[i], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      }
      ::close(fd);
    }
  }

  std::vector<uint8_t> m_reply;
  bool m_trickle;
  int m_fd = -1;
  bool m_ok = false;
  std::atomic<int> m_probes{0};
  std::thread m_thread;
};

// A server information reply (TCP form) named "scripted", with an all-zero
// identity in a 24-byte extension when flags announce one; cut to `keep`
// bytes, or padded with bytes that follow the reply.
std::vector<uint8_t> reply_bytes(uint16_t type, uint16_t body_len, uint8_t flags,
                                 uint32_t ext_len, size_t keep) {
  std::vector<uint8_t> msg(4 + body_len + ((flags & 1) ? 4 + 24 : 0), 0);
  write_msg_hdr(msg.data(), msg_hdr{type, body_len});
  msg[4 + 6] = flags;
  memcpy(&msg[4 + 8], "scripted", 8);
  if (flags & 1) put_be32(&msg[4 + body_len], ext_len);
  msg.resize(keep, 0x55);
  return msg;
}

TEST(DiscoverySweep, LoopbackScanFindsTheServersAndSkipsWrongReplies) {
  desk_server_peer a({"--uid", kUidA, "--name", "desk-a"}, "127.0.0.2");
  ASSERT_TRUE(a.ok());
  const int port = a.port();
  desk_server_peer b({"--port", std::to_string(port), "--vport", "0", "--aport", "0", "--uid",
                      kUidB, "--name", "desk-b"},
                     "127.0.0.3");
  ASSERT_TRUE(b.ok()) << "port " << port << " taken on 127.0.0.3";
  const std::string zeros(32, '0');
  const size_t whole = 4 + 72 + 4 + 24;
  struct row {
    const char* what;
    std::vector<uint8_t> reply;
    bool trickle;
    bool taken;
  } rows[] = {
      {"wrong type", reply_bytes(1, 72, 1, 24, whole), false, false},
      {"body over 196", reply_bytes(0, 300, 1, 24, whole + 300), false, false},
      {"extension over 120", reply_bytes(0, 72, 1, 121, whole + 121), false, false},
      {"half a header", reply_bytes(0, 72, 1, 24, 2), false, false},
      {"header only", reply_bytes(0, 72, 1, 24, 4), false, false},
      {"half the body", reply_bytes(0, 72, 1, 24, 40), false, false},
      {"no extension length", reply_bytes(0, 72, 1, 24, 76), false, false},
      {"half the extension length", reply_bytes(0, 72, 1, 24, 78), false, false},
      {"one byte short", reply_bytes(0, 72, 1, 24, whole - 1), false, false},
      {"a byte at a time", reply_bytes(0, 72, 1, 24, whole), true, true},
      {"bytes after the reply", reply_bytes(0, 72, 1, 24, whole + 5), false, true},
      {"without an extension", reply_bytes(0, 72, 0, 0, 76), true, true},
  };
  std::vector<std::unique_ptr<scripted_replier>> repliers;
  std::vector<std::string> ours = {"127.0.0.2", "127.0.0.3"};
  std::vector<std::string> want = {"127.0.0.2 " + std::string(kUidA) + " desk-a",
                                   "127.0.0.3 " + std::string(kUidB) + " desk-b"};
  for (const row& r : rows) {
    const std::string addr = "127.0.0." + std::to_string(4 + repliers.size());
    repliers.emplace_back(new scripted_replier(addr, port, r.reply, r.trickle));
    ASSERT_TRUE(repliers.back()->ok()) << r.what;
    ours.push_back(addr);
    const bool extension = r.reply[4 + 6] & 1;
    if (r.taken) want.push_back(addr + " " + (extension ? zeros : "") + " scripted");
  }

  sweep_settings(port, kNoInterface, 0, 100);
  log_capture log;
  fake_control_manager m;
  const auto start = clock_type::now();
  // The time-out is far beyond the guard: the sweep ends because every
  // address has answered or refused.
  m.do_probe(ipv4("127.0.0.200"), 3 * kHangGuardMs / 1000);
  EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(kHangGuardMs));

  std::vector<std::string> got;
  for (const auto& record : drain(m)) {
    const std::string addr = record->addr;
    if (std::find(ours.begin(), ours.end(), addr) == ours.end()) continue;  // someone else's
    got.push_back(addr + " " + record->uid + " " + record->name);
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got);
  for (size_t i = 0; i < repliers.size(); ++i) EXPECT_EQ(1, repliers[i]->probes()) << rows[i].what;
  EXPECT_TRUE(log.contains("control_manager::do_probe for addr:127.0.0.200"));
  EXPECT_TRUE(log.contains("control_manager::do_handshake succ ip:<127.0.0.3> uid:<" +
                           std::string(kUidB) + "> name:<desk-b>"));
  EXPECT_TRUE(log.contains("control_manager::get_inet_boardcast errno:"));
}

TEST(DiscoverySweepThreaded, EndsOnItsStopWordOrTimeOutAndClosesEverything) {
  desk_server_peer silent({"--uid", kUidA, "--silent"}, "127.0.0.2");
  ASSERT_TRUE(silent.ok());
  sweep_settings(silent.port(), kNoInterface, 0, 100);
  struct row {
    const char* what;
    int seconds;  // beyond the guard where only the stop word may end it
    std::function<void(control_manager&)> stop;
  } rows[] = {
      {"close", 3 * kHangGuardMs / 1000, [](control_manager& m) { m.close(false); }},
      {"destroy", 3 * kHangGuardMs / 1000, [](control_manager& m) { m.destroy(); }},
      {"time-out", 1, nullptr},
  };
  const int baseline_threads = thread_count();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    log_capture log;
    fake_control_manager m;
    const int fds_before = count_entries("/proc/self/fd");
    ASSERT_LT(0, fds_before) << "/proc/self/fd cannot be read";
    // The last row's joined threads may still be listed: wait them out.
    threads_back_to(baseline_threads);
    const int threads_before = thread_count();
    const size_t probes_before = silent.events("silent").size();
    clock_type::time_point ended_from = clock_type::now();
    std::thread sweeper([&] { m.do_probe(ipv4("127.0.0.1"), r.seconds); });
    // The silent server holds the scan until the stop word or the time-out.
    EXPECT_FALSE(silent.wait_for("silent", kHangGuardMs, probes_before + 1).empty());
    if (r.stop) {
      ended_from = clock_type::now();
      r.stop(m);
    }
    sweeper.join();
    EXPECT_LT(clock_type::now() - ended_from, std::chrono::milliseconds(kHangGuardMs));
    EXPECT_EQ(r.stop != nullptr, log.contains("control_manager::do_handshake pipe got signal"));
    EXPECT_TRUE(drain(m).empty());
    EXPECT_EQ(fds_before, count_entries("/proc/self/fd"));
    EXPECT_TRUE(threads_back_to(threads_before)) << thread_count() << " threads, " << threads_before
                                                 << " before";
  }
}

// Two network namespaces joined by a veth pair: the viewer's side has
// "wlan0" at 10.78.0.1/24, the server's side 10.78.0.2/24. Needs root and
// iproute2; skipped otherwise.
class DiscoverySweepBroadcastThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for ip netns";
    const std::string id = std::to_string(getpid());
    m_viewer_ns = "vexa_sweep_v" + id;
    m_server_ns = "vexa_sweep_s" + id;
    if (!run_ip("netns add " + m_viewer_ns)) GTEST_SKIP() << "ip netns add failed";
    m_made.push_back(m_viewer_ns);
    ASSERT_TRUE(run_ip("netns add " + m_server_ns));
    m_made.push_back(m_server_ns);
    const std::string v = "-n " + m_viewer_ns + " ", s = "-n " + m_server_ns + " ";
    if (!run_ip(v + "link add wlan0 type veth peer name srv0 netns " + m_server_ns))
      GTEST_SKIP() << "no veth devices";
    for (const std::string& cmd :
         {v + "addr add 10.78.0.1/24 brd + dev wlan0", s + "addr add 10.78.0.2/24 brd + dev srv0",
          v + "link set lo up", s + "link set lo up", v + "link set wlan0 up",
          s + "link set srv0 up"}) {
      ASSERT_TRUE(run_ip(cmd)) << cmd;
    }
    // The pair carries traffic once both ends are up.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!(run_ip(v + "-o link show wlan0 up | grep -q LOWER_UP") &&
             run_ip(s + "-o link show srv0 up | grep -q LOWER_UP"))) {
      ASSERT_LT(clock_type::now(), deadline) << "veth pair not up";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    for (const std::string& ns : m_made) run_ip("netns del " + ns);
  }

  static bool run_ip(const std::string& args) {
    return system(("ip " + args + " 2>/dev/null >/dev/null").c_str()) == 0;
  }

  // Moves the calling thread (one of the test's own, never the main
  // thread) into the viewer's namespace and runs fn there; threads that fn
  // starts are there too.
  void in_viewer_ns(const std::function<void()>& fn) {
    int fd = open(("/var/run/netns/" + m_viewer_ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool joined = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    ASSERT_TRUE(joined) << "setns into " << m_viewer_ns;
    fn();
  }

  std::string m_viewer_ns;
  std::string m_server_ns;
  std::vector<std::string> m_made;
};

// Sends one datagram to the viewer's listening port from a socket bound to
// `from` (in the viewer's namespace).
void send_datagram(const char* from, const std::vector<uint8_t>& data) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet_addr(from);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa))) << from;
  sa.sin_addr.s_addr = inet_addr("10.78.0.1");
  sa.sin_port = htons(6784);
  EXPECT_EQ(static_cast<ssize_t>(data.size()),
            ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)));
  ::close(fd);
}

// A desktop server on the server's side that answers the broadcast; the
// scan's probe is refused, so only the broadcast can find it. The sweep
// uses the built-in ports and interface name.
std::unique_ptr<desk_server_peer> broadcast_responder(const std::string& netns,
                                                      int listen_timeout_ms) {
  unsetenv("VEXA_DISCOVERY_PORT");
  unsetenv("VEXA_DISCOVERY_INTERFACE");
  unsetenv("VEXA_DISCOVERY_LISTEN_PORT");
  setenv("VEXA_DISCOVERY_LISTEN_TIMEOUT_MS", std::to_string(listen_timeout_ms).c_str(), 1);
  return std::unique_ptr<desk_server_peer>(new desk_server_peer(
      {"--port", "6783", "--uid", kUidA, "--name", "desk-net", "--udp-probe", "--refuse"},
      "10.78.0.2", netns));
}

TEST_F(DiscoverySweepBroadcastThreaded, FindsTheResponderOnTheSubnetOnly) {
  // Both time-outs beyond the guard: the stop word ends the sweep.
  std::unique_ptr<desk_server_peer> responder = broadcast_responder(m_server_ns, 6 * kHangGuardMs);
  ASSERT_TRUE(responder->ok());

  log_capture log;
  fake_control_manager m;
  std::thread sweeper(
      [&] { in_viewer_ns([&] { m.do_probe(ipv4("10.78.0.1"), 6 * kHangGuardMs / 1000); }); });
  struct sweeper_guard {
    std::thread& t;
    control_manager& m;
    ~sweeper_guard() {
      if (t.joinable()) {
        m.close(false);
        t.join();
      }
    }
  } guard{sweeper, m};
  ASSERT_FALSE(responder->wait_for("udp_probe_reply to=10.78.0.1:6784", kHangGuardMs).empty());

  // A datagram of the wrong size from the subnet, and a right-sized one
  // from another subnet, are not taken.
  std::vector<uint8_t> answer(kUdpServerInfoSize, 0);
  write_msg_hdr(answer.data(), msg_hdr{kTypeReply, 72});
  memcpy(&answer[4 + 8], "intruder", 8);
  std::vector<uint8_t> short_answer(answer.begin(), answer.end() - 1);
  std::thread injector([&] {
    in_viewer_ns([&] {
      send_datagram("10.78.0.1", short_answer);
      send_datagram("127.0.0.1", answer);
    });
  });
  injector.join();
  const auto deadline = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
  // Wait until the listener has seen both (taken or not).
  while (!(log.contains("135 bytes <-- 10.78.0.1:") &&
           (log.contains("136 bytes <-- 127.0.0.1:") || log.contains("ip:<127.0.0.1>")))) {
    ASSERT_LT(clock_type::now(), deadline) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::unique_ptr<_server_info> found(m.pop_found_server());
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ("10.78.0.2", found->addr);
  EXPECT_STREQ(kUidA, found->uid);
  EXPECT_STREQ("desk-net", found->name);

  // Both time-outs are far away: the stop word ends the scan and the
  // listener at once.
  const auto stopped = clock_type::now();
  m.close(false);
  sweeper.join();
  EXPECT_LT(clock_type::now() - stopped, std::chrono::milliseconds(kHangGuardMs));
  EXPECT_TRUE(drain(m).empty());
  EXPECT_TRUE(log.contains("<7>12 bytes --> 10.78.0.255:6783"));
  EXPECT_TRUE(log.contains("received size not matched"));
  EXPECT_TRUE(log.contains("not from the subnet swept"));
  EXPECT_TRUE(log.contains("control_manager::wrap_server_info ip:<10.78.0.2> uid:<" +
                           std::string(kUidA) + "> name:<desk-net>"));
}

TEST_F(DiscoverySweepBroadcastThreaded, ListenerAndScanEndAtTheirTimeOuts) {
  std::unique_ptr<desk_server_peer> responder = broadcast_responder(m_server_ns, 500);
  ASSERT_TRUE(responder->ok());
  log_capture log;
  fake_control_manager m;
  const int fds_before = count_entries("/proc/self/fd");
  const int threads_before = thread_count();
  const auto start = clock_type::now();
  // Hosts without a neighbour hold the scan until its time-out.
  std::thread sweeper([&] { in_viewer_ns([&] { m.do_probe(ipv4("10.78.0.1"), 1); }); });
  sweeper.join();
  EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(kHangGuardMs));
  EXPECT_TRUE(log.contains("control_manager::boardcast_listener select timeout"));
  EXPECT_TRUE(log.contains("control_manager::boardcaster-"));
  EXPECT_FALSE(log.contains("pipe got signal"));
  EXPECT_FALSE(responder->wait_for("udp_probe from=10.78.0.1:6784", kHangGuardMs).empty());
  drain(m);
  EXPECT_EQ(fds_before, count_entries("/proc/self/fd"));
  EXPECT_TRUE(threads_back_to(threads_before)) << thread_count() << " threads, " << threads_before
                                               << " before";
}

}  // namespace
