#include "viewer/jingle_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdl.h"
#include "tests/viewer/fake_control_manager.h"
#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"

namespace {

// Captures the UI callbacks the glue sends.
class callback_capture {
 public:
  callback_capture() {
    EXPECT_EQ(0, pipe(m_ui));
    EXPECT_EQ(0, pipe(m_cb));
    PDL_StandInSetStreams(m_ui[0], m_cb[1]);
    PDL_Init(0);
  }
  ~callback_capture() {
    PDL_Quit();
    PDL_StandInSetStreams(0, 1);
    for (int fd : {m_ui[0], m_ui[1], m_cb[0], m_cb[1]}) close(fd);
  }
  std::string lines() {
    close(m_cb[1]);
    m_cb[1] = -1;
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(m_cb[0], buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
  }

 private:
  int m_ui[2] = {-1, -1};
  int m_cb[2] = {-1, -1};
};

TEST(JingleClientThreaded, AnAccountWithoutNodeFailsAtOnceWithItsCode) {
  callback_capture capture;
  {
    jingle_client glue;
    glue.enable_st_listen(true);
    glue.init("example.com", "secret");
    glue.jingle_init();
    EXPECT_EQ(4, glue.get_login_status(false));
    glue.service_login_request();
    // The error with code 4, then quit, are queued for a listener.
    EXPECT_EQ(4, glue.get_login_status(true));
    EXPECT_EQ(7, glue.get_login_status(true));
    // Requests need a login: three channels expected, no connection types.
    glue.request_info("desk@example.com/zel");
    EXPECT_EQ(3, glue.channel_count());
    EXPECT_EQ(nullptr, glue.get_connection_type(1));
    EXPECT_FALSE(glue.wait_channels(0));
    glue.enable_st_listen(false);
    EXPECT_EQ(0, glue.get_login_status(true));  // closed: no wait
    glue.destroy();
  }
  EXPECT_EQ("{\"callback\": \"internet_login_cb\", \"params\": [\"INTERNET_START\", \"NONE\"]}\n"
            "{\"callback\": \"internet_login_cb\", \"params\": [\"INTERNET_ERROR\", "
            "\"AUTH_FAILED\"]}\n"
            "{\"callback\": \"internet_login_cb\", \"params\": [\"INTERNET_QUIT\", \"NONE\"]}\n",
            capture.lines());
}

TEST(JingleClient, LoginStatesAndErrorCodesReachTheUiByName) {
  struct row {
    int state, code;
    const char* line;
  } rows[] = {
      {1, 0, "[\"INTERNET_START\", \"NONE\"]"},
      {2, 0, "[\"INTERNET_LOGGING\", \"NONE\"]"},
      {3, 0, "[\"INTERNET_LOGGED\", \"NONE\"]"},
      {4, 4, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 1001, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 1002, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 101, "[\"INTERNET_ERROR\", \"CONNECT_FAILED\"]"},
      {4, 1000, "[\"INTERNET_ERROR\", \"UNKNOWN\"]"},
      {4, 7, "[\"INTERNET_ERROR\", \"NONE\"]"},
      {5, 0, "[\"\", \"NONE\"]"},
      {6, 0, "[\"INTERNET_REGISTERED\", \"NONE\"]"},
      {7, 0, "[\"INTERNET_QUIT\", \"NONE\"]"},
      {9, 0, "[\"\", \"NONE\"]"},
  };
  callback_capture capture;
  jingle_client glue;
  std::string expected;
  for (const row& r : rows) {
    nt_login_status status{};
    status.state = r.state;
    status.code = r.code;
    jingle_client::on_login_status(nullptr, status);
    EXPECT_EQ(r.state, glue.get_login_status(false));
    expected += std::string("{\"callback\": \"internet_login_cb\", \"params\": ") + r.line + "}\n";
  }
  EXPECT_EQ(expected, capture.lines());
}

// A cancel wakes a wait that is going on (the UI's cancel reaches a wait
// only once it waits): the canceller repeats it until the wait has returned.
TEST(JingleClientThreaded, CancelWakesAChannelWait) {
  jingle_client glue;
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (!returned) {
      glue.cancel_channel_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto begin = std::chrono::steady_clock::now();
  // Woken by the cancel, long before its own time-out.
  EXPECT_FALSE(glue.wait_channels(3 * kHangGuardMs / 1000));
  returned = true;
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kHangGuardMs));
}

}  // namespace

