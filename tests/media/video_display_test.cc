#include "media/video_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/pdl.h"
#include "runtime/upgrade_notice.h"
#include "tests/media/video_test_util.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A hang would be for ever; this only allows for a loaded machine.
const double kPrompt = 5.0;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct band_case {
  int width, height, bands;
  std::vector<video_display::band_rect> want;
};

TEST(VideoDisplayBands, Table) {
  const band_case cases[] = {
      {1024, 768, 1, {{0, 0, 1024, 768}}},
      {1024, 768, 2, {{0, 0, 1024, 384}, {0, 384, 1024, 384}}},
      {1024, 765, 2, {{0, 0, 1024, 382}, {0, 382, 1024, 383}}},
      {1024, 765, 1, {{0, 0, 1024, 764}}},
      {1024, 770, 3, {{0, 0, 1024, 256}, {0, 256, 1024, 256}, {0, 512, 1024, 258}}},
      // Out-of-range counts are kept within 1 to 4.
      {1024, 768, 0, {{0, 0, 1024, 768}}},
      {800, 600, 9, {{0, 0, 800, 150}, {0, 150, 800, 150}, {0, 300, 800, 150}, {0, 450, 800, 150}}},
  };
  for (const band_case& c : cases) {
    video_display display(c.bands);
    display.set_video(c.width, c.height, c.bands);
    for (size_t i = 0; i < c.want.size(); ++i) {
      video_display::band_rect b = display.band(static_cast<int>(i));
      EXPECT_EQ(b.x, c.want[i].x);
      EXPECT_EQ(b.y, c.want[i].y) << c.height << "/" << c.bands << " band " << i;
      EXPECT_EQ(b.width, c.want[i].width);
      EXPECT_EQ(b.height, c.want[i].height) << c.height << "/" << c.bands << " band " << i;
    }
  }
}

// A planar 4:2:0 picture of one colour, as a decoder hands it over.
struct picture {
  picture(int w, int h, int y, int cb, int cr) : frame(av_frame_alloc()) {
    frame->width = w;
    frame->height = h;
    frame->format = 0;  // yuv420p
    av_frame_get_buffer(frame, 32);
    for (int r = 0; r < h; ++r) memset(frame->data[0] + r * frame->linesize[0], y, w);
    for (int r = 0; r < (h + 1) / 2; ++r) {
      memset(frame->data[1] + r * frame->linesize[1], cb, (w + 1) / 2);
      memset(frame->data[2] + r * frame->linesize[2], cr, (w + 1) / 2);
    }
  }
  ~picture() { av_frame_free(&frame); }
  AVFrame* frame;
};

class VideoDisplayThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VEXA_DISPLAY_IDLE_MS", "100", 1);
    g_upgrade_pending = false;
  }
  void TearDown() override { unsetenv("VEXA_DISPLAY_IDLE_MS"); }
};

TEST_F(VideoDisplayThreaded, CopiesEachBandIntoItsPlace) {
  const int w = 64, h = 48;
  video_display display(2);
  display.set_video(w, h, 2);
  ASSERT_TRUE(display.start());
  display.session_open();

  picture top(w, h / 2, 50, 100, 150), bottom(w, h / 2, 51, 101, 151);
  // Larger than its band: must not spill into band 1.
  picture tall(w, h, 60, 110, 160);
  // Smaller than its band: fills only its own corner.
  picture small(w / 2, 10, 200, 210, 220);
  auto feed = [&](int band, std::vector<AVFrame*> pictures) {
    for (AVFrame* p : pictures) display.on_frame(p, band);
  };
  std::thread d0(feed, 0, std::vector<AVFrame*>{top.frame, top.frame, tall.frame});
  std::thread d1(feed, 1, std::vector<AVFrame*>{bottom.frame, bottom.frame, small.frame});
  d0.join();
  d1.join();

  std::vector<uint8_t> f;
  int fw = 0, fh = 0;
  display.copy_frame(&f, &fw, &fh);
  ASSERT_EQ(fw, w);
  ASSERT_EQ(fh, h);
  ASSERT_EQ(f.size(), static_cast<size_t>(w * h + 2 * (h * (w / 2) / 2)));
  const uint8_t* cb = f.data() + w * h;
  const uint8_t* cr = cb + h * (w / 2) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int want = y < h / 2 ? 60 : (y < h / 2 + 10 && x < w / 2 ? 200 : 51);
      ASSERT_EQ(f[y * w + x], want) << x << "," << y;
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      bool small_part = y >= h / 4 && y < h / 4 + 5 && x < w / 4;
      int want_cb = y < h / 4 ? 110 : (small_part ? 210 : 101);
      int want_cr = y < h / 4 ? 160 : (small_part ? 220 : 151);
      ASSERT_EQ(cb[y * (w / 2) + x], want_cb) << x << "," << y;
      ASSERT_EQ(cr[y * (w / 2) + x], want_cr) << x << "," << y;
    }
  }

  display.session_close();
  auto start = clock_type::now();
  display.close();
  EXPECT_LT(seconds_since(start), kPrompt);
  // The session's buffer is gone once drawing stopped.
  display.copy_frame(&f, &fw, &fh);
  EXPECT_TRUE(f.empty());
}

