// The session controller and the C interface without an XMPP server: server
// lists, the password of tagged accounts, the port probe, argument checks,
// invalid accounts, and logins against TCP peers that never answer (the
// watchdog, the logout of a starting login, the fallback to direct TLS).
#include "cloud/zel_desk_share.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "tests/cloud/cloud_test_support.h"

namespace {

using namespace cloud_test;
typedef std::vector<std::pair<int, int>> States;

class CloudModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLoopbackService(&settings_);
    ZEL_DeskShare::ResetServerLists();
    ASSERT_EQ(0, nt_init(&ctx_));
    ASSERT_NE(nullptr, ctx_);
    ASSERT_NE(nullptr, ctx_->session);
    ctx_->mode = 0;
    ctx_->login_status_cb = &StateRecorder::Callback;
    snprintf(ctx_->device_name, sizeof(ctx_->device_name), "DuzovAve");
    snprintf(ctx_->client_tag, sizeof(ctx_->client_tag), "rizizedu");
    SetAccount("alice@vexa.test");
  }
  void TearDown() override {
    nt_destroy(ctx_);
    ZEL_DeskShare::ResetServerLists();
  }
  void SetAccount(const char* account) {
    snprintf(ctx_->account_name, sizeof(ctx_->account_name), "%s", account);
  }
  void Login(const char* password = "secret") {
    ASSERT_EQ(0, nt_login(ctx_, password, "PC-1", "p", "q", "r", "1.0"));
  }

  StateRecorder states_;
  ScopedSettings settings_;
  nt_ctx* ctx_ = nullptr;
};

