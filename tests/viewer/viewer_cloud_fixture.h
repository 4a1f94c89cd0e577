// The cloud end-to-end tests' fixture: a scripted UI drives
// build/bin/vexa_viewer through its bridge (JSON lines) against the test
// program's one prosody on 127.0.0.1, with tools/desk_cloud_peer (or
// another peer) as the desktop server of the same account.
#ifndef TESTS_VIEWER_VIEWER_CLOUD_FIXTURE_H_
#define TESTS_VIEWER_VIEWER_CLOUD_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cloud/desk_cloud_peer_process.h"
#include "tests/session/rtp_ports.h"
#include "tests/viewer/child_process.h"
#include "tests/viewer/ui_cipher.h"
#include "tests/xmpp/prosody_fixture.h"

namespace test_support {

const int kGuardMs = 30000;
const char kSuffix[] = "vexa-key-suffix!";  // the key-suffix setting's default

inline std::string callback(const std::string& name, const std::vector<std::string>& params) {
  std::string line = "{\"callback\": \"" + name + "\", \"params\": [";
  for (size_t i = 0; i < params.size(); ++i)
    line += (i > 0 ? ", \"" : "\"") + params[i] + "\"";
  return line + "]}";
}

inline std::string login_cb(const std::string& state, const std::string& error) {
  return callback("internet_login_cb", {state, error});
}

inline std::string field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return line.substr(at, line.find(' ', at) - at);
}

class viewer_cloud_fixture : public ::testing::Test {
 protected:
  // One prosody for the whole test program (accounts alice, bob and carol,
  // passwords "<name>-secret").
  static xmpp_test::ProsodyPeer& prosody() { return xmpp_test::ProsodyPeer::Shared(); }

  // The viewer against prosody: vexa.test is not the maker's domain, so its
  // accounts log in at the public talk server, here 127.0.0.1.
  void start_viewer_for_prosody() {
    start_viewer_for_prosody({});
  }
  // With more settings (they win over the defaults here).
  void start_viewer_for_prosody(std::vector<std::string> env) {
    ASSERT_TRUE(prosody().ok());
    env.insert(env.begin(),
               {"VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1",
                "VEXA_CLOUD_XMPP_PORT=" + std::to_string(prosody().c2s_port()),
                "VEXA_CLOUD_XMPP_TLS_PORT=" + std::to_string(prosody().direct_tls_port()),
                "VEXA_TLS_CA_FILE=" + prosody().ca_file()});
    start_viewer(env);
  }

  void start_viewer(std::vector<std::string> env) {
    // One log per viewer: a test that starts several keeps every log.
    m_log = testing::TempDir() + "vexa_viewer_cloud_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(++m_viewers) + ".log";
    unlink(m_log.c_str());
    // Defaults first: the caller's settings come later and win.
    std::vector<std::string> all = {"VEXA_LOG=" + m_log, "SDL_VIDEODRIVER=dummy",
                                    "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    // Nothing the module would reach by default: every host is loopback.
    for (const char* name : {"CLOUD_BRIDGE_HOST_1", "CLOUD_BRIDGE_HOST_2",
                             "CLOUD_TCP_STUN_HOST_1", "CLOUD_TCP_STUN_HOST_2", "P2P_STUN_HOST",
                             "P2P_RELAY_HOST"})
      all.push_back(std::string("VEXA_") + name + "=127.0.0.1");
    // Its calls gather on the loopback interface alone.
    all.insert(all.end(), {"VEXA_P2P_ALLOW_LOOPBACK=1", "VEXA_P2P_LOOPBACK_ONLY=1"});
    for (const std::string& e : session_test::FreeRtpPortsEnvironment()) all.push_back(e);
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(m_viewer.spawn({bin("vexa_viewer")}, all));
  }

  void send(const std::string& call, const std::string& params = "") {
    m_viewer.send("{\"call\": \"" + call + "\", \"params\": [" + params + "]}");
  }

  void login(const std::string& account, const std::string& password) {
    send("internet_login",
         "\"" + account + "\", \"" + ui_encipher(account, password, kSuffix) + "\"");
  }

  // The next line of that callback (other callbacks' lines are kept).
  bool next_callback(const std::string& name, std::string* line, int ms = kGuardMs) {
    for (auto it = m_others.begin(); it != m_others.end(); ++it) {
      if (it->find("\"" + name + "\"") != std::string::npos) {
        *line = *it;
        m_others.erase(it);
        return true;
      }
    }
    std::string got;
    while (m_viewer.next_line(&got, ms)) {
      if (got.find("\"" + name + "\"") != std::string::npos) {
        *line = got;
        return true;
      }
      m_others.push_back(got);
    }
    return false;
  }

  void expect_login_cbs(const std::vector<std::string>& expected) {
    for (const std::string& want : expected) {
      std::string line;
      ASSERT_TRUE(next_callback("internet_login_cb", &line)) << "waiting for " << want;
      EXPECT_EQ(want, line);
    }
  }

  void expect_clean_quit() {
    send("quit");
    std::string line;
    ASSERT_TRUE(next_callback("cancel_cb", &line, 10000));
    EXPECT_EQ(0, m_viewer.wait_exit(10000));
  }

  std::string log_text() {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the viewer's log holds text.
  bool wait_log(const std::string& text, int ms = kGuardMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (log_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The next roster callback that carries addr (others are kept).
  bool next_roster_with(const std::string& addr, std::string* line, int ms = kGuardMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::string> skipped;
    bool found = false;
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || !next_callback("internet_update_roster_cb", line, left)) break;
      if (line->find("\"" + addr + "\"") != std::string::npos) {
        found = true;
        break;
      }
      skipped.push_back(*line);
    }
    m_others.insert(m_others.end(), skipped.begin(), skipped.end());
    return found;
  }

  // A desktop server of alice's that answers for its local addresses.
  void start_desk(child* desk, const std::string& jid, const std::string& computer_name,
                  std::vector<std::string> args) {
    args.insert(args.end(), {"--jid", jid, "--computer-name", computer_name});
    ASSERT_TRUE(cloud_test::StartDeskCloudPeer(desk, prosody(), "alice-secret", args));
  }

  child m_viewer;
  int m_viewers = 0;
  std::string m_log;
  std::vector<std::string> m_others;
};

}  // namespace test_support

#endif  // TESTS_VIEWER_VIEWER_CLOUD_FIXTURE_H_