// Bands need not deliver as many pictures each: a band that has stopped
// (its server sends nothing more for it) never keeps the other band's later
// pictures from being copied and drawn.
TEST_F(VideoDisplayThreaded, ABandThatStoppedDoesNotHoldBackTheOther) {
  const int w = 32, h = 32;
  struct count_case {
    int pictures[2];
  } cases[] = {{{5, 1}}, {{1, 5}}, {{4, 0}}, {{3, 3}}};
  for (const count_case& c : cases) {
    const std::string name =
        std::to_string(c.pictures[0]) + " and " + std::to_string(c.pictures[1]) + " pictures";
    video_display display(2);
    display.set_video(w, h, 2);
    ASSERT_TRUE(display.start());
    display.session_open();
    const long drawn_before = display.frames_drawn();
    // Picture k of band b has luma 10 * (b + 1) + k.
    std::atomic<int> done{0};
    auto feed = [&](int band) {
      for (int k = 1; k <= c.pictures[band]; ++k) {
        picture p(w, h / 2, 10 * (band + 1) + k, 128, 128);
        display.on_frame(p.frame, band);
      }
      ++done;
    };
    std::thread d0(feed, 0), d1(feed, 1);
    auto start = clock_type::now();
    while (done < 2 && seconds_since(start) < kPrompt)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done, 2) << name << ": a decoder is still held";
    // Frees a held decoder (the fault this guards against) so the test ends.
    if (done < 2) display.close();
    d0.join();
    d1.join();
    std::vector<uint8_t> f;
    display.copy_frame(&f, nullptr, nullptr);
    ASSERT_FALSE(f.empty()) << name;
    for (int band = 0; band < 2; ++band) {
      const int want = c.pictures[band] ? 10 * (band + 1) + c.pictures[band] : 0;
      EXPECT_EQ(f[(band * h / 2) * w], want) << name << ", band " << band;
    }
    // One cycle per copy of the busier band. A decoder's hand-off returns
    // once its picture is copied, and the next copy may be made while the
    // cycle before is still drawing, so the last two cycles can still be
    // under way here.
    const int most = std::max(c.pictures[0], c.pictures[1]);
    auto drawing = clock_type::now();
    while (display.frames_drawn() - drawn_before < most && seconds_since(drawing) < kPrompt)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(display.frames_drawn() - drawn_before, most) << name;
    display.session_close();
    display.close();
  }
}

// Decoders that deliver as fast as the display lets them: every picture of
// every band is drawn, in order, and none is overwritten before it was
// drawn; the frames count what they hold, and the last frame holds the
// last pictures.
TEST_F(VideoDisplayThreaded, EveryPictureIsDrawnInOrderAndNoneSkipped) {
  const int w = 32, h = 32, pictures = 40;
  for (int bands = 1; bands <= 2; ++bands) {
    SCOPED_TRACE(std::to_string(bands) + " band(s)");
    video_display display(bands);
    display.set_video(w, h, bands);
    video_test::frame_log recorder(4096);
    display.set_draw_observer(&recorder);
    ASSERT_TRUE(display.start());
    display.session_open();
    // Picture k of band b has luma 100 * b + k.
    auto feed = [&](int band) {
      for (int k = 1; k <= pictures; ++k) {
        picture p(w, h / bands, 100 * band + k, 128, 128);
        display.on_frame(p.frame, band);
      }
    };
    std::vector<std::thread> decoders;
    for (int b = 0; b < bands; ++b) decoders.emplace_back(feed, b);
    for (std::thread& d : decoders) d.join();
    auto start = clock_type::now();
    while (recorder.whole() < static_cast<uint64_t>(pictures) && seconds_since(start) < kPrompt)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    display.session_close();
    display.close();
    display.set_draw_observer(nullptr);

    std::vector<video_display::drawn_frame> frames = recorder.frames();
    ASSERT_FALSE(frames.empty());
    for (int b = 0; b < bands; ++b) {
      uint64_t before = 0;
      for (const video_display::drawn_frame& f : frames) {
        EXPECT_EQ(f.bands, bands);
        EXPECT_GE(f.pictures[b], before) << "band " << b << " went back in frame " << f.index;
        EXPECT_LE(f.pictures[b], before + 1) << "band " << b << " skipped in frame " << f.index;
        EXPECT_LE(f.taken, f.swapped);
        before = f.pictures[b];
      }
      EXPECT_EQ(before, static_cast<uint64_t>(pictures)) << "band " << b;
    }
  }
}

