#include "viewer/vexa_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/viewer/child_process.h"
#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const char* kPassword = "controller";

// Waits until the log holds the line; false when the guard ran out.
bool wait_logged(const log_capture& log, const std::string& line) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!log.contains(line)) {
    if (clock_type::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

_server_info* new_record(const char* jid, const char* uid) {
  _server_info* record = new _server_info();
  SERVER_INFO_SET_TEXT(record->jid, jid);
  SERVER_INFO_SET_TEXT(record->uid, uid);
  return record;
}

// A cloud record for a desktop server that publishes local addresses.
_server_info upnp_record(const char* jid, const char* addr, int port) {
  _server_info record{};
  SERVER_INFO_SET_TEXT(record.jid, jid);
  SERVER_INFO_SET_TEXT(record.addr, addr);
  record.is_upnp = 1;
  record.thread_number = 2;
  record.port = port;
  record.vport = port + 1;
  record.aport = port + 2;
  record.width = 1024;
  record.height = 768;
  memcpy(record.pwd, sha1_digest(kPassword, strlen(kPassword)).bytes, 20);
  return record;
}

class VexaClient : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VEXA_LAN_CONNECT_BUDGET_MS", "1000", 1);
    setenv("VEXA_LAN_CONNECT_RETRY_MS", "200", 1);
  }
  void TearDown() override {
    unsetenv("VEXA_LAN_CONNECT_BUDGET_MS");
    unsetenv("VEXA_LAN_CONNECT_RETRY_MS");
    unsetenv("VEXA_XF_WAIT_SECONDS");
  }
};

