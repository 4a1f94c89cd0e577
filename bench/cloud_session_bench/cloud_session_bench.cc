// Measures, over a cloud call on loopback, the time from the UI's "start"
// to the display's "start_stream" (the first frame of the session drawn):
// the viewer (build/bin/vexa_viewer, its window on a private Xvfb unless
// DISPLAY is set) logs in to a private prosody, desk_cloud_peer is the
// desktop server of the same account and streams the one-band fixture in
// a loop. Each run is one "start", the wait for the picture and a "stop";
// the median is printed beside the goal.
//
//   cloud_session_bench [RUNS]     (default 5)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/viewer/child_process.h"
#include "tests/viewer/ui_cipher.h"
#include "tests/xmpp/prosody_fixture.h"

// Last: it brings Xlib, whose macros clash with names in the headers above.
#include "tests/media/screen_picture.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const int kGuardMs = 30000;
const char kDeskJid[] = "bench@vexa.test/zelserver:0";

int fail(const char* what) {
  fprintf(stderr, "cloud_session_bench: %s\n", what);
  return 1;
}

// Reads the viewer's callbacks until one that contains text.
bool wait_callback(child* viewer, const std::string& text) {
  return viewer->wait_for(text, kGuardMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1) {
    fprintf(stderr, "usage: cloud_session_bench [RUNS]\n");
    return 2;
  }
  xmpp_test::ProsodyPeer::Options options;
  options.accounts = {{"bench", "bench-secret"}};
  xmpp_test::ProsodyPeer prosody(options);
  if (!prosody.ok()) return fail("prosody did not start");
  screen_picture::private_xvfb display;
  std::vector<std::string> screen;
  if (getenv("DISPLAY") == nullptr) {
    if (display.start().empty()) return fail("no DISPLAY and no Xvfb");
    screen = {"DISPLAY=" + display.display()};
  }

  // Both processes: the cloud service on loopback, the call's transport on
  // loopback.
  const std::vector<std::string> cloud = {
      "VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1",
      "VEXA_CLOUD_XMPP_PORT=" + std::to_string(prosody.c2s_port()),
      "VEXA_CLOUD_XMPP_TLS_PORT=" + std::to_string(prosody.direct_tls_port()),
      "VEXA_TLS_CA_FILE=" + prosody.ca_file(),
      "VEXA_CLOUD_BRIDGE_HOST_1=127.0.0.1", "VEXA_CLOUD_BRIDGE_HOST_2=127.0.0.1",
      "VEXA_CLOUD_TCP_STUN_HOST_1=127.0.0.1", "VEXA_CLOUD_TCP_STUN_HOST_2=127.0.0.1",
      "VEXA_P2P_ALLOW_LOOPBACK=1", "VEXA_P2P_LOOPBACK_ONLY=1", "VEXA_P2P_STUN_HOST=127.0.0.1",
      "VEXA_P2P_RELAY_HOST=127.0.0.1", "VEXA_LOG=/dev/null"};

  const std::string fixtures = std::string(VEXA_BIN_DIR) + "/../fixtures/";
  const std::string password = "open sesame";
  child desk;
  std::vector<std::string> desk_env = cloud;
  desk_env.push_back("VEXA_XMPP_PASSWORD=bench-secret");
  if (!desk.spawn({bin("desk_cloud_peer"), "--jid", kDeskJid, "--computer-name",
                   "BENCHPC" + std::string(32, '0'), "--no-address", "--desk-session",
                   "--digest", digest_hex(password), "--resolution", "1024x768",
                   "--video-packets", fixtures + "video1/band0.pkt", "--loop",
                   "--audio-rate", "48000", "--audio-packets",
                   fixtures + "audio/tone_1khz.pkt", "--audio-interval-ms", "10"},
                  desk_env) ||
      !desk.wait_for("logged-in jid=", kGuardMs))
    return fail("desk_cloud_peer did not log in");

  child viewer;
  std::vector<std::string> viewer_env = cloud;
  viewer_env.insert(viewer_env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
  viewer_env.insert(viewer_env.end(), screen.begin(), screen.end());
  if (!viewer.spawn({bin("vexa_viewer")}, viewer_env)) return fail("no viewer");
  const std::string account = "bench@vexa.test";
  viewer.send("{\"call\": \"internet_login\", \"params\": [\"" + account + "\", \"" +
              ui_encipher(account, "bench-secret", "vexa-key-suffix!") + "\"]}");
  if (!wait_callback(&viewer, std::string("\"") + kDeskJid + "\", \"5\""))
    return fail("the desktop server did not come online");

  const std::string start = "{\"call\": \"start\", \"params\": [\"\", \"" +
                            digest_hex(password) + "\", \"0\", \"0\", \"0\", \"1\", \"1\", \"" +
                            kDeskJid + "\", \"5\", \"0\"]}";
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const clock_type::time_point begin = clock_type::now();
    viewer.send(start);
    if (!wait_callback(&viewer, "\"start_stream\"")) return fail("no picture");
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - begin).count());
    viewer.send("{\"call\": \"stop\", \"params\": []}");
    if (!desk.wait_for("desk_session ends", kGuardMs)) return fail("the session did not end");
  }
  viewer.send("{\"call\": \"quit\", \"params\": []}");
  viewer.wait_for("\"cancel_cb\"", kGuardMs);

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  printf("start to first drawn frame over a cloud call on loopback (%d runs):", runs);
  for (double m : ms) printf(" %.0f", m);
  printf(" ms\nmedian %.0f ms (goal: at most 1500 ms)\n", sorted[sorted.size() / 2]);
  return 0;
}
