// The cloud login end to end (under ThreadSanitizer too): a scripted UI
// drives build/bin/vexa_viewer through its bridge (JSON lines) against
// prosody on 127.0.0.1, with a second resource of the account as the
// desktop server (tools/cloud_peers/desk_presence_peer.py, or
// tools/desk_cloud_peer where it must answer for its local addresses, which
// desk_server_sim then answers the LAN probe on), and against the scripted
// XMPP server for a long server list.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/talk/base/net_peers.h"
#include "tests/viewer/child_process.h"
#include "tests/viewer/viewer_cloud_fixture.h"

namespace {

using namespace test_support;

class ViewerCloudThreaded : public viewer_cloud_fixture {};

TEST_F(ViewerCloudThreaded, LoginShowsTheDesktopServersAndLogsOut) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  const std::string desk_jid = "alice@vexa.test/zelserver:1";
  child desk, stranger;
  ASSERT_TRUE(desk.spawn({net_test::kPython, bin("desk_presence_peer.py"), "--port",
                          std::to_string(prosody().c2s_port()), "--jid", desk_jid, "--password",
                          "alice-secret", "--ca", prosody().ca_file(), "--computer-name",
                          "DESKPC" + uid},
                         {}));
  ASSERT_TRUE(desk.wait_for("online", kGuardMs));
  ASSERT_TRUE(stranger.spawn({net_test::kPython, bin("desk_presence_peer.py"), "--port",
                              std::to_string(prosody().c2s_port()), "--jid",
                              "bob@vexa.test/zelserver:1", "--password", "bob-secret", "--ca",
                              prosody().ca_file(), "--computer-name", "EVE" + uid},
                             {}));
  ASSERT_TRUE(stranger.wait_for("online", kGuardMs));

  start_viewer_for_prosody();
  login("alice@vexa.test", "alice-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});

  // The desktop server, online: its name and identity from the computer
  // name, type and local-address flag from the resource.
  std::string line;
  ASSERT_TRUE(next_callback("internet_update_roster_cb", &line));
  EXPECT_EQ(callback("internet_update_roster_cb", {"DESKPC", "", "0", "0", "0", uid, "", "2",
                                                   desk_jid, "5", "1", "zelserver", "1"}),
            line);
  // The desktop server sees the viewer come online.
  EXPECT_TRUE(desk.wait_for("presence from=alice@vexa.test/rizizedu", kGuardMs));

  // Another account's presence is dropped.
  stranger.send("directed alice@vexa.test/rizizedu");
  ASSERT_TRUE(stranger.wait_for("directed to=", kGuardMs));
  // It arrives in its own time: the desktop server's next presence may pass it.
  EXPECT_TRUE(wait_log("jid=<bob@vexa.test/zelserver:1>"));

  // Offline: the offline form.
  desk.send("offline");
  ASSERT_TRUE(next_callback("internet_update_roster_cb", &line));
  EXPECT_EQ(callback("internet_update_roster_cb", {"", "", "0", "0", "0", "", "", "2", desk_jid,
                                                   "0", "0", "zelserver", "1"}),
            line);
  for (const std::string& other : m_others)
    EXPECT_EQ(std::string::npos, other.find("bob@")) << other;

  send("internet_logout");
  expect_login_cbs({login_cb("INTERNET_ERROR", "NONE"), login_cb("INTERNET_QUIT", "NONE")});
  expect_clean_quit();

  std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("jingle_client::jid is unvalid"));
  EXPECT_NE(std::string::npos, log.find("jid=<bob@vexa.test/zelserver:1>"));
  EXPECT_EQ(std::string::npos, log.find("alice-secret"));
}

TEST_F(ViewerCloudThreaded, AWrongPasswordIsAnAuthenticationErrorThenQuit) {
  start_viewer_for_prosody();
  login("alice@vexa.test", "not-alices-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_ERROR", "AUTH_FAILED"),
                    login_cb("INTERNET_QUIT", "NONE")});
  // The right password works afterwards in the same process.
  login("alice@vexa.test", "alice-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});
  expect_clean_quit();
  std::string log = log_text();
  EXPECT_EQ(std::string::npos, log.find("not-alices-secret"));
  EXPECT_EQ(std::string::npos, log.find("alice-secret"));
}