TEST_F(VexaClient, ServerListKeepsOneRecordPerIdentity) {
  vexa_client client;
  _server_info* first = new_record("a@x/zel:1", "0123456789abcdef0123456789abcdef");
  _server_info* same = new_record("b@x/zel:1", "0123456789abcdef0123456789abcdef");
  _server_info* other = new_record("c@x/zel:1", "fedcba9876543210fedcba9876543210");
  EXPECT_TRUE(client.add_server(first));
  EXPECT_FALSE(client.add_server(same));  // still the caller's
  delete same;
  EXPECT_TRUE(client.add_server(other));
  EXPECT_FALSE(client.add_server(nullptr));
  // The probe's end takes the record out and frees it; the list then takes
  // the identity again.
  client.on_xf_handshake_handler(first);
  _server_info* again = new_record("a@x/zel:1", "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(client.add_server(again));
}  // the destructor frees what is still listed

TEST_F(VexaClient, ThreadedUpnpConnectWaitsForItsOwnProbeAndThenUsesTheAddress) {
  child sim;
  int port = start_desk_server(&sim, kPassword, {});
  ASSERT_NE(0, port);
  log_capture log;
  {
    vexa_client client;
    client.init();
    _server_info* probed = new_record("desk@x/zel:1", "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(client.add_server(probed));
    _server_info record = upnp_record("desk@x/zel:1", "", 0);
    bool waited = false, still_waiting = false;
    std::thread probe([&] {
      waited = wait_logged(log, "wait XF handshake: <WAIT>");
      // Another desktop server's probe does not end the wait.
      _server_info* stranger = new_record("other@x/zel:1", "ffffffffffffffffffffffffffffffff");
      SERVER_INFO_SET_TEXT(stranger->addr, "127.0.0.9");
      client.on_xf_handshake_handler(stranger);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      still_waiting = !log.contains("wait XF handshake: <RESUME>");
      // The probe hands back the record the list accepted, with the address
      // that answered.
      SERVER_INFO_SET_TEXT(probed->addr, "127.0.0.1");
      probed->port = port;
      probed->vport = port + 1;
      probed->aport = port + 2;
      client.on_xf_handshake_handler(probed);
    });
    EXPECT_EQ(0, client.connect_to_upnp_server(&record));
    probe.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(still_waiting);
    EXPECT_STREQ("127.0.0.1", record.addr);
    EXPECT_EQ(1, record.thread_number);
    // One video band on this route: the request flags carry 0x14.
    std::string auth;
    ASSERT_TRUE(sim.wait_for("auth request=", kHangGuardMs, &auth));
    EXPECT_NE(std::string::npos, auth.find("request=0002" "00c4")) << auth;
    size_t at = auth.find("request=") + 8 + 2 * 28;
    EXPECT_EQ("00000014", auth.substr(at, 8));
    client.session_start();
    // The control heartbeat goes out once every 60 status ticks, on the LAN.
    for (int i = 0; i < 60; ++i) client.status_tick(1000);
    std::string line;
    ASSERT_TRUE(sim.wait_for("control ", kHangGuardMs, &line));
    EXPECT_EQ("control type=0x2 wparam=0x0 lparam=0x0", line);
    client.session_stop(true);
    client.client_close();
  }
  EXPECT_TRUE(log.contains("wait XF handshake: <WAIT>"));
  EXPECT_TRUE(log.contains("wait XF handshake: <RESUME>"));
  EXPECT_TRUE(log.contains("<SEND SIGNAL>"));
}

TEST_F(VexaClient, UpnpRouteFallsBackToTheCloudOnlyOnFailure) {
  struct row {
    const char* name;
    std::vector<std::string> sim_options;
    int result;
    bool fallback;
  } rows[] = {
      {"busy", {"--status", "2"}, 2, false},
      {"bad password", {"--status", "1"}, 1, false},
      {"no session ports", {"--no-vport"}, 7, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    child sim;
    int port = start_desk_server(&sim, kPassword, r.sim_options);
    ASSERT_NE(0, port);
    log_capture log;
    vexa_client client;
    client.init();
    _server_info record = upnp_record("desk@x/zel:1", "127.0.0.1", port);
    EXPECT_EQ(r.result, client.connect_to_upnp_server(&record));
    EXPECT_EQ(r.fallback, log.contains("Then to try WWAN Connection!"));
    client.session_stop(true);
    client.client_close();
  }
  // Without an address the cloud call is the only route; without a cloud
  // login no call is placed, so it fails at once.
  log_capture log;
  vexa_client client;
  client.init();
  _server_info record = upnp_record("desk@x/zel:1", "", 0);
  EXPECT_EQ(7, client.connect_to_upnp_server(&record));
  EXPECT_TRUE(log.contains("vexa_client::connect_to_wwan_server+"));
  EXPECT_EQ(-1, client.connect_to_lan_server(nullptr));
  EXPECT_EQ(-1, client.connect_to_upnp_server(nullptr));
  EXPECT_EQ(-1, client.connect_to_wwan_server(nullptr));
  client.client_close();
}

// The stop comes once the connect waits (a stop before the connect began
// would be the next connect's business, not this wait's).
TEST_F(VexaClient, ThreadedStopEndsAWaitForAProbe) {
  setenv("VEXA_XF_WAIT_SECONDS", "30", 1);
  log_capture log;
  vexa_client client;
  client.init();
  ASSERT_TRUE(client.add_server(new_record("desk@x/zel:1", "0123456789abcdef0123456789abcdef")));
  _server_info record = upnp_record("desk@x/zel:1", "", 0);
  clock_type::time_point stopped_at;
  bool waited = false;
  std::thread stopper([&] {
    waited = wait_logged(log, "wait XF handshake: <WAIT>");
    stopped_at = clock_type::now();
    client.session_stop(true);
  });
  EXPECT_EQ(-1, client.connect_to_upnp_server(&record));
  stopper.join();
  EXPECT_TRUE(waited);
  // Far below the 30 seconds it would otherwise wait.
  EXPECT_LT(clock_type::now() - stopped_at, std::chrono::milliseconds(kHangGuardMs));
  client.client_close();
}

TEST_F(VexaClient, InputBeforeADisplaySessionIsDropped) {
  log_capture log;
  vexa_client client;
  client.init();
  client.event_loop(10, 20, 0, 0.0f);
  client.event_loop(29, 0, 6, 0.0f);
  EXPECT_TRUE(log.contains("vexa_client::event_loop+ x1:10 y1:20 flag:0"));
  EXPECT_FALSE(log.contains("event_loop x2:"));
  client.client_close();
}

}  // namespace
