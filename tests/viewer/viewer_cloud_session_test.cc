// A desktop server viewed over a cloud call, end to end: the scripted UI
// drives build/bin/vexa_viewer (under a private Xvfb, sound to a file)
// against the test program's prosody, with tools/desk_cloud_peer as a
// desktop server of the same account that publishes no local address, so
// every session runs over a call between the two processes on loopback.
// Not under ThreadSanitizer: the viewer draws with Mesa's software GL, whose
// threads it cannot see into; the cloud session manager's threads are
// tested under it over a call in memory (control_manager_wan_test.cc).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cloud/intruder.h"
#include "tests/media/pcm_analysis.h"
#include "tests/viewer/hang_guard.h"
#include "tests/viewer/viewer_cloud_fixture.h"

// Last: it brings Xlib, whose macros clash with names in the headers above.
#include "tests/media/screen_picture.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const char kDeskPassword[] = "open sesame";
const char kUid[] = "00112233445566778899aabbccddeeff";
const char kDeskJid[] = "alice@vexa.test/zelserver:1";

const std::string kAccept =
    "{\"callback\": \"connect_ret_cb\", \"params\": "
    "[\"CONNECT_AUTH_ACCEPT\", \"1\", \"33554440\"]}";
const std::string kDrop =
    "{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_DROP\", \"\", \"\"]}";
const std::string kFailed =
    "{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_ACK_FAILED\", \"\", \"\"]}";

std::string fixture(const std::string& name) {
  return std::string(VEXA_BIN_DIR) + "/../fixtures/" + name;
}

long long ms_since(clock_type::time_point begin) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - begin).count();
}

class ViewerCloudSession : public viewer_cloud_fixture {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = screen_picture::private_xvfb::start_new();
    // For the clients this program runs itself (the intruder).
    setenv("VEXA_TLS_CA_FILE", prosody().ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("VEXA_TLS_CA_FILE");
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  void SetUp() override {
    char path[] = "/tmp/vexa_cloud_sound_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    m_sound = path;
  }
  void TearDown() override { unlink(m_sound.c_str()); }

  // The desktop server: alice's resource with the local-address flag but no
  // address, streaming the one-band fixture and the tone.
  void start_session_desk(child* desk, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "--no-address", "--desk-session", "--digest", digest_hex(kDeskPassword), "--caps", "0x10",
        "--cloud-flags", "0x08", "--resolution", "1024x768",
        "--video-packets", fixture("video1/band0.pkt"), "--video-interval-ms", "20",
        "--audio-rate", "48000", "--audio-frame", "480",
        "--audio-packets", fixture("audio/tone_1khz.pkt"), "--audio-interval-ms", "10",
        "--cmd-ping-ms", "100"};
    args.insert(args.end(), extra.begin(), extra.end());
    start_desk(desk, kDeskJid, std::string("DESKPC") + kUid, args);
  }

  // The viewer drawing into the Xvfb (when there is one) and playing into
  // the sound file, logged in as alice.
  void start_logged_in_viewer(std::vector<std::string> env = {}) {
    env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_sound,
                           "SDL_DISKAUDIODELAY=1"});
    if (s_xvfb != nullptr)
      env.insert(env.end(), {"DISPLAY=" + s_xvfb->display(), "SDL_VIDEODRIVER=x11"});
    start_viewer_for_prosody(env);
    login("alice@vexa.test", "alice-secret");
    expect_login_cbs({login_cb("INTERNET_START", "NONE"), login_cb("INTERNET_LOGGING", "NONE"),
                      login_cb("INTERNET_LOGGED", "NONE")});
  }

  // "start" for a cloud record: no address, 1024 x 768, landscape.
  void start_cloud(const std::string& jid = kDeskJid, const std::string& upnp = "1") {
    send("start", "\"\", \"" + digest_hex(kDeskPassword) +
                      "\", \"0\", \"0\", \"0\", \"1\", \"1\", \"" + jid + "\", \"5\", \"" + upnp +
                      "\"");
  }

  // Waits for the roster's report of jid online (earlier reports are
  // passed over).
  bool wait_online(const std::string& jid) {
    std::string line;
    while (next_callback("internet_update_roster_cb", &line))
      if (line.find("\"" + jid + "\", \"5\"") != std::string::npos) return true;
    return false;
  }

  // The next connect_ret_cb, or "" when none came within ms.
  std::string next_connect_result(int ms = kGuardMs) {
    std::string line;
    return next_callback("connect_ret_cb", &line, ms) ? line : "";
  }

  static screen_picture::private_xvfb* s_xvfb;
  std::string m_sound;
};

screen_picture::private_xvfb* ViewerCloudSession::s_xvfb = nullptr;