TEST_F(VideoDisplayThreaded, WaitingDecodersAreReleasedPromptly) {
  const int w = 32, h = 32;
  picture p(w, h / 2, 1, 2, 3);
  struct release_case {
    const char* name;
    bool open;     // the session was opened (else the decoder waits before it)
    bool by_halt;  // released by closing the display, else by the session's end
  } cases[] = {{"before_open_by_session_end", false, false},
               {"paced_band_by_session_end", true, false},
               {"paced_band_by_halt", true, true}};
  for (const release_case& c : cases) {
    video_display display(2);
    display.set_video(w, h, 2);
    ASSERT_TRUE(display.start());
    if (c.open) display.session_open();
    // Band 0 delivers without end, as fast as the display grants it copies
    // (band 1 never delivers, so each cycle also waits for it a little):
    // it spends its time waiting in on_frame. Like a decoder's loop, it
    // stops calling once it is being halted.
    std::atomic<bool> halting{false};
    std::atomic<int> delivered{0};
    std::thread d0([&] {
      while (!halting) {
        display.on_frame(p.frame, 0);
        ++delivered;
      }
    });
    if (c.open) {
      auto start = clock_type::now();
      while (delivered < 3 && seconds_since(start) < kPrompt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GE(delivered, 3) << c.name;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(delivered, 0) << c.name << ": nothing is granted before the session opens";
    }
    halting = true;
    auto start = clock_type::now();
    if (c.by_halt) {
      display.close();
    } else {
      display.on_abort(1);
      EXPECT_FALSE(display.is_session_open());
    }
    d0.join();
    display.close();
    EXPECT_LT(seconds_since(start), kPrompt) << c.name;
  }
}

// Counts the callback lines the UI bridge writes: waits up to timeout_ms
// for `want` of them, then a little longer for any extra.
int count_callbacks(int fd, const std::string& name, int want, int timeout_ms) {
  std::string text;
  char buffer[512];
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  auto count = [&] {
    int n = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++n;
    return n;
  };
  for (;;) {
    bool enough = count() >= want;
    int wait_ms = enough ? 150
                         : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - clock_type::now())
                                                .count());
    if (wait_ms <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, n);
  }
  return count();
}

TEST_F(VideoDisplayThreaded, StartStreamOncePerSessionAndHeldWhileUpgradePending) {
  int ui_in[2], ui_out[2];
  ASSERT_EQ(pipe(ui_in), 0);
  ASSERT_EQ(pipe(ui_out), 0);
  PDL_StandInSetStreams(ui_in[0], ui_out[1]);
  ASSERT_EQ(PDL_Init(0), PDL_NOERROR);

  video_display display(1);
  display.set_video(32, 32, 1);
  // Not drawing yet: nothing to announce.
  display.notify_start_stream();
  ASSERT_TRUE(display.start());

  display.session_open();
  EXPECT_EQ(count_callbacks(ui_out[0], "start_stream", 1, 5000), 1);
  display.notify_start_stream();  // a late answer to a notice never sent
  EXPECT_EQ(count_callbacks(ui_out[0], "start_stream", 0, 0), 0);
  display.session_close();

  g_upgrade_pending = true;
  display.session_open();
  for (int i = 0; i < 500 && !display.drawing_started(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(display.drawing_started());
  EXPECT_EQ(count_callbacks(ui_out[0], "start_stream", 0, 0), 0);
  g_upgrade_pending = false;  // the UI answered the notice
  display.notify_start_stream();
  display.notify_start_stream();
  EXPECT_EQ(count_callbacks(ui_out[0], "start_stream", 1, 5000), 1);
  display.session_close();
  display.close();

  PDL_Quit();
  PDL_StandInSetStreams(0, 1);
  for (int fd : {ui_in[0], ui_in[1], ui_out[0], ui_out[1]}) ::close(fd);
}

}  // namespace
