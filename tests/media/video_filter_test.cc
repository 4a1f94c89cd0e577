/*
 * Tests for the video filter chain and the renderer base. A recording filter logs each hook it
 * gets, so the tests can check that `set_size`, `run_chain` and `release` visit the filters first
 * to last and that an empty result ends the chain early. The swscale filter is checked on flat
 * 4:2:0 planes converted to RGB565, and on calls that have no output or zero sizes. A recording
 * renderer checks the stored video size and the forwarded move, scale and size hooks.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "media/video_filter.h"
#include "media/video_filter_swscale.h"
#include "media/video_render.h"

namespace {

// Records what reaches it; answers with a picture of its own or nothing.
class recording_filter : public video_filter {
 public:
  // `produce` chooses whether `process` answers with `own`, which lets the chain go on, or with
  // null, which stops it.
  recording_filter(const char* name, std::string* log, bool produce, video_filter* next)
      : video_filter(next), m_name(name), m_log(log), m_produce(produce) {}
  // Reads the sizes that `set_size` stored in the base class.
  int src_w() const { return m_src_width; }
  int dst_h() const { return m_dst_height; }
  video_filter_picture* seen_in = nullptr;
  video_filter_picture* seen_out = nullptr;
  // The test compares results against this address to tell which filter's picture came out.
  video_filter_picture own = {};

 protected:
  void on_size() override { *m_log += std::string(m_name) + ":size "; }
  video_filter_picture* process(video_filter_picture* in, video_filter_picture* out) override {
    *m_log += std::string(m_name) + ":process ";
    seen_in = in;
    seen_out = out;
    return m_produce ? &own : nullptr;
  }
  void on_release() override { *m_log += std::string(m_name) + ":release "; }

 private:
  const char* m_name;
  std::string* m_log;
  bool m_produce;
};

TEST(VideoFilter, ChainSizesRunsAndReleasesInOrder) {
  std::string log;
  // Built first because `first` takes it as its next filter.
  recording_filter last("b", &log, true, nullptr);
  recording_filter first("a", &log, true, &last);
  // With a 1024 x 768 source and a 512 x 384 destination, `last` must see source width 1024 and
  // destination height 384.
  first.set_size(1024, 768, 512, 384);
  EXPECT_EQ(last.src_w(), 1024);
  EXPECT_EQ(last.dst_h(), 384);
  int w = 0, h = 0;
  first.get_size(&w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);

  video_filter_picture in = {}, out = {};
  // Both filters produce, so the chain's result is the last filter's picture.
  EXPECT_EQ(first.run_chain(&in, &out), &last.own);
  // The next filter gets the original input and the previous filter's output.
  EXPECT_EQ(last.seen_in, &in);
  EXPECT_EQ(last.seen_out, &first.own);
  first.release();
  EXPECT_EQ(log, "a:size b:size a:process b:process a:release b:release ");
}

TEST(VideoFilter, EmptyResultStopsTheChain) {
  std::string log;
  recording_filter last("b", &log, true, nullptr);
  recording_filter first("a", &log, false, &last);
  video_filter_picture in = {}, out = {};
  // `a` answers null, so `b` never runs.
  EXPECT_EQ(first.run_chain(&in, &out), nullptr);
  EXPECT_EQ(log, "a:process ");
}

TEST(VideoFilter, SwscaleConvertsToRgb565) {
  const int w = 16, h = 8;
  struct {
    int y, cb, cr;
    uint16_t rgb565;
  } cases[] = {{235, 128, 128, 0xFFFF}, {16, 128, 128, 0x0000}, {81, 90, 240, 0xF800}};
  for (const auto& c : cases) {
    std::vector<uint8_t> y(w * h, c.y), cb(w * h / 4, c.cb), cr(w * h / 4, c.cr);
    // Filled with 0x1234 so that a pixel the filter never wrote shows up.
    std::vector<uint16_t> rgb(w * h, 0x1234);
    // Luma stride is w and each chroma stride is w / 2. The output is one packed plane of 2 * w
    // bytes per row.
    video_filter_picture in = {{y.data(), cb.data(), cr.data(), nullptr}, {w, w / 2, w / 2, 0}};
    video_filter_picture out = {{reinterpret_cast<uint8_t*>(rgb.data()), nullptr, nullptr, nullptr},
                                {w * 2, 0, 0, 0}};
    video_filter_swscale filter(nullptr);
    filter.set_size(w, h, w, h);
    ASSERT_EQ(filter.run_chain(&in, &out), &out);
    // Within one step of each 5- or 6-bit channel.
    int r = rgb[w * h / 2] >> 11, g = (rgb[w * h / 2] >> 5) & 63, b = rgb[w * h / 2] & 31;
    EXPECT_NEAR(r, c.rgb565 >> 11, 1) << c.y;
    EXPECT_NEAR(g, (c.rgb565 >> 5) & 63, 2) << c.y;
    EXPECT_NEAR(b, c.rgb565 & 31, 1) << c.y;
    filter.release();
  }
}

TEST(VideoFilter, SwscaleWithoutOutputOrSizesGivesNothing) {
  video_filter_swscale filter(nullptr);
  video_filter_picture in = {}, out = {};
  filter.set_size(16, 8, 16, 8);
  EXPECT_EQ(filter.run_chain(&in, nullptr), nullptr);
  filter.set_size(0, 0, 0, 0);
  EXPECT_EQ(filter.run_chain(&in, &out), nullptr);
}

class recording_render : public video_render {
 public:
  bool open() override { return true; }
  void render(const unsigned char*) override {}
  void close() override {}
  void on_move(int dx, int dy) override { moved = dx * 1000 + dy; }
  void on_scale(float f) override { scaled = f; }
  // Packs both sizes into one int: 1024 x 768 gives 10240768.
  void on_video_size(int w, int h) override { sized = w * 10000 + h; }
  int moved = 0, sized = 0;
  float scaled = 0;
};

TEST(VideoRender, StoresSizesAndForwardsHooks) {
  recording_render r;
  int w = -1, h = -1;
  r.get_video(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  r.set_video(1024, 768);
  r.get_video(&w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(r.sized, 1024 * 10000 + 768);
  r.move(3, 4);
  r.scale(1.5f);
  // `moved` packs dx * 1000 + dy, so (3, 4) gives 3004.
  EXPECT_EQ(r.moved, 3004);
  EXPECT_EQ(r.scaled, 1.5f);
}

}  // namespace