// The whole session: connect over the call, the picture and the sound of
// the desktop server, input to it, the command channel both ways, the stop
// that ends both sides, and a second session after it.
TEST_F(ViewerCloudSession, ADesktopServerIsViewedOverACloudCall) {
  child desk;
  start_session_desk(&desk);
  start_logged_in_viewer();
  // Online, with no local address: "start" places the call (after the
  // local-address probe, when one runs, found nothing).
  ASSERT_TRUE(wait_online(kDeskJid));
  start_cloud();
  EXPECT_EQ(kAccept, next_connect_result());
  std::string line;
  ASSERT_TRUE(next_callback("start_stream", &line));
  EXPECT_TRUE(wait_log("vexa_client::connect_to_upnp_server- status:0"));
  // The desktop server's channel options came: the call has the command
  // channel.
  EXPECT_TRUE(wait_log("jingle_client::server has feature to support CMD + DATA Channnel"));
  // The desktop server's event lines are read in order: what comes first
  // is waited for first.
  EXPECT_TRUE(desk.wait_for("cmd sub=3 w4=1", kGuardMs));  // the viewer's switch
  ASSERT_TRUE(desk.wait_for("video_sent index=60 ", kGuardMs));
  // All of the tone, two frames a packet.
  ASSERT_TRUE(desk.wait_for("audio_sent index=100 ", kGuardMs));

  // The picture: the last frame the desktop server sent, not an earlier one.
  if (s_xvfb != nullptr) {
    const std::vector<uint8_t> last = screen_picture::fixture_picture(1, 59);
    const std::vector<uint8_t> early = screen_picture::fixture_picture(1, 0);
    double quality = 0;
    std::vector<uint8_t> screen;
    auto deadline = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
    while (quality < 30 && clock_type::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      screen = screen_picture::read_screen(s_xvfb->display());
      quality = screen_picture::psnr(screen, last);
    }
    const double early_quality = screen_picture::psnr(screen, early);
    printf("window against the last frame: %.1f dB, against the first: %.1f dB\n", quality,
           early_quality);
    EXPECT_GE(quality, 30.0);
    EXPECT_LT(early_quality, quality - 10);
  }

  // Touches and keys reach the desktop server as control messages.
  struct row {
    std::string params;
    std::vector<std::string> messages;
  } rows[] = {
      {"100, 200, 0", {"type=0x6 wparam=0x0 lparam=0xc80064"}},
      {"100, 200, 21",
       {"type=0x5 wparam=0x0 lparam=0xc80064", "type=0x5 wparam=0x0 lparam=0xc80064"}},
      {"29, 0, 6", {"type=0x1 wparam=0x41 lparam=0x1e"}},
      {"29, 1, 6", {"type=0x2 wparam=0x41 lparam=0xc000001e"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.params);
    send("event_loop", r.params);
    for (const std::string& expected : r.messages) {
      ASSERT_TRUE(desk.wait_for("control ", kGuardMs, &line));
      EXPECT_EQ("control " + expected, line);
    }
  }

  // Another client of the account initiates a session with the viewer:
  // refused, and the running session goes on.
  EXPECT_EQ("error", cloud_test::SendIntruderInitiate(prosody().c2s_port(), "alice",
                                                      "alice-secret", "intruder",
                                                      "alice@vexa.test/rizizedu"));
  send("event_loop", "300, 400, 0");
  ASSERT_TRUE(desk.wait_for("control ", kGuardMs, &line));
  EXPECT_EQ("control type=0x6 wparam=0x0 lparam=0x190012c", line);

  // The desktop server's pings on the command channel are measured (the
  // statistics show a smallest round trip).
  std::regex measured("Ping:[0-9]+\\((-?[0-9]+)<");
  auto pinged = [&] {
    const std::string log = log_text();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), measured);
         it != std::sregex_iterator(); ++it)
      if ((*it)[1] != "-1") return true;
    return false;
  };
  auto deadline = clock_type::now() + std::chrono::milliseconds(kGuardMs);
  while (!pinged() && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(pinged());

  // The stop ends the session on both sides; the tone was played.
  const clock_type::time_point stopped = clock_type::now();
  send("stop");
  EXPECT_TRUE(wait_log("vexa_client::session_stop-"));
  // The control read can end before the call's end reaches the session's
  // owner: the two lines come in either order.
  if (!desk.wait_for_all({"desk_session ends", "closed role=control"}, kGuardMs)) {
    // What the desktop server saw of the hang-up, and where its control
    // read waits.
    cloud_test::ReportDeskCloudPeer(desk, 40);
    ADD_FAILURE() << "the desktop server's session did not end after the stop";
  }
  EXPECT_LT(ms_since(stopped), kHangGuardMs);
  std::vector<int16_t> pcm = pcm_analysis::read_s16_file(m_sound);
  for (int channel : {0, 1}) {
    auto m = pcm_analysis::measure(pcm_analysis::channel_of(pcm, 2, channel), 48000);
    EXPECT_NEAR(m.frequency, 1000.0, 10.0) << "channel " << channel;
    EXPECT_GT(m.sound_seconds, 1.0) << "channel " << channel;
  }

  // A second session over a new call.
  start_cloud();
  EXPECT_EQ(kAccept, next_connect_result());
  ASSERT_TRUE(next_callback("start_stream", &line));
  EXPECT_TRUE(desk.wait_for("desk_session starts", kGuardMs));
  expect_clean_quit();
  EXPECT_TRUE(desk.wait_for("desk_session ends", kGuardMs));
}

