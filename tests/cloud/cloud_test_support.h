// Helpers of the cloud module's tests: the login states the module reports,
// settings for the length of a test, and TCP peers on 127.0.0.1 that accept
// and never answer, or never even accept.
#ifndef TESTS_CLOUD_CLOUD_TEST_SUPPORT_H_
#define TESTS_CLOUD_CLOUD_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "tests/child_process.h"
#include "tests/session/product_log.h"
#include "tests/session/rtp_ports.h"
#include "tests/spawn.h"
#include "tests/talk/base/net_peers.h"
#include "tests/xmpp/prosody_fixture.h"

namespace cloud_test {

using clock_type = std::chrono::steady_clock;

// One generous guard for everything that happens at once when all is well.
const int kHangGuardMs = 30000;

// Sets VEXA_<name> settings and restores them on destruction.
class ScopedSettings {
 public:
  ScopedSettings() = default;
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
  ~ScopedSettings() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.first)
        setenv(it->first.c_str(), it->second.second.c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    std::string var = "VEXA_" + name;
    const char* old = getenv(var.c_str());
    saved_.push_back({var, {old != nullptr, old != nullptr ? old : ""}});
    setenv(var.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Accounts of vexa.test are the maker's; its bridge and TCP-STUN hosts are
// 127.0.0.1, and so are the STUN and relay hosts a login's port allocator
// starts with (the relay-session port refuses). Calls gather on the
// loopback interface alone.
inline void SetLoopbackService(ScopedSettings* settings) {
  settings->Set("P2P_ALLOW_LOOPBACK", "1");
  settings->Set("P2P_LOOPBACK_ONLY", "1");
  settings->Set("CLOUD_ACCOUNT_DOMAIN", "vexa.test");
  settings->Set("CLOUD_BRIDGE_HOST_1", "127.0.0.1");
  settings->Set("CLOUD_BRIDGE_HOST_2", "127.0.0.1");
  settings->Set("CLOUD_TCP_STUN_HOST_1", "127.0.0.1");
  settings->Set("CLOUD_TCP_STUN_HOST_2", "127.0.0.1");
  settings->Set("P2P_STUN_HOST", "127.0.0.1");
  settings->Set("P2P_RELAY_HOST", "127.0.0.1");
  settings->Set("P2P_HTTP_RELAY_PORT", std::to_string(net_test::FreePort()));
  for (const auto& port : session_test::FreeRtpPorts())
    settings->Set(port.first, std::to_string(port.second));
}

// Logins at prosody on 127.0.0.1: its accounts (of vexa.test) are not the
// maker's, so they go to the public talk server, which the test program
// must have as 127.0.0.1 from its start (RunInChildWith).
inline void UseProsody(ScopedSettings* settings, const xmpp_test::ProsodyPeer& prosody) {
  settings->Set("CLOUD_ACCOUNT_DOMAIN", "zedid.test");
  settings->Set("CLOUD_XMPP_PORT", std::to_string(prosody.c2s_port()));
  settings->Set("CLOUD_XMPP_TLS_PORT", std::to_string(prosody.direct_tls_port()));
  settings->Set("TLS_CA_FILE", prosody.ca_file());
}

// The recorder of one kind that the module's callbacks feed: the one made
// last, until it is dropped. The module's threads call back while the test
// makes and drops recorders; the lock keeps a recorder alive for a callback
// that found it.
template <class Recorder>
class Installed {
 public:
  explicit Installed(Recorder* recorder) { Set(recorder); }
  ~Installed() { Set(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // Runs feed(recorder) under the lock, when one is installed.
  template <class Feed>
  static void With(Feed feed) {
    std::lock_guard<std::mutex> lock(Lock());
    if (Current() != nullptr) feed(Current());
  }
  static Recorder* Get() {
    std::lock_guard<std::mutex> lock(Lock());
    return Current();
  }

 private:
  static void Set(Recorder* recorder) {
    std::lock_guard<std::mutex> lock(Lock());
    Current() = recorder;
  }
  static Recorder*& Current() {
    static Recorder* recorder = nullptr;
    return recorder;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
};

// The login states the module reports, in order, with the time each came.
class StateRecorder {
 public:
  struct Entry {
    int state;
    int code;
    clock_type::time_point when;
    ZEL_DeskShare* session;
  };

  static void Callback(ZEL_DeskShare* session, nt_login_status status) {
    Installed<StateRecorder>::With([&](StateRecorder* r) {
      std::lock_guard<std::mutex> lock(r->lock_);
      r->entries_.push_back({status.state, status.code, clock_type::now(), session});
      r->cond_.notify_all();
    });
  }

  // True once state has been reported (the entry in *entry).
  bool WaitFor(int state, int ms = kHangGuardMs, Entry* entry = nullptr) {
    std::unique_lock<std::mutex> lock(lock_);
    bool seen = cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const Entry& e : entries_)
        if (e.state == state) return true;
      return false;
    });
    if (seen && entry != nullptr)
      for (const Entry& e : entries_)
        if (e.state == state) {
          *entry = e;
          break;
        }
    return seen;
  }
  std::vector<std::pair<int, int>> States() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::pair<int, int>> out;
    for (const Entry& e : entries_) out.push_back({e.state, e.code});
    return out;
  }
  // The session each state came with.
  std::vector<ZEL_DeskShare*> Sessions() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<ZEL_DeskShare*> out;
    for (const Entry& e : entries_) out.push_back(e.session);
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<Entry> entries_;
  Installed<StateRecorder> installed_{this};  // last: made last, dropped first
};

// What the roster callback received.
struct RosterEntry {
  int show;
  std::string jid;
  std::string computer_name;
  std::string status;
};

class RosterRecorder {
 public:
  // The recorder the installed callback feeds (test thread).
  static RosterRecorder* current() { return Installed<RosterRecorder>::Get(); }
  static void Callback(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
                       const char* status) {
    Installed<RosterRecorder>::With([&](RosterRecorder* r) {
      std::lock_guard<std::mutex> lock(r->lock_);
      r->entries_.push_back({show, jid, computer_name, status});
      r->cond_.notify_all();
    });
  }

  // The first entry for jid with that show, within ms.
  bool WaitFor(const std::string& jid, int show, RosterEntry* out, int ms = kHangGuardMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const RosterEntry& e : entries_)
        if (e.jid == jid && e.show == show) {
          *out = e;
          return true;
        }
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<RosterEntry> entries_;
  Installed<RosterRecorder> installed_{this};  // last: made last, dropped first
};

// Logs alice@vexa.test in through the C interface in the viewer mode with
// the viewer's resource "rizizedu" and waits for the logged-in state; *ctx
// is the module's record; roster, when given, is its roster callback. Call
// it inside ASSERT_NO_FATAL_FAILURE.
inline void LoginAliceViewer(nt_ctx** ctx, StateRecorder* states, const char* password,
                             nt_roster_cb roster = nullptr) {
  ASSERT_EQ(0, nt_init(ctx));
  (*ctx)->mode = 0;
  (*ctx)->login_status_cb = &StateRecorder::Callback;
  (*ctx)->roster_cb = roster;
  snprintf((*ctx)->client_tag, sizeof((*ctx)->client_tag), "rizizedu");
  snprintf((*ctx)->account_name, sizeof((*ctx)->account_name), "alice@vexa.test");
  ASSERT_EQ(0, nt_login(*ctx, password, "PC-1", "p", "q", "r", "1.0"));
  if (!states->WaitFor(NT_LOGIN_LOGGED)) {
    test_support::ReportStacks(getpid());
    FAIL() << "the viewer did not log in";
  }
}

// A listening socket on 127.0.0.1. It never accepts: connections complete
// into its backlog and their bytes are never read (a server that never
// answers). With black_hole the backlog is full before anybody else comes,
// so further connection attempts get no answer at all.
class TcpListener {
 public:
  explicit TcpListener(bool black_hole = false) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, black_hole ? 0 : 16);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (black_hole) {
      // The first connection fills the queue (the listener turns readable);
      // the kernel drops the others' attempts from then on.
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      fillers_.push_back(c);
      pollfd queued = {fd_, POLLIN, 0};
      poll(&queued, 1, kHangGuardMs);
      for (int i = 0; i < 2; ++i) {
        c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers_.push_back(c);
      }
    }
  }
  ~TcpListener() {
    for (int c : fillers_) close(c);
    for (int c : accepted_) close(c);
    close(fd_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }
  // Takes a waiting connection (false after ms without one) and returns the
  // first bytes it sent within ms.
  bool AcceptOne(int ms, std::string* first_bytes) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    int c = -1;
    while (c < 0 && clock_type::now() < end) {
      c = accept(fd_, nullptr, nullptr);
      if (c < 0) usleep(10000);
    }
    if (c < 0) return false;
    accepted_.push_back(c);
    if (first_bytes != nullptr) {
      fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
      char buffer[4096];
      while (first_bytes->empty() && clock_type::now() < end) {
        ssize_t n = recv(c, buffer, sizeof(buffer), 0);
        if (n > 0) first_bytes->assign(buffer, static_cast<size_t>(n));
        else if (n == 0) break;
        else usleep(10000);
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
  std::vector<int> accepted_;
};

// A port nobody listens on (free a moment ago).
inline int RefusedPort() { return net_test::FreePort(); }

// Runs the current test again in a child process of this program, with the
// settings given in its environment from the start (for settings that are
// read once when the program starts), and expects it to pass. Returns true
// in that child, where the test goes on, and false in the parent once the
// child has ended.
inline bool RunInChildWith(const std::vector<std::string>& env) {
  if (getenv("VEXA_TEST_IN_CHILD") != nullptr) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> child_env = env;
  child_env.push_back("VEXA_TEST_IN_CHILD=1");
  test_support::ExecPlan plan({"/proc/self/exe", filter}, false, child_env);
  pid_t pid = fork();
  if (pid == 0) plan.Exec();
  int status = 0;
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed in its child process (status " << status << ")";
  return false;
}

inline long long MsSince(clock_type::time_point start, clock_type::time_point end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

}  // namespace cloud_test

#endif  // TESTS_CLOUD_CLOUD_TEST_SUPPORT_H_