TEST_F(CloudModuleTest, ServerListsRotateAndTakeWhatTheServerSends) {
  settings_.Set("CLOUD_BRIDGE_HOST_1", "bridge-a.test");
  settings_.Set("CLOUD_BRIDGE_HOST_2", "bridge-b.test");
  char out[kNtServerListBytes];
  auto list = [&] {
    nt_get_server_list(ctx_, out);
    return std::string(out);
  };
  EXPECT_EQ("", list());
  // The first login fills the defaults and rotates over them.
  EXPECT_EQ("bridge-a.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("bridge-b.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("bridge-a.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("bridge-a.test bridge-b.test ", list());
  // A list of the application: empty words skipped, the rotation index kept.
  nt_set_server_list(ctx_, "  x.test   y.test ");
  EXPECT_EQ("x.test y.test ", list());
  EXPECT_EQ("y.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("x.test", ZEL_DeskShare::NextServer());
  // A fixed server wins and received lists are ignored.
  nt_set_server(ctx_, "fixed.test");
  EXPECT_EQ("fixed.test", ZEL_DeskShare::NextServer());
  ctx_->session->OnServerListChange({"z.test"});
  EXPECT_EQ("fixed.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("x.test y.test ", list());
  // "auto": the defaults again; the rotation goes on where it was.
  nt_set_server(ctx_, "auto");
  EXPECT_EQ("bridge-a.test bridge-b.test ", list());
  EXPECT_EQ("bridge-b.test", ZEL_DeskShare::NextServer());
  // A received list comes first, the missing defaults after it; the
  // rotation restarts. An empty one changes nothing.
  ctx_->session->OnServerListChange({"x.test", "bridge-b.test"});
  EXPECT_EQ("x.test bridge-b.test bridge-a.test ", list());
  ctx_->session->OnServerListChange({});
  EXPECT_EQ("x.test", ZEL_DeskShare::NextServer());
  EXPECT_EQ("bridge-b.test", ZEL_DeskShare::NextServer());
  nt_set_server_list(ctx_, "");
  EXPECT_EQ("", list());
  nt_get_server_list(ctx_, nullptr);  // no buffer: nothing written
}

TEST_F(CloudModuleTest, ALongServerListStopsAtTheCallersBuffer) {
  std::string names;
  while (names.size() < 2048) names += "bridge-" + std::to_string(names.size()) + ".vexa.test ";
  ctx_->session->OnServerListChange({});
  nt_set_server_list(ctx_, names.c_str());
  std::unique_ptr<char[]> out(new char[kNtServerListBytes]);
  nt_get_server_list(ctx_, out.get());
  std::string text(out.get());
  EXPECT_LE(text.size(), static_cast<size_t>(kNtServerListBytes - 1));
  EXPECT_GT(text.size(), static_cast<size_t>(kNtServerListBytes - 40));
  // Whole names only, each followed by a blank.
  EXPECT_EQ(0u, names.find(text));
  EXPECT_EQ(' ', text.back());
}

TEST_F(CloudModuleTest, TaggedAccountsLogInWithTheSaltedDigest) {
  EXPECT_EQ("secret", ZEL_DeskShare::XmppPassword("alice@vexa.test", "secret"));
  // MD5 of "secret" and the default salt "zq#slt".
  EXPECT_EQ("be81258a71e5626fc02634666c639f0f",
            ZEL_DeskShare::XmppPassword("alice#zq#@vexa.test", "secret"));
  settings_.Set("CLOUD_PASSWORD_SALT", "pepper");
  EXPECT_NE("be81258a71e5626fc02634666c639f0f",
            ZEL_DeskShare::XmppPassword("alice#zq#@vexa.test", "secret"));
}

TEST_F(CloudModuleTest, TheProbeCountsOnlyAConnectionThatOpened) {
  TcpListener listening;
  TcpListener silent(true);
  // With the probe time as long as the guard, only an answer ends the
  // probe this early: a connection that opened counts, a refused one not.
  settings_.Set("CLOUD_PROBE_TIMEOUT_MS", std::to_string(kHangGuardMs));
  auto start = clock_type::now();
  EXPECT_EQ(1, ZEL_DeskShare::ProbeXmppPort(talk_base::SocketAddress(
                   "127.0.0.1", listening.port(), true)));
  EXPECT_EQ(0, ZEL_DeskShare::ProbeXmppPort(
                   talk_base::SocketAddress("127.0.0.1", RefusedPort(), true)));
  EXPECT_LT(MsSince(start, clock_type::now()), kHangGuardMs);
  // The silent port waits for the probe time.
  settings_.Set("CLOUD_PROBE_TIMEOUT_MS", "300");
  start = clock_type::now();
  EXPECT_EQ(0, ZEL_DeskShare::ProbeXmppPort(
                   talk_base::SocketAddress("127.0.0.1", silent.port(), true)));
  EXPECT_GE(MsSince(start, clock_type::now()), 300);
}

TEST_F(CloudModuleTest, TheInterfaceAnswersMissingArgumentsAndLogins) {
  EXPECT_EQ(1, nt_login(ctx_, "secret", nullptr, "p", "q", "r", "1.0"));
  EXPECT_EQ(1, nt_register(ctx_, "secret", "a@b.c", nullptr));
  EXPECT_EQ(ZEL_DeskShare::LOGIN_IDLE, ctx_->session->login_state());
  EXPECT_EQ(ERROR_API_NO_CONTEXT, nt_request_info(nullptr, "d@vexa.test/zel", 3));
  ctx_->server_options = 7;
  EXPECT_EQ(ERROR_API_NOT_LOGGED_IN, nt_request_info(ctx_, "d@vexa.test/zel", 3));
  EXPECT_EQ(0u, ctx_->server_options);
  int length = 384;
  char entries[384];
  EXPECT_EQ(ERROR_API_NOT_LOGGED_IN,
            nt_request_upnp_list_multi(ctx_, "d@vexa.test/zel", entries, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(ERROR_API_NO_CONTEXT, nt_request_upnp_list_multi(nullptr, "d", entries, &length));

  nt_call* call = nullptr;
  EXPECT_EQ(1, nt_call_init(ctx_, &call));
  EXPECT_EQ(1, nt_call_to(ctx_, "d@vexa.test/zel", &call));
  EXPECT_EQ(nullptr, call);
  char buffer[8];
  EXPECT_EQ(-1, nt_read(nullptr, 0, nullptr, 8));
  EXPECT_EQ(-1, nt_read(nullptr, 0, buffer, -1));
  EXPECT_EQ(-2, nt_read(nullptr, 0, buffer, 8));
  nt_call unlinked = {nullptr, nullptr};
  EXPECT_EQ(-2, nt_read(&unlinked, 0, buffer, 8));
  EXPECT_EQ(0, nt_write(&unlinked, 0, buffer, 8));
  EXPECT_EQ(0, nt_write(nullptr, 0, buffer, 8));
  EXPECT_EQ(-1, ctx_->session->SendData(0, buffer, 8));  // no login, no call client
  EXPECT_EQ(1, nt_set_recv_adapter(&unlinked, 0, nullptr));
  EXPECT_EQ(1, nt_set_recv_callback(&unlinked, 1, nullptr));
  nt_channel_info info;
  memset(&info, 0x5a, sizeof(info));
  nt_get_channel_info(&unlinked, 1, &info);
  EXPECT_EQ(0x5a5a5a5au, info.counters[0]);
  nt_hang_up(ctx_, nullptr);

  int a = -1, b = -1, c = -1;
  nt_set_aes_filter(5, 0, 1);
  nt_get_aes_filter(&a, &b, &c);
  EXPECT_EQ(1, a);
  EXPECT_EQ(0, b);
  EXPECT_EQ(1, c);
  nt_get_aes_filter(nullptr, nullptr, nullptr);
  nt_set_aes_filter(0, 0, 0);
  int out_length = 0;
  EXPECT_EQ(0, nt_aes_decrypt("x", 1, buffer, &out_length));
  EXPECT_EQ(0, out_length);
}

TEST_F(CloudModuleTest, AnInvalidAccountEndsAtOnce) {
  const char* accounts[] = {"", "vexa.test", "@vexa.test", "alice@"};
  for (const char* account : accounts) {
    SCOPED_TRACE(account);
    StateRecorder recorder;
    SetAccount(account);
    Login();
    ASSERT_TRUE(recorder.WaitFor(7));
    EXPECT_EQ((States{{1, 0}, {4, 4}, {7, 0}}), recorder.States());
    EXPECT_EQ(ZEL_DeskShare::LOGIN_IDLE, ctx_->session->login_state());
    EXPECT_FALSE(ctx_->session->has_login_thread());
  }
}

TEST_F(CloudModuleTest, ThreadedWatchdogEndsALoginWhoseServerNeverAnswers) {
  TcpListener server;  // accepts into its backlog, never answers
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(server.port()));
  settings_.Set("CLOUD_LOGIN_WATCHDOG_MS", "500");
  auto start = clock_type::now();
  Login();
  StateRecorder::Entry closed;
  ASSERT_TRUE(states_.WaitFor(4, kHangGuardMs, &closed));
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_GE(MsSince(start, closed.when), 500);
  EXPECT_EQ((States{{1, 0}, {2, 0}, {4, 0}, {7, 0}}), states_.States());
  EXPECT_EQ(0, ctx_->use_port_443);
  EXPECT_FALSE(ctx_->session->has_login_thread());
  EXPECT_EQ(ZEL_DeskShare::LOGIN_IDLE, ctx_->session->login_state());
}

// Destroying the context of a running login ends the login first; the
// states that the ending reports reach the application while the context is
// taken apart, each with the session that reports it.
TEST_F(CloudModuleTest, ThreadedDestroyWithoutLogoutEndsTheLogin) {
  TcpListener server;  // accepts into its backlog, never answers
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(server.port()));
  Login();
  ASSERT_TRUE(states_.WaitFor(2));
  ZEL_DeskShare* session = ctx_->session;
  nt_destroy(ctx_);
  ctx_ = nullptr;
  ASSERT_TRUE(states_.WaitFor(7));
  for (ZEL_DeskShare* reported : states_.Sessions()) EXPECT_EQ(session, reported);
}

TEST_F(CloudModuleTest, ThreadedLogoutOfAStartingLoginTimesOutAndTheLoginGoesOn) {
  ProductLog log;
  std::unique_ptr<TcpListener> silent(new TcpListener(true));
  TcpListener tls_port;
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(silent->port()));
  settings_.Set("CLOUD_XMPP_TLS_PORT", std::to_string(tls_port.port()));
  // The login stays in its probe of the silent port until the test lets it
  // go on: the probe time lasts beyond the guard.
  settings_.Set("CLOUD_PROBE_TIMEOUT_MS", std::to_string(2 * kHangGuardMs));
  settings_.Set("CLOUD_LOGOUT_POLLS", "3");
  settings_.Set("CLOUD_LOGOUT_POLL_MS", "100");
  Login();
  ASSERT_TRUE(states_.WaitFor(1));
  // A second login while the first is starting is refused.
  Login();
  auto start = clock_type::now();
  nt_logout(ctx_);
  long long took = MsSince(start, clock_type::now());
  // It looked three times, and did not wait for the login.
  EXPECT_GE(took, 300);
  EXPECT_LT(took, kHangGuardMs);
  EXPECT_EQ((States{{1, 0}, {4, static_cast<int>(0xa1020004)}}), states_.States());
  EXPECT_EQ(ZEL_DeskShare::LOGIN_STARTING, ctx_->session->login_state());
  std::string text = ProductLog::Text();
  EXPECT_NE(std::string::npos,
            text.find("0xa1020002:XMPP Related Error Happened(ERROR_XMPP_LOGIN_ALREADY)."));
  EXPECT_NE(std::string::npos,
            text.find("0xa1020004:XMPP Related Error Happened(ERROR_XMPP_LOGOUT_TIMEOUT)."));
  // The login goes on: once the port refuses (its next connection attempt
  // finds nobody listening), it connects to the direct-TLS port.
  silent.reset();
  std::string hello;
  ASSERT_TRUE(tls_port.AcceptOne(kHangGuardMs, &hello));
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ('\x16', hello[0]);  // a TLS handshake record
  EXPECT_EQ(1, ctx_->use_port_443);
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_FALSE(ctx_->session->has_login_thread());
}

TEST_F(CloudModuleTest, ThreadedARefusedXmppPortSwitchesToDirectTlsForGood) {
  TcpListener xmpp_port;
  TcpListener tls_port;
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(RefusedPort()));
  settings_.Set("CLOUD_XMPP_TLS_PORT", std::to_string(tls_port.port()));
  Login();
  std::string hello;
  ASSERT_TRUE(tls_port.AcceptOne(kHangGuardMs, &hello));
  EXPECT_EQ('\x16', hello.empty() ? 0 : hello[0]);
  nt_logout(ctx_);
  ASSERT_TRUE(states_.WaitFor(7));
  EXPECT_EQ(1, ctx_->use_port_443);

  // The next login goes straight to the direct-TLS port, though the XMPP
  // port now answers.
  StateRecorder second;
  settings_.Set("CLOUD_XMPP_PORT", std::to_string(xmpp_port.port()));
  Login();
  ASSERT_TRUE(tls_port.AcceptOne(kHangGuardMs, nullptr));
  nt_logout(ctx_);
  ASSERT_TRUE(second.WaitFor(7));
  EXPECT_FALSE(xmpp_port.AcceptOne(0, nullptr));
}

}  // namespace
