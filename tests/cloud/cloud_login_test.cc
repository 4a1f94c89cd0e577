// Logins through the C interface against servers on 127.0.0.1: the scripted
// XMPP server (pings, a long server list, a refused password) and prosody
// with a second resource of the account acting as the desktop server
// (presence both ways, roster, registration).
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "cloud/zel_desk_share.h"
#include "talk/base/md5.h"
#include "xmpp/constants.h"
#include "tests/child_process.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/talk/base/net_peers.h"
#include "tests/xmpp/prosody_fixture.h"

namespace {

using namespace cloud_test;
using test_support::child;
typedef std::vector<std::pair<int, int>> States;

// The part of a peer's line after "key=" up to the next blank.
std::string Field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return line.substr(at, line.find(' ', at) - at);
}

class CloudLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new net_test::TempDir();
    ca_ = new net_test::TestCA(*dir_, "cloud");
    ca_->Issue("server", "vexa.test", "DNS:vexa.test");
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    SetLoopbackService(&settings_);
    ZEL_DeskShare::ResetServerLists();
    ASSERT_EQ(0, nt_init(&ctx_));
    ctx_->mode = 0;
    ctx_->login_status_cb = &StateRecorder::Callback;
    ctx_->roster_cb = &RosterRecorder::Callback;
    snprintf(ctx_->device_name, sizeof(ctx_->device_name), "DuzovAve");
    snprintf(ctx_->client_tag, sizeof(ctx_->client_tag), "rizizedu");
  }
  void TearDown() override {
    nt_destroy(ctx_);
    ZEL_DeskShare::ResetServerLists();
  }

  void Login(const std::string& account, const char* password) {
    snprintf(ctx_->account_name, sizeof(ctx_->account_name), "%s", account.c_str());
    ASSERT_EQ(0, nt_login(ctx_, password, "PC-1", "p", "q", "r", "1.0"));
  }

  // The scripted server with the extra options; its port in the settings.
  void StartScriptedServer(std::vector<std::string> extra) {
    std::vector<std::string> argv = {net_test::kPython, test_support::bin("scripted_xmpp_server.py"),
                                     "--cert", dir_->File("server.pem"), "--key",
                                     dir_->File("server.key")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.spawn(argv, {}));
    std::string ready;
    ASSERT_TRUE(server_.wait_for("ready port=", kHangGuardMs, &ready));
    settings_.Set("CLOUD_XMPP_PORT", Field(ready, "port"));
    settings_.Set("TLS_CA_FILE", ca_->Cert());
  }

  static net_test::TempDir* dir_;
  static net_test::TestCA* ca_;
  StateRecorder states_;
  RosterRecorder roster_;
  ScopedSettings settings_;
  child server_;
  nt_ctx* ctx_ = nullptr;
};

net_test::TempDir* CloudLoginTest::dir_;
net_test::TestCA* CloudLoginTest::ca_;

TEST_F(CloudLoginTest, ThreadedPingsGoOutAtTheInterval) {
  const int kInterval = 300;
  settings_.Set("CLOUD_PING_INTERVAL_MS", std::to_string(kInterval));
  StartScriptedServer({"--password", "secret"});
  Login("alice@vexa.test", "secret");
  ASSERT_TRUE(states_.WaitFor(3));
  std::string line;
  ASSERT_TRUE(server_.wait_for("bound jid=alice@vexa.test/rizizedu", kHangGuardMs, &line));
  // The server notes the binding before the login can open, so the pings
  // start after this stamp: the n-th is read n intervals after it at the
  // soonest, however late the server read the ones before (a millisecond
  // per interval for the two clocks' rounding).
  const long long bound = std::stoll(Field(line, "ms"));
  long long last = bound;
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(server_.wait_for("ping id=", kHangGuardMs, &line));
    long long at = std::stoll(Field(line, "ms"));
    EXPECT_GE(at - bound, n * (kInterval - 1)) << line;
    EXPECT_LT(at - last, kInterval * 20) << line;
    last = at;
  }
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_EQ((States{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}}), states_.States());
  EXPECT_TRUE(server_.wait_for("closed", kHangGuardMs));
}

