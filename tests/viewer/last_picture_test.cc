// The picture a desktop server sent last stays on the screen: build/bin/
// vexa_viewer under a private Xvfb views desk_server_sim, which sends N
// pictures of the H.264 fixture on one or two bands and then nothing more
// (as a desktop server does while the screen does not change); the screen
// read back from X must show picture N-1 in every band.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/media/video_test_util.h"
#include "tests/viewer/child_process.h"
#include "tests/viewer/hang_guard.h"

// Last: it brings Xlib, whose macros clash with names in other headers.
#include "tests/media/screen_picture.h"

namespace {

using namespace test_support;

const char* kPassword = "last picture";
const std::string kAccept = "\"connect_ret_cb\", \"params\": [\"CONNECT_AUTH_ACCEPT\"";

struct row {
  const char* name;
  int bands;
  bool av_sync;
  int pictures;  // sent on every band, then the server holds
  int sessions;  // one after the other in the same viewer
};

void PrintTo(const row& r, std::ostream* out) { *out << r.name; }

// What one band of the screen shows: the PSNR against the expected picture
// and the closest of the candidates (-1: black, nothing drawn).
struct band_match {
  double expected_db;
  int closest;
  double closest_db;
};

class LastPicture : public ::testing::TestWithParam<row> {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = screen_picture::private_xvfb::start_new();
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  // Every band of the screen against the candidates.
  std::vector<band_match> compare(const std::vector<uint8_t>& screen) const {
    std::vector<band_match> result;
    const int rows = screen_picture::kHeight / GetParam().bands;
    for (int b = 0; b < GetParam().bands; ++b) {
      band_match m = {0, -2, -1};
      for (size_t k = 0; k < m_candidates.size(); ++k) {
        double db = screen_picture::psnr(screen, m_candidates[k].second, screen_picture::kWidth,
                                         b * rows, rows);
        if (k == 0) m.expected_db = db;
        if (db > m.closest_db) {
          m.closest_db = db;
          m.closest = m_candidates[k].first;
        }
      }
      result.push_back(m);
    }
    return result;
  }

  bool shows_last(const std::vector<band_match>& bands) const {
    for (const band_match& m : bands)
      if (m.closest != GetParam().pictures - 1 || m.expected_db < 35.0) return false;
    return true;
  }

  static screen_picture::private_xvfb* s_xvfb;
  // {picture index, its RGB}: picture N-1 (the one expected), the three
  // before it, and black.
  std::vector<std::pair<int, std::vector<uint8_t>>> m_candidates;
};

screen_picture::private_xvfb* LastPicture::s_xvfb = nullptr;

TEST_P(LastPicture, EveryBandShowsTheLastPictureSent) {
  if (s_xvfb == nullptr) GTEST_SKIP() << "no Xvfb";
  const row& r = GetParam();
  const int last = r.pictures - 1;
  for (int k = last; k >= 0 && k >= last - 3; --k) {
    m_candidates.emplace_back(k, screen_picture::fixture_picture(r.bands, k));
    ASSERT_FALSE(m_candidates.back().second.empty()) << "no fixture picture " << k;
  }
  m_candidates.emplace_back(-1, std::vector<uint8_t>(m_candidates[0].second.size(), 0));

  const std::string dir = video_test::fixture_dir(r.bands);
  std::vector<std::string> options = {
      "--caps", std::to_string((r.bands == 2 ? 0x80 : 0) | (r.av_sync ? 0x02 : 0)),
      "--resolution", "1024x768", "--video-packets", dir + "/band0.pkt",
      "--video-interval-ms", "10", "--video-count", std::to_string(r.pictures)};
  if (r.bands == 2) options.insert(options.end(), {"--video-packets1", dir + "/band1.pkt"});
  child sim;
  const int port = start_desk_server(&sim, kPassword, options);
  ASSERT_NE(0, port) << "desk_server_sim did not start";

  child viewer;
  // Mesa and X11 keep allocations until exit; the program's own classes are
  // leak-checked in their unit tests.
  ASSERT_TRUE(viewer.spawn({bin("vexa_viewer")}, {"DISPLAY=" + s_xvfb->display(),
                                                  "SDL_VIDEODRIVER=x11",
                                                  "ASAN_OPTIONS=detect_leaks=0"}));
  for (int session = 0; session < r.sessions; ++session) {
    SCOPED_TRACE("session " + std::to_string(session + 1));
    viewer.send("{\"call\": \"start\", \"params\": [\"127.0.0.1\", \"" + digest_hex(kPassword) +
                "\", \"" + std::to_string(port) + "\", \"0\", \"0\", \"1\", \"1\", \"\", \"0\", "
                "\"0\"]}");
    ASSERT_TRUE(viewer.wait_for(kAccept, 20000));
    // Drawing has started: the screen was cleared for this session.
    ASSERT_TRUE(viewer.wait_for("\"start_stream\"", 20000));
    // Every band has had its last picture sent, and the viewer has read the
    // last one of band 0 (it acknowledges each packet of band 0 as it reads
    // it, before decoding).
    int held = 0, acks = 0;
    while (held < r.bands || acks < r.pictures) {
      std::string line;
      ASSERT_TRUE(sim.next_line(&line, 60000)) << "the server or the viewer stopped";
      if (line.compare(0, 11, "video_held ") == 0) {
        EXPECT_NE(std::string::npos, line.find("count=" + std::to_string(r.pictures))) << line;
        ++held;
      }
      if (line == "ack word=0x12340000") ++acks;
    }
    const auto read = clock_type::now();
    std::vector<band_match> bands;
    bool shown = false;
    clock_type::time_point taken;
    while (!shown && clock_type::now() - read < std::chrono::milliseconds(kHangGuardMs)) {
      taken = clock_type::now();
      bands = compare(screen_picture::read_screen(s_xvfb->display()));
      shown = shows_last(bands);
    }
    // When the screen that matched was read (the comparisons take a while).
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(taken - read).count();
    for (size_t b = 0; b < bands.size(); ++b) {
      printf("%s: band %zu closest to picture %d (%.1f dB; picture %d: %.1f dB) %lld ms after "
             "the last was read\n",
             r.name, b, bands[b].closest, bands[b].closest_db, last, bands[b].expected_db, ms);
      EXPECT_EQ(last, bands[b].closest) << "band " << b;
      EXPECT_GE(bands[b].expected_db, 35.0) << "band " << b;
    }
    if (session + 1 < r.sessions) {
      viewer.send("{\"call\": \"stop\", \"params\": []}");
      ASSERT_TRUE(sim.wait_for("closed role=control", kHangGuardMs));
    }
  }
  viewer.send("{\"call\": \"quit\", \"params\": []}");
  EXPECT_EQ(0, viewer.wait_exit(kHangGuardMs));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LastPicture,
    ::testing::Values(row{"two_bands", 2, false, 50, 1}, row{"two_bands_av_sync", 2, true, 50, 1},
                      row{"one_band", 1, false, 50, 1}, row{"one_band_av_sync", 1, true, 50, 1},
                      // The one picture is shown at the first session and at the next.
                      row{"two_bands_one_picture", 2, false, 1, 2},
                      row{"one_band_one_picture", 1, false, 1, 2}),
    [](const ::testing::TestParamInfo<row>& info) { return std::string(info.param.name); });

}  // namespace