TEST_F(ViewerCloudThreaded, ALongServerListFromTheServerStaysWithinTheGluesBuffer) {
  net_test::TempDir dir;
  net_test::TestCA ca(dir, "cloud");
  ca.Issue("server", "vexa.test", "DNS:vexa.test");
  child server;
  ASSERT_TRUE(server.spawn({net_test::kPython, bin("scripted_xmpp_server.py"), "--cert",
                            dir.File("server.pem"), "--key", dir.File("server.key"),
                            "--password", "secret", "--server-list-bytes", "2048"},
                           {}));
  std::string ready;
  ASSERT_TRUE(server.wait_for("ready port=", kGuardMs, &ready));
  // vexa.test is the maker's domain here: the login goes to a bridge host.
  start_viewer({"VEXA_CLOUD_ACCOUNT_DOMAIN=vexa.test",
                "VEXA_CLOUD_XMPP_PORT=" + field(ready, "port"),
                "VEXA_TLS_CA_FILE=" + ca.Cert()});
  login("alice@vexa.test", "secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});
  ASSERT_TRUE(server.wait_for("serverlist bytes=", kGuardMs));
  send("internet_logout");
  expect_login_cbs({login_cb("INTERNET_ERROR", "NONE"), login_cb("INTERNET_QUIT", "NONE")});
  expect_clean_quit();
  // The glue logged the list it holds: the names that fit its buffer.
  std::string log = log_text();
  size_t at = log.find("login to <bridge-0000.cloud-service.vexa.test bridge-0001.");
  ASSERT_NE(std::string::npos, at) << log;
  size_t end = log.find('>', at);
  EXPECT_LE(end - at - strlen("login to <"), 511u);
}

// A desktop server that lists 127.0.0.1 where a test desktop server answers
// the LAN probe with its identity: the UI learns that address, and "start"
// for the record with it runs a LAN session there.
TEST_F(ViewerCloudThreaded, AReachableLocalAddressReachesTheUiAndALanSessionStartsThere) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  const std::string desk_jid = "alice@vexa.test/zelserver:1";
  const char* kPassword = "open sesame";
  child sim, desk;
  int port = start_desk_server(&sim, kPassword, {"--uid", uid});
  ASSERT_NE(0, port);
  std::string ports[3] = {std::to_string(port), std::to_string(port + 1),
                          std::to_string(port + 2)};
  start_desk(&desk, desk_jid, "DESKPC" + uid, {"--address", "127.0.0.1:" + ports[0]});

  start_viewer_for_prosody();
  login("alice@vexa.test", "alice-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});
  std::string line;
  ASSERT_TRUE(next_roster_with("127.0.0.1", &line));
  EXPECT_EQ(callback("internet_update_roster_cb",
                     {"DESKPC", "127.0.0.1", ports[0], ports[1], ports[2], uid, "", "2", desk_jid,
                      "5", "1", "zelserver", "1"}),
            line);
  EXPECT_TRUE(desk.wait_for("answer to=alice@vexa.test/rizizedu query=0", kGuardMs));
  EXPECT_TRUE(sim.wait_for("probe_reply", kGuardMs));

  send("start", "\"127.0.0.1\", \"" + digest_hex(kPassword) + "\", \"" + ports[0] + "\", \"" +
                    ports[1] + "\", \"" + ports[2] + "\", \"1\", \"1\", \"" + desk_jid +
                    "\", \"5\", \"1\"");
  ASSERT_TRUE(next_callback("connect_ret_cb", &line));
  EXPECT_NE(std::string::npos, line.find("CONNECT_AUTH_ACCEPT")) << line;
  ASSERT_TRUE(next_callback("start_stream", &line));
  EXPECT_TRUE(wait_log("vexa_client::connect_to_upnp_server- status:0"));
  expect_clean_quit();
}

TEST_F(ViewerCloudThreaded, NoAddressReachesTheUiWhenNoneAnswersWithTheIdentity) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  child sim, desk;
  // A desktop server with another identity, and a port where nothing listens.
  int port = start_desk_server(&sim, "open sesame", {"--uid", "ffeeddccbbaa99887766554433221100"});
  ASSERT_NE(0, port);
  start_desk(&desk, "alice@vexa.test/zelserver:1", "DESKPC" + uid,
             {"--address", "127.0.0.1:" + std::to_string(port), "--address",
              "127.0.0.1:" + std::to_string(net_test::FreePort())});

  start_viewer_for_prosody();
  login("alice@vexa.test", "alice-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});
  ASSERT_TRUE(wait_log("jingle_client::upnp IP address list can't reachable!!"));
  EXPECT_TRUE(sim.wait_for("probe_reply", kGuardMs));
  std::string line;
  EXPECT_FALSE(next_roster_with("127.0.0.1", &line, 300)) << line;
  expect_clean_quit();
}

// The time of day, in ms, of the first log line after from that holds
// text (the log's lines start with hh:mm:ss.mmm); -1 when there is none.
long long log_stamp_ms(const std::string& log, const std::string& text, size_t from = 0,
                       size_t* at = nullptr) {
  size_t found = log.find(text, from);
  if (found == std::string::npos) return -1;
  size_t line = log.rfind('\n', found);
  line = line == std::string::npos ? 0 : line + 1;
  int h = 0, m = 0, s = 0, ms = 0;
  if (sscanf(log.c_str() + line, "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) return -1;
  if (at != nullptr) *at = found;
  return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// A desktop server that takes the probe and never answers: the probe gives
// up after VEXA_PROBE_TIMEOUT, here 2 s. From the viewer's own log stamps,
// the probe lasts that long (not less) and no longer than a loaded machine
// needs (far below the default 15 s).
TEST_F(ViewerCloudThreaded, TheProbeOfASilentAddressEndsAfterItsSetting) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  child sim, desk;
  int port = start_desk_server(&sim, "open sesame", {"--silent"});
  ASSERT_NE(0, port);
  start_desk(&desk, "alice@vexa.test/zelserver:1", "DESKPC" + uid,
             {"--address", "127.0.0.1:" + std::to_string(port)});

  start_viewer_for_prosody({"VEXA_PROBE_TIMEOUT=2"});
  login("alice@vexa.test", "alice-secret");
  ASSERT_TRUE(sim.wait_for("silent type=", kGuardMs));
  ASSERT_TRUE(wait_log("jingle_client::upnp IP address list can't reachable!!"));
  const std::string log = log_text();
  size_t probe = 0;
  const long long started = log_stamp_ms(log, "control_manager::do_xf_handshake+", 0, &probe);
  const long long ended =
      log_stamp_ms(log, "jingle_client::upnp IP address list can't reachable!!", probe);
  ASSERT_LE(0, started) << log;
  ASSERT_LE(0, ended) << log;
  long long lasted = ended - started;
  if (lasted < 0) lasted += 24LL * 3600 * 1000;  // across midnight
  EXPECT_GE(lasted, 2000) << log;
  EXPECT_LT(lasted, 10000) << log;
  expect_clean_quit();
}

// Two desktop servers online at once, each asked for its local addresses:
// the viewer asks both before either has answered. The fast one holds its
// answer until both have been asked, the slow one for good; once the fast
// one answers, its address is probed and reported while the slow one still
// waits. The questions outlive every guard here, so only the viewer's own
// order can keep a desktop server from being asked.
TEST_F(ViewerCloudThreaded, DesktopServersAreAskedAndProbedInParallel) {
  const std::string uid = "00112233445566778899aabbccddeeff";
  const std::string asked = "asked from=alice@vexa.test/rizizedu query=0";
  child sim, fast, slow;
  int port = start_desk_server(&sim, "open sesame", {"--uid", uid});
  ASSERT_NE(0, port);
  start_desk(&slow, "alice@vexa.test/zelslow:1", "SLOWPC" + std::string(32, 'a'),
             {"--address", "127.0.0.1:" + std::to_string(port), "--answer-hold"});
  start_desk(&fast, "alice@vexa.test/zelfast:1", "FASTPC" + uid,
             {"--address", "127.0.0.1:" + std::to_string(port), "--answer-hold"});

  start_viewer_for_prosody({"VEXA_CLOUD_UPNP_LIST_WAIT_MS=600000"});
  login("alice@vexa.test", "alice-secret");
  expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                    login_cb("INTERNET_LOGGED", "NONE")});
  // Whichever is asked first holds its answer: the other must be asked all
  // the same.
  const bool slow_asked = slow.wait_for(asked, kGuardMs);
  const bool fast_asked = fast.wait_for(asked, slow_asked ? kGuardMs : 100);
  ASSERT_TRUE(slow_asked && fast_asked)
      << "with one desktop server's answer outstanding, the other was not asked within "
      << kGuardMs << " ms (slow asked: " << slow_asked << ", fast asked: " << fast_asked
      << "): the viewer asks its desktop servers one at a time";

  fast.send("release-answer");
  ASSERT_TRUE(fast.wait_for("answer to=alice@vexa.test/rizizedu query=0", kGuardMs));
  std::string line;
  ASSERT_TRUE(next_roster_with("127.0.0.1", &line));
  EXPECT_NE(std::string::npos, line.find("alice@vexa.test/zelfast:1")) << line;
  EXPECT_TRUE(sim.wait_for("probe_reply", kGuardMs));
  // The slow one still holds its answer.
  slow.drain(200);
  for (const std::string& seen : slow.seen())
    EXPECT_EQ(std::string::npos, seen.find("answer to=")) << seen;
  expect_clean_quit();
}

}  // namespace