namespace {

// Records the desktop servers the glue would probe.
class probe_recorder : public jingle_client_handler {
 public:
  void on_xf_handshake_handler(_server_info* record) override {
    ended.push_back(record->jid);
    delete record;
  }
  bool add_server(_server_info* record) override {
    added.push_back(record->jid);
    return true;
  }
  std::vector<std::string> added;
  std::vector<std::string> ended;
};

// Starts the glue for alice with the handler and gives the module's context
// the own address of a login; null when no context was made.
nt_ctx* start_alice_glue(jingle_client* glue, jingle_client_handler* handler) {
  glue->set_handler(handler);
  glue->init("alice@vexa.test", "secret");
  glue->jingle_init();
  nt_ctx* ctx = g_ctx;
  if (ctx != nullptr)
    snprintf(ctx->own_jid, sizeof(ctx->own_jid), "%s", "alice@vexa.test/rizizedu");
  return ctx;
}

// The roster callback as the module makes it, with the own address of a
// login in the context. Online desktop servers with local addresses are
// probed, unless their address does not fit the record: it would ask
// under a cut address, which is somebody else's.
TEST(JingleClient, PresenceOfTheOwnDesktopServersReachesTheUi) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  const std::string cut = "alice@vexa.test/zelserver:1" + std::string(120, 'x');
  const std::string cut_line = "[\"PC\", \"\", \"0\", \"0\", \"0\", \"\", \"\", \"2\", \"" +
                               cut.substr(0, 127) + "\", \"5\", \"0\", \"zelserver\", \"1\"]";
  struct row {
    int show;
    std::string jid;
    std::string computer_name;
    const char* line;  // the UI's roster line, or null when dropped
  } rows[] = {
      {5, "alice@vexa.test/zelserver:0", "DESKPC" + uid,
       "[\"DESKPC\", \"\", \"0\", \"0\", \"0\", \"00112233445566778899aabbccddeeff\", \"\", "
       "\"2\", \"alice@vexa.test/zelserver:0\", \"5\", \"1\", \"zelserver\", \"0\"]"},
      // Non-hexadecimal identity characters count as 0.
      {1, "alice@vexa.test/zelserver:3", "pc" + std::string(32, 'z'),
       "[\"pc\", \"\", \"0\", \"0\", \"0\", \"00000000000000000000000000000000\", \"\", \"2\", "
       "\"alice@vexa.test/zelserver:3\", \"1\", \"1\", \"zelserver\", \"1\"]"},
      // Offline without a name: the identity from the address's "uuid=".
      {0, "alice@vexa.test/zel:2/uuid=" + uid, "",
       "[\"\", \"\", \"0\", \"0\", \"0\", \"00112233445566778899aabbccddeeff\", \"\", \"2\", "
       "\"alice@vexa.test/zel:2/uuid=00112233445566778899aabbccddeeff\", \"0\", \"1\", "
       "\"zel\", \"0\"]"},
      // A short name is the name; no type without a ':' after the '/'.
      {1, "alice@vexa.test/zeldesk", "SHORT",
       "[\"SHORT\", \"\", \"0\", \"0\", \"0\", \"\", \"\", \"2\", \"alice@vexa.test/zeldesk\", "
       "\"1\", \"0\", \"\", \"0\"]"},
      {3, "alice@vexa.test/zelserver:1", "AWAY", nullptr},     // neither on- nor offline
      {5, "bob@vexa.test/zelserver:1", "EVE", nullptr},        // another account
      {5, "alice@vexa.test.evil/zelserver:1", "EVE", nullptr},  // another domain
      {5, "alice@vexa.test/rizizedu", "PC", nullptr},           // not a desktop server
      {5, "alice@vexa.test/zelserver:1", "PC",
       "[\"PC\", \"\", \"0\", \"0\", \"0\", \"\", \"\", \"2\", \"alice@vexa.test/zelserver:1\", "
       "\"5\", \"0\", \"zelserver\", \"1\"]"},
      {5, cut, "PC", cut_line.c_str()},
  };
  probe_recorder handler;
  callback_capture capture;
  std::string expected;
  {
    jingle_client glue;
    nt_ctx* ctx = start_alice_glue(&glue, &handler);
    ASSERT_NE(nullptr, ctx);
    for (const row& r : rows) {
      jingle_client::on_roster(ctx, r.show, r.jid.c_str(), r.computer_name.c_str(), "");
      if (r.line != nullptr)
        expected += std::string("{\"callback\": \"internet_update_roster_cb\", \"params\": ") +
                    r.line + "}\n";
    }
    // Without an own address (not logged in) nothing is accepted.
    memset(ctx->own_jid, 0, sizeof(ctx->own_jid));
    jingle_client::on_roster(ctx, 5, "alice@vexa.test/zelserver:1", "PC", "");
    // Every accepted record is queued for a consumer.
    for (const row& r : rows) {
      if (r.line == nullptr) continue;
      _server_info* record = glue.pop_server_info();
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(r.jid.substr(0, sizeof(record->jid) - 1), record->jid);
      delete record;
    }
    glue.destroy();
    EXPECT_EQ(nullptr, glue.pop_server_info());
    EXPECT_EQ(0, glue.running_probes());
  }
  EXPECT_EQ(expected, capture.lines());
  // Not logged in: the one probe ends at once, without an address.
  EXPECT_EQ(std::vector<std::string>{"alice@vexa.test/zelserver:1"}, handler.added);
  EXPECT_EQ(handler.added, handler.ended);
}