// A session whose stream is lost ends with "CONNECT_DROP" within seconds,
// whatever lost it, and the viewer takes the next "start".
TEST_F(ViewerCloudSession, ALostStreamIsADropAndTheNextStartWorks) {
  struct row {
    const char* name;
    std::vector<std::string> desk_args;
    const char* command;  // to the desktop server after its fifth picture
    const char* lost;     // its event line when the stream is lost
    bool offline;         // the desktop server is gone afterwards
  } rows[] = {
      {"oversize video length", {"--oversize-video-at", "5"}, nullptr, "video_oversize_sent",
       false},
      {"video stream reset", {}, "reset-video", "reset-video sent", false},
      {"the desktop server goes offline", {}, "offline", "offline", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    child desk;
    start_session_desk(&desk, r.desk_args);
    start_logged_in_viewer();
    ASSERT_TRUE(wait_online(kDeskJid));
    start_cloud(kDeskJid, "0");
    ASSERT_EQ(kAccept, next_connect_result());
    ASSERT_TRUE(desk.wait_for("video_sent index=4 ", kGuardMs));
    if (r.command != nullptr) desk.send(r.command);
    ASSERT_TRUE(desk.wait_for(r.lost, kGuardMs));
    const clock_type::time_point lost = clock_type::now();
    EXPECT_EQ(kDrop, next_connect_result());
    EXPECT_LT(ms_since(lost), 5000);
    if (r.offline) {
      desk.kill_now();
      start_session_desk(&desk);
      ASSERT_TRUE(wait_online(kDeskJid));
    }
    start_cloud(kDeskJid, "0");
    EXPECT_EQ(kAccept, next_connect_result());
    expect_clean_quit();
    m_viewer.kill_now();
    m_others.clear();
  }
}

// A connect to a desktop server that does not take the call: it ends with
// the failure when the call is rejected or terminated, and when it is
// ignored, at the end of the channel wait, or at once at a "cancel" (which
// alone is answered). The viewer then connects to a desktop server that
// takes the call. The scripted desktop servers never answer the request for
// the channel options: the viewers wait a second for it.
TEST_F(ViewerCloudSession, ACallThatIsNotTakenEndsTheConnect) {
  // Only the ignored call waits its channel wait out. For the others the
  // wait is far beyond the guard: only the answer, the cancel or the call's
  // set-up ends their connect, however long a loaded machine takes for it.
  const int kWaitSeconds = 4;
  const int kLongWaitSeconds = 10 * kGuardMs / 1000;
  struct row {
    const char* name;
    const char* answer;     // the desktop server's --session-answer
    const char* answered;   // its event line once it answered, or null
    bool cancel;
    int wait_seconds;       // the viewer's channel wait
  } rows[] = {
      {"ignored", "ignore", nullptr, false, kWaitSeconds},
      {"rejected", "reject", "rejected sid=", false, kLongWaitSeconds},
      {"terminated", "terminate", "terminated sid=", false, kLongWaitSeconds},
      {"ignored, cancelled", "ignore", nullptr, true, kLongWaitSeconds},
  };
  int viewer_wait = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.wait_seconds != viewer_wait) {
      if (viewer_wait != 0) {
        expect_clean_quit();
        m_viewer.kill_now();
        m_others.clear();
      }
      start_logged_in_viewer({"VEXA_CLOUD_INFO_WAIT_MS=1000",
                              "VEXA_CLOUD_CHANNEL_WAIT_SECONDS=" + std::to_string(r.wait_seconds)});
      viewer_wait = r.wait_seconds;
    }
    child desk;
    start_desk(&desk, kDeskJid, std::string("DESKPC") + kUid, {"--session-answer", r.answer});
    ASSERT_TRUE(wait_online(kDeskJid));
    const clock_type::time_point started = clock_type::now();
    start_cloud(kDeskJid, "0");
    ASSERT_TRUE(desk.wait_for("session-message type=initiate", kGuardMs));
    clock_type::time_point acted = clock_type::now();
    if (r.answered != nullptr) {
      ASSERT_TRUE(desk.wait_for(r.answered, kGuardMs));
      acted = clock_type::now();
    }
    if (r.cancel) {
      acted = clock_type::now();
      send("cancel");
      std::string line;
      ASSERT_TRUE(m_viewer.next_line(&line, kGuardMs));
      EXPECT_EQ("{\"callback\": \"cancel_cb\", \"params\": []}", line);
    } else {
      EXPECT_EQ(kFailed, next_connect_result());
      if (r.answered == nullptr) {
        EXPECT_GE(ms_since(started), kWaitSeconds * 1000);
      }
    }
    // Long before the long channel wait would have ended it.
    if (r.wait_seconds == kLongWaitSeconds) {
      EXPECT_LT(ms_since(acted), kGuardMs);
    }
    desk.kill_now();
  }
  child desk;
  start_session_desk(&desk);
  ASSERT_TRUE(wait_online(kDeskJid));
  start_cloud(kDeskJid, "0");
  EXPECT_EQ(kAccept, next_connect_result());
  expect_clean_quit();
}

}  // namespace