TEST_F(CloudLoginTest, ALongServerListStaysWithinTheBuffers) {
  StartScriptedServer({"--password", "secret", "--server-list-bytes", "2048"});
  Login("alice@vexa.test", "secret");
  ASSERT_TRUE(states_.WaitFor(3));
  ASSERT_TRUE(server_.wait_for("serverlist bytes=", kHangGuardMs));
  std::unique_ptr<char[]> out(new char[kNtServerListBytes]);
  nt_get_server_list(ctx_, out.get());
  std::string list(out.get());
  EXPECT_LE(list.size(), static_cast<size_t>(kNtServerListBytes - 1));
  EXPECT_EQ(0u, list.find("bridge-0000.cloud-service.vexa.test bridge-0001."));
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
}

TEST_F(CloudLoginTest, AWrongPasswordEndsInTheErrorStateWithItsCode) {
  ProductLog log;
  StartScriptedServer({"--password", "secret"});
  Login("alice@vexa.test", "not-the-secret");
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_EQ((States{{1, 0}, {2, 0}, {4, 4}, {7, 0}}), states_.States());
  EXPECT_TRUE(server_.wait_for("auth user=alice bad", kHangGuardMs));
  std::string text = ProductLog::Text();
  EXPECT_NE(std::string::npos,
            text.find("0xa1010004:XMPP Related Error Happened(ERROR_XMPP_UNAUTHORIZED)."));
  EXPECT_EQ(std::string::npos, text.find("not-the-secret"));
  EXPECT_FALSE(ctx_->session->has_login_thread());
}

// A desktop server's presence: desk_presence_peer.py as a resource of an
// account on prosody.
class DeskPeer {
 public:
  bool Start(const xmpp_test::ProsodyPeer& prosody, const std::string& jid,
             const std::string& password, const std::string& computer_name) {
    if (!process_.spawn({net_test::kPython, test_support::bin("desk_presence_peer.py"),
                         "--port", std::to_string(prosody.c2s_port()), "--jid", jid,
                         "--password", password, "--ca", prosody.ca_file(), "--computer-name",
                         computer_name},
                        {}))
      return false;
    return process_.wait_for("online", kHangGuardMs);
  }
  child& process() { return process_; }

 private:
  child process_;
};

// Each test runs in a child process whose public talk server is 127.0.0.1
// from the start (the name is read once, when a program starts): accounts
// of vexa.test, which is not the maker's domain here, then log in at
// prosody on 127.0.0.1 without the product's identity element, which
// prosody would refuse.
class CloudProsodyTest : public CloudLoginTest {
 protected:
  void SetUp() override {
    in_child_ = RunInChildWith({"VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1"});
    if (!in_child_) return;
    ASSERT_EQ("127.0.0.1", buzz::STR_PUBLIC_TALK_SERVER);
    CloudLoginTest::SetUp();
    if (prosody_ == nullptr) {
      xmpp_test::ProsodyPeer::Options options;
      // The tagged account's password is the digest of its password and
      // the salt.
      std::string digest = talk_base::MD5(std::string("carol-secret") + "zq#slt");
      options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"},
                          {"carol#zq#", digest}};
      options.registration = true;
      prosody_ = new xmpp_test::ProsodyPeer(options);
    }
    ASSERT_TRUE(prosody_->ok());
    UseProsody(&settings_, *prosody_);
  }
  void TearDown() override {
    if (in_child_) CloudLoginTest::TearDown();
  }
  static void TearDownTestSuite() {
    delete prosody_;
    prosody_ = nullptr;
    CloudLoginTest::TearDownTestSuite();
  }

  bool in_child_ = false;
  static xmpp_test::ProsodyPeer* prosody_;
};

xmpp_test::ProsodyPeer* CloudProsodyTest::prosody_;