TEST(JingleClient, TheTypeAndLocalAddressFlagComeFromTheResource) {
  struct row {
    const char* jid;
    const char* type;
    int upnp;
  } rows[] = {
      {"a@b/zelserver:1", "zelserver", 1}, {"a@b/zelserver:0", "zelserver", 0},
      {"a@b/zel:3f", "zel", 1},            {"a@b/zel:1e", "zel", 0},
      {"a@b/zel:", "zel", 0},              {"a@b/zel:x1", "zel", 0},
      {"a@b/zel", "", 0},                  {"a@b", "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.jid);
    char type[64];
    uint8_t upnp = 9;
    jingle_client::parse_jingle_type(r.jid, type, sizeof(type), &upnp);
    EXPECT_STREQ(r.type, type);
    EXPECT_EQ(r.upnp, upnp);
  }
  // A long type is cut to the field.
  char small[4];
  uint8_t upnp = 0;
  jingle_client::parse_jingle_type("a@b/zelserver:1", small, sizeof(small), &upnp);
  EXPECT_STREQ("zel", small);
  EXPECT_EQ(1, upnp);
}

}  // namespace

namespace {

// The module's channel-state reports: 15 opens a channel, 11 and 13 close
// it, other states change nothing. The call is ready once every expected
// channel is open; a close after that ends the cloud session (one abort
// with notification) and stops reads and writes at once.
TEST(JingleClient, ChannelStatesDecideWhenTheCallIsReady) {
  struct step {
    int channel, state;
    bool ready;
    int aborts;  // notified aborts of the cloud session so far
  };
  const std::vector<step> three = {
      {3, 15, false, 0},  // not expected: "doesn't support"
      {0, 15, false, 0}, {1, 15, false, 0}, {2, 12, false, 0},  // in progress: ignored
      {7, 15, false, 0},                                         // no such channel
      {2, 15, true, 0},  {2, 15, true, 0},
      {1, 13, false, 1},  // the call is over
      {0, 11, false, 1},  // later closes end nothing more
      {1, 15, false, 1},
  };
  const std::vector<step> four = {
      {0, 15, false, 0}, {1, 15, false, 0}, {2, 15, false, 0}, {3, 15, true, 0},
      {3, 11, false, 1},
  };
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    log_capture log;
    fake_control_manager cloud_session;
    class glue_with_count : public jingle_client {
     public:
      explicit glue_with_count(int n) { set_channel_count(n); }
    } glue(channels);
    glue.set_wan_manager(&cloud_session);
    glue.jingle_call_to("desk@vexa.test/zel:0");
    for (const step& s : channels == 3 ? three : four) {
      jingle_client::on_channel_state(nullptr, s.channel, s.state, 0);
      EXPECT_EQ(s.ready, glue.wait_channels(0)) << s.channel << "/" << s.state;
      EXPECT_EQ(s.aborts, cloud_session.notified_aborts.load());
    }
    EXPECT_EQ(1, cloud_session.aborts.load());
    // Not ready: neither read nor write reaches the module.
    char buffer[4];
    EXPECT_EQ(-1, glue.read(1, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, glue.write(0, buffer, sizeof(buffer)));
    EXPECT_TRUE(log.contains("jingle_client::read channel not ready"));
    EXPECT_TRUE(log.contains("jingle_client::write channel not ready"));
    EXPECT_EQ(channels == 3, log.contains("Server doesn't support CMD or DATA Channel[3] !!"));
    EXPECT_TRUE(log.contains("all channel is ready to use"));
    EXPECT_TRUE(log.contains("all channel is closed"));
    // A new call starts with every channel closed.
    for (int c = 0; c < channels; ++c) jingle_client::on_channel_state(nullptr, c, 15, 0);
    EXPECT_TRUE(glue.wait_channels(0));
    glue.jingle_call_to("desk@vexa.test/zel:0");
    EXPECT_FALSE(glue.wait_channels(0));
  }
}

// The module reports every state of a call's sessions, the first (1, the
// initiate sent) included, and a session's end (13) one message after its
// terminate: when a call is placed right after a hang-up, the earlier
// call's ends can come after the new call's sessions have begun. Nothing
// the earlier call's sessions report says anything about the new call's
// channels, nor does a state from another call client than the current
// call's (an earlier login's); the new call's own states count as ever.
TEST(JingleClient, StatesOfAnEarlierCallDoNotCountAgainstTheCurrentOne) {
  auto report = [](int channel, int state) {
    jingle_client::on_channel_state(nullptr, channel, state, 0);
  };
  fake_control_manager cloud_session;
  class glue_with_count : public jingle_client {
   public:
    glue_with_count() { set_channel_count(3); }
  } glue;
  glue.set_wan_manager(&cloud_session);
  glue.jingle_call_to("desk@vexa.test/zel:0");
  for (int c = 0; c < 4; ++c) report(c, 1);
  for (int c = 0; c < 3; ++c) report(c, 15);
  ASSERT_TRUE(glue.wait_channels(0));
  // Hung up: the terminates go out; the next call is placed at once.
  for (int c = 0; c < 4; ++c) report(c, 10);
  glue.jingle_call_to("desk@vexa.test/zel:0");
  for (int c = 0; c < 4; ++c) report(c, 1);
  report(0, 15);  // the earlier call's channel, writable late
  for (int c = 0; c < 4; ++c) report(c, 13);
  int another = 0;
  jingle_client::on_channel_state(reinterpret_cast<ZEL_CallClient*>(&another), 1, 11, 0);

  // Nothing of that ends the new call's wait before its time.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(glue.wait_channels(1));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin)
                .count(),
            1000);
  report(1, 15);
  report(2, 15);
  EXPECT_FALSE(glue.wait_channels(0));  // channel 0 of this call is not open yet
  report(0, 15);
  EXPECT_TRUE(glue.wait_channels(0));
  EXPECT_EQ(0, cloud_session.aborts.load());
  // A close of the new call's own ends its session.
  report(2, 11);
  EXPECT_FALSE(glue.wait_channels(0));
  EXPECT_EQ(1, cloud_session.notified_aborts.load());
}