TEST_F(CloudProsodyTest, ThreadedPresenceOfTheDesktopServerReachesTheRoster) {
  if (!in_child_) return;
  // Short enough to fire within the test, long enough for a login under the
  // sanitizers on a loaded machine: a watchdog that fires first ends the
  // login, as it should, and leaves nothing to look at (1.5 s was too short
  // once under ThreadSanitizer beside a full test run and stress).
  const int kWatchdogMs = 10000;
  settings_.Set("CLOUD_LOGIN_WATCHDOG_MS", std::to_string(kWatchdogMs));
  std::string uid = "00112233445566778899aabbccddeeff";
  DeskPeer desk;
  ASSERT_TRUE(desk.Start(*prosody_, "alice@vexa.test/zelserver:1", "alice-secret",
                         "DESKPC" + uid));
  DeskPeer stranger;
  ASSERT_TRUE(stranger.Start(*prosody_, "bob@vexa.test/zelserver:1", "bob-secret", "EVE"));

  auto start = clock_type::now();
  Login("alice@vexa.test", "alice-secret");
  StateRecorder::Entry logged;
  if (!states_.WaitFor(3, kHangGuardMs, &logged)) {
    test_support::ReportStacks(getpid());
    std::string seen;
    for (const auto& state : states_.States())
      seen += " " + std::to_string(state.first) + "/" + std::to_string(state.second);
    FAIL() << "not logged in after " << MsSince(start, clock_type::now())
           << " ms; states (state/code):" << seen;
  }
  EXPECT_STREQ("alice@vexa.test/rizizedu", ctx_->own_jid);
  RosterEntry entry;
  ASSERT_TRUE(roster_.WaitFor("alice@vexa.test/zelserver:1", 5, &entry));
  EXPECT_EQ("DESKPC" + uid, entry.computer_name);

  // The desktop server sees the viewer's own presence and its device status.
  std::string line;
  ASSERT_TRUE(desk.process().wait_for("presence from=alice@vexa.test/rizizedu", kHangGuardMs,
                                      &line));
  EXPECT_NE(std::string::npos, line.find("ver=PC-1")) << line;

  // Another account's directed presence reaches the callback as it is (the
  // application decides what it accepts).
  stranger.process().send("directed alice@vexa.test/rizizedu");
  ASSERT_TRUE(roster_.WaitFor("bob@vexa.test/zelserver:1", 5, &entry));
  EXPECT_EQ("EVE", entry.computer_name);

  desk.process().send("offline");
  ASSERT_TRUE(roster_.WaitFor("alice@vexa.test/zelserver:1", 0, &entry));
  EXPECT_EQ("", entry.computer_name);

  // A login that reached the logged-in state is left alone by its watchdog.
  if (MsSince(start, logged.when) < kWatchdogMs) {
    long long wait = kWatchdogMs - MsSince(start, clock_type::now()) + 500;
    EXPECT_FALSE(states_.WaitFor(4, wait > 0 ? static_cast<int>(wait) : 0));
  }
  EXPECT_EQ(ZEL_DeskShare::LOGIN_RUNNING, ctx_->session->login_state());
  EXPECT_EQ((States{{1, 0}, {2, 0}, {3, 0}}), states_.States());
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_STREQ("", ctx_->own_jid);
}

TEST_F(CloudProsodyTest, TaggedAccountsLogInWithTheirDigest) {
  if (!in_child_) return;
  Login("carol#zq#@vexa.test", "carol-secret");
  ASSERT_TRUE(states_.WaitFor(3));
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_EQ((States{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}}), states_.States());
}

TEST_F(CloudProsodyTest, ABlackHoledXmppPortFallsBackToDirectTls) {
  if (!in_child_) return;
  TcpListener silent(true);
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(silent.port()));
  settings_.Set("CLOUD_PROBE_TIMEOUT_MS", "500");
  ctx_->use_port_443 = 0;
  Login("alice@vexa.test", "alice-secret");
  ASSERT_TRUE(states_.WaitFor(3));
  EXPECT_EQ(1, ctx_->use_port_443);
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
}

TEST_F(CloudProsodyTest, RegistrationEndsRegisteredOrWithTheServersRefusal) {
  if (!in_child_) return;
  struct Case {
    const char* account;
    States states;
  } cases[] = {
      {"dave@vexa.test", {{2, 0}, {6, 0}}},
      {"alice@vexa.test", {{2, 0}, {4, 1001}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    StateRecorder recorder;
    snprintf(ctx_->account_name, sizeof(ctx_->account_name), "%s", c.account);
    ASSERT_EQ(0, nt_register(ctx_, "new-secret", "dave@example.org", "PC-1"));
    ASSERT_TRUE(recorder.WaitFor(c.states.back().first));
    // A registration ends with a logout, like a login.
    nt_logout(ctx_);
    ASSERT_TRUE(recorder.WaitFor(7));
    States expected = c.states;
    expected.push_back({7, 0});
    EXPECT_EQ(expected, recorder.States());
  }
}

}  // namespace