void report_login_state(int state) {
  nt_login_status status{};
  status.state = state;
  jingle_client::on_login_status(nullptr, status);
}

bool probes_end(jingle_client* glue) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (glue->running_probes() > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The module reports presence on its login thread and login states on its
// status thread, so a desktop server can be reported online while the glue
// still holds "logging in". Its probe waits for the login's outcome: it
// asks once the login is done, and ends without asking when the login
// fails or the glue goes away.
TEST(JingleClientThreaded, ADesktopServerReportedBeforeTheLoginIsDoneWaitsForIt) {
  const char* desk = "alice@vexa.test/zelserver:1";
  for (int outcome : {3, 4, 0}) {  // logged in, error, glue destroyed
    SCOPED_TRACE(outcome);
    probe_recorder handler;
    callback_capture capture;
    log_capture log;
    jingle_client glue;
    nt_ctx* ctx = start_alice_glue(&glue, &handler);
    ASSERT_NE(nullptr, ctx);
    report_login_state(1);
    report_login_state(2);
    jingle_client::on_roster(ctx, 5, desk, "PC", "");
    EXPECT_EQ(1, glue.running_probes());
    if (outcome != 0) report_login_state(outcome);
    else glue.destroy();
    ASSERT_TRUE(probes_end(&glue));
    EXPECT_EQ(std::vector<std::string>{desk}, handler.added);
    EXPECT_EQ(handler.added, handler.ended);
    // Only a finished login asks the module (which, with no server behind
    // this test, fails the request).
    EXPECT_EQ(outcome == 3, log.contains("request iplist failed")) << log.text();
    glue.destroy();
    // The module's context outlives the glue (it is the process's); each
    // round makes its own.
    nt_destroy(ctx);
  }
}

// At quit during a login the glue closes while the module still reports
// presence. A desktop server reported online while destroy() runs is
// handed back to the controller at once, before destroy() returns: no
// probe starts that would call the controller after it is gone.
TEST(JingleClientThreaded, NoProbeStartsOnceTheGlueCloses) {
  const char* desk = "alice@vexa.test/zelserver:1";
  class closing_handler : public jingle_client_handler {
   public:
    explicit closing_handler(jingle_client* glue) : m_glue(glue) {}
    bool add_server(_server_info*) override {
      m_reporter = std::this_thread::get_id();
      entered = true;
      // Goes on once destroy() has closed the glue's queues.
      m_glue->get_login_status(true);
      return true;
    }
    void on_xf_handshake_handler(_server_info* record) override {
      if (std::this_thread::get_id() != m_reporter) {
        // A probe's thread: let it come as late as it may, after destroy().
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (!destroyed && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        late = true;
      }
      ++ended;
      delete record;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> late{false};
    std::atomic<int> ended{0};

   private:
    jingle_client* m_glue;
    std::thread::id m_reporter;
  };
  callback_capture capture;
  jingle_client glue;
  closing_handler handler(&glue);
  nt_ctx* ctx = start_alice_glue(&glue, &handler);
  ASSERT_NE(nullptr, ctx);
  report_login_state(1);
  report_login_state(2);
  std::thread reporter([&] { jingle_client::on_roster(ctx, 5, desk, "PC", ""); });
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!handler.entered && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(handler.entered);
  glue.destroy();
  EXPECT_EQ(1, handler.ended.load());
  EXPECT_EQ(0, glue.running_probes());
  handler.destroyed = true;
  reporter.join();
  EXPECT_TRUE(probes_end(&glue));
  EXPECT_FALSE(handler.late);
  nt_destroy(ctx);
}

}  // namespace
