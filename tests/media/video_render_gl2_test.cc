/*
 * Checks the video renderer's view geometry and its drawing in a strict ES 2 context. A table of
 * cases sets a video and surface size, applies zoom, pan and keyboard-edge steps, and compares
 * every field of the geometry the renderer reports. Point tests check that screen and video
 * coordinates convert both ways. The drawing tests need a live context, made in SetUp before the
 * renderer, and call init_gl before drawing. They upload a planar 4:2:0 frame and read back RGBA
 * pixels to check colour, orientation and what stays clear.
 */
#include "media/video_render_gl2.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "tests/media/gles_test_context.h"

namespace {

// One step applied to the renderer: zoom(a, b, c), pan(a, b) or
// set_edge_y(shift, b, c).
struct step {
  // The meaning of a, b and c depends on what: zoom and edge use all three fields, pan uses a and
  // b only, and shift is read only by edge steps.
  enum kind { none, zoom, pan, edge } what;
  float a, b, c;
  bool shift;
};

// The values get_geometry should report. pan_min and pan_max bound offset_x and offset_y: in
// pan_clamped, a pan far past the edge leaves both offsets at their maximum of 0.
struct expected_geometry {
  float scale, offset_x, offset_y;
  float rect_x, rect_y, rect_w, rect_h;
  float pan_min_x, pan_max_x, pan_min_y, pan_max_y;
};

// Each name becomes a test name through the generator below, so it must be unique and made only of
// letters, digits and underscores.
struct geometry_case {
  const char* name;
  int video_w, video_h, surface_w, surface_h;
  std::vector<step> steps;
  expected_geometry want;
};

// The renderer is not initialised here: its window stays 1024 x 1024, so
// rectangle y = 1024 - surface height + offset y.
const geometry_case kGeometryCases[] = {
    {"portrait_fit", 1024, 768, 768, 1024, {},
     {0.75f, 0, 448, 0, 448, 768, 576, 0, 0, 0, 448}},
    {"landscape_fit", 1024, 768, 1024, 768, {},
     {1, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 0}},
    {"small_video_fits_up", 800, 600, 1024, 768, {},
     {1.28f, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 0}},
    {"zoom_stops_at_max", 1024, 768, 1024, 768, {{step::zoom, 512, 384, 10, false}},
     {2, -512, -384, -512, -128, 2048, 1536, -1024, 0, -768, 0}},
    {"zoom_below_fit_returns_to_fit", 1024, 768, 1024, 768,
     {{step::zoom, 512, 384, 10, false}, {step::zoom, 512, 384, 0.1f, false}},
     {1, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 0}},
    {"zoom_keeps_point_under_finger", 1024, 768, 1024, 768,
     {{step::zoom, 256, 192, 1.5f, false}},
     {1.5f, -128, -288, -128, -32, 1536, 1152, -512, 0, -384, 0}},
    {"zoom_at_top_left_corner", 1024, 768, 1024, 768, {{step::zoom, 0, 0, 2, false}},
     {2, 0, -768, 0, -512, 2048, 1536, -1024, 0, -768, 0}},
    {"zoom_below_picture_is_clamped", 1024, 768, 768, 1024,
     {{step::zoom, 384, 1000, 2, false}},
     {1.5f, -384, 0, -384, 0, 1536, 1152, -768, 0, -128, 0}},
    {"pan_within_bounds", 1024, 768, 1024, 768,
     {{step::zoom, 512, 384, 2, false}, {step::pan, -300, 300, 0, false}},
     {2, -712, -584, -712, -328, 2048, 1536, -1024, 0, -768, 0}},
    {"pan_clamped", 1024, 768, 1024, 768,
     {{step::zoom, 512, 384, 2, false}, {step::pan, 3000, -3000, 0, false}},
     {2, 0, 0, 0, 256, 2048, 1536, -1024, 0, -768, 0}},
    {"pan_at_fit_moves_only_vertically", 1024, 768, 768, 1024, {{step::pan, 90, 90, 0, false}},
     {0.75f, 0, 425.5f, 0, 425.5f, 768, 576, 0, 0, 0, 448}},
    {"keyboard_widens_pan_range_only", 1024, 768, 1024, 768,
     {{step::edge, 0, 300, -1, false}},
     {1, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 300}},
    {"keyboard_negative_edge_ignored", 1024, 768, 1024, 768,
     {{step::edge, 0, -5, 600, true}},
     {1, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 0}},
    {"keyboard_shift_lifts_point", 1024, 768, 1024, 768, {{step::edge, 0, 300, 600, true}},
     {1, 0, 152, 0, 408, 1024, 768, 0, 0, 0, 300}},
    {"keyboard_point_already_clear", 1024, 768, 1024, 768, {{step::edge, 0, 300, 100, true}},
     {1, 0, 0, 0, 256, 1024, 768, 0, 0, 0, 300}},
    {"keyboard_shift_clamped", 1024, 768, 1024, 768, {{step::edge, 0, 100, 760, true}},
     {1, 0, 100, 0, 356, 1024, 768, 0, 0, 0, 100}},
    {"keyboard_shift_scaled_margin", 1024, 768, 1024, 768,
     {{step::zoom, 512, 384, 2, false}, {step::edge, 0, 300, 600, true}},
     {2, -512, -212, -512, 44, 2048, 1536, -1024, 0, -768, 300}},
    {"unknown_video_size_draws_nothing", 0, 0, 1024, 768, {{step::zoom, 10, 10, 2, false}},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"empty_surface_draws_nothing", 1024, 768, 0, 0, {},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// gtest finds this by argument-dependent lookup and prints a failing parameter by its name rather
// than as raw bytes.
void PrintTo(const geometry_case& c, std::ostream* os) { *os << c.name; }

class RenderGeometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(RenderGeometry, MatchesTable) {
  const geometry_case& c = GetParam();
  video_render_gl2 render;
  // Calling reset before set_video keeps each case independent of the renderer's default state.
  render.reset();
  render.set_video(c.video_w, c.video_h);
  render.set_surface(c.surface_w, c.surface_h);
  for (const step& s : c.steps) {
    switch (s.what) {
      case step::zoom: render.zoom(s.a, s.b, s.c); break;
      case step::pan: render.pan(s.a, s.b); break;
      // Only b, the edge, and c, the point's y from the top, are passed. In
      // keyboard_shift_lifts_point, the point at 600 is 168 above the bottom, and the lift is 300
      // − 168 + 20 margin = 152. At scale 2 the margin doubles, so the lift is 132 + 40 = 172, and
      // −384 + 172 = −212.
      case step::edge: render.set_edge_y(s.shift, s.b, s.c); break;
      case step::none: break;
    }
  }
  // Offsets are measured from the picture's bottom. In zoom_keeps_point_under_finger, y 192 from
  // the top is 576 from the bottom, and 576 − 576 × 1.5 = −288.
  video_render_gl2::geometry g = render.get_geometry();
  const expected_geometry& w = c.want;
  // The tolerance absorbs float rounding in values such as the fit scale 1024 / 800 = 1.28.
  const float eps = 0.01f;
  EXPECT_NEAR(g.scale, w.scale, eps);
  EXPECT_NEAR(g.offset_x, w.offset_x, eps);
  EXPECT_NEAR(g.offset_y, w.offset_y, eps);
  EXPECT_NEAR(g.rect_x, w.rect_x, eps);
  EXPECT_NEAR(g.rect_y, w.rect_y, eps);
  EXPECT_NEAR(g.rect_w, w.rect_w, eps);
  EXPECT_NEAR(g.rect_h, w.rect_h, eps);
  EXPECT_NEAR(g.pan_min_x, w.pan_min_x, eps);
  EXPECT_NEAR(g.pan_max_x, w.pan_max_x, eps);
  EXPECT_NEAR(g.pan_min_y, w.pan_min_y, eps);
  EXPECT_NEAR(g.pan_max_y, w.pan_max_y, eps);
}

// The lambda names each instance after its case, so a failure reads
// Table/RenderGeometry.MatchesTable/pan_clamped rather than an index.
INSTANTIATE_TEST_SUITE_P(Table, RenderGeometry, ::testing::ValuesIn(kGeometryCases),
                         [](const ::testing::TestParamInfo<geometry_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(RenderGeometryPoints, ScreenVideoRoundTripAndKnownPoints) {
  video_render_gl2 render;
  render.set_video(1024, 768);
  render.set_surface(768, 1024);
  // Both outputs start at −1 so that a conversion which writes nothing cannot pass the checks.
  float vx = -1, vy = -1;
  // The top-left corner of the portrait surface is the picture's top-left.
  render.screen_to_video(0, 0, &vx, &vy);
  EXPECT_NEAR(vx, 0, 0.01);
  EXPECT_NEAR(vy, 0, 0.01);
  // The fit scale is 0.75, so the picture's far corner, 1024 × 768, lands at 768 × 576 on the
  // surface.
  render.screen_to_video(768, 576, &vx, &vy);
  EXPECT_NEAR(vx, 1024, 0.01);
  EXPECT_NEAR(vy, 768, 0.01);

  // A zoom and pan that are not round numbers make the round trip test more than the plain fit
  // scale.
  render.zoom(300, 200, 1.7f);
  render.pan(-40, 25);
  const float points[][2] = {{0, 0}, {123.5f, 456.25f}, {767, 1023}, {400, 10}};
  for (const auto& p : points) {
    float x = -1, y = -1;
    render.screen_to_video(p[0], p[1], &vx, &vy);
    render.video_to_screen(vx, vy, &x, &y);
    EXPECT_NEAR(x, p[0], 0.01) << p[0] << "," << p[1];
    EXPECT_NEAR(y, p[1], 0.01) << p[0] << "," << p[1];
  }
  // A missing output leaves the other untouched.
  float only = 42;
  render.screen_to_video(1, 1, &only, nullptr);
  render.video_to_screen(1, 1, nullptr, &only);
  // 42 survives only if neither call writes through the non-null pointer it was given.
  EXPECT_EQ(only, 42);
}

TEST(RenderGeometryPoints, ResetClearsTheViewUntilTheNextSurface) {
  video_render_gl2 render;
  render.set_surface(1024, 768);
  render.zoom(10, 10, 2);
  render.set_edge_y(false, 200, -1);
  render.reset();
  video_render_gl2::geometry g = render.get_geometry();
  EXPECT_EQ(g.rect_w, 0);
  EXPECT_EQ(g.rect_h, 0);
  EXPECT_EQ(g.edge_y, 0);
  // reset returns the scale to its minimum rather than to 1, and drops the edge as well as the
  // offsets.
  EXPECT_EQ(g.scale, g.min_scale);
  EXPECT_EQ(g.offset_x, 0);
  EXPECT_EQ(g.offset_y, 0);
}

// ---- drawing in a strict ES 2 context ----------------------------------------

// BT.601, video range, the textbook form the picture should match.
void bt601(int y, int cb, int cr, int rgb[3]) {
  // Video range puts black at luma 16. The factor 1.164 stretches 16 to 235 across 0 to 255, so
  // white, at 235, gives 255.
  double l = 1.164 * (y - 16);
  double c[3] = {l + 1.596 * (cr - 128), l - 0.813 * (cr - 128) - 0.391 * (cb - 128),
                 l + 2.018 * (cb - 128)};
  // Each channel is clamped to 0 to 255 and then rounded. For red, at 81, 90, 240, the raw red
  // term exceeds 255 and clamps.
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::lround(std::fmin(255, std::fmax(0, c[i]))));
}

class RenderDraw : public ::testing::Test {
 protected:
  // Sizes that are not powers of two check that the renderer draws under ES 2's texture limits for
  // such sizes.
  static constexpr int kW = 30, kH = 18;  // not powers of two

  void SetUp() override {
    m_context.reset(new gles_test_context(kW, kH));
    // The context must exist and be current before a renderer is made; if it fails, the test stops
    // here.
    ASSERT_TRUE(m_context->ok()) << m_context->error();
    m_render.reset(new video_render_gl2);
  }
  void TearDown() override {
    // The renderer is released first, while its GL objects can still be deleted in the live
    // context.
    m_render.reset();
    m_context.reset();
  }

  // A uniform planar 4:2:0 picture in the display's whole-frame layout:
  // each chroma plane takes ((w / 2) * h) / 2 bytes.
  static std::vector<unsigned char> frame(int w, int h, int y, int cb, int cr) {
    // For 30 × 18, chroma is (15 × 18) / 2 = 135 bytes per plane, after 540 luma bytes.
    int chroma = ((w / 2) * h) / 2;
    std::vector<unsigned char> f(w * h + 2 * chroma);
    memset(f.data(), y, w * h);
    memset(f.data() + w * h, cb, chroma);
    memset(f.data() + w * h + chroma, cr, chroma);
    return f;
  }

  void draw(std::vector<unsigned char>* f, int w, int h) {
    m_render->clear();
    // The whole planar frame goes up as one luminance image of w × h; the renderer's shader is
    // left to find the chroma planes in it.
    m_render->upload(f->data(), GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, w, h);
    m_render->draw();
    // glFinish makes sure the draw has completed before read_pixels samples the framebuffer.
    glFinish();
  }

  std::unique_ptr<gles_test_context> m_context;
  std::unique_ptr<video_render_gl2> m_render;
};

TEST_F(RenderDraw, ShaderColoursWithinTwoLevels) {
  m_render->init_gl(kW, kH, kW, kH);
  ASSERT_NE(m_render->program(), 0u);
  m_render->set_surface(kW, kH);
  struct colour_case {
    const char* name;
    int y, cb, cr;
    int want[3];  // -1: the textbook conversion
  } cases[] = {
      {"white", 235, 128, 128, {255, 255, 255}},
      {"black", 16, 128, 128, {0, 0, 0}},
      {"red", 81, 90, 240, {255, 0, 0}},
      {"green", 145, 54, 34, {-1, -1, -1}},
      {"blue", 41, 240, 110, {-1, -1, -1}},
      {"mid_grey", 126, 128, 128, {-1, -1, -1}},
      {"orange", 151, 44, 201, {-1, -1, -1}},
      // All three samples exactly zero: black, not the formula's green.
      {"all_zero", 0, 0, 0, {0, 0, 0}},
  };
  for (const colour_case& c : cases) {
    std::vector<unsigned char> f = frame(kW, kH, c.y, c.cb, c.cr);
    draw(&f, kW, kH);
    int want[3];
    // A want of −1 takes the expected colour from bt601, so those cases test the shader against
    // the formula within 2 levels.
    if (c.want[0] < 0) bt601(c.y, c.cb, c.cr, want);
    else memcpy(want, c.want, sizeof(want));
    std::vector<unsigned char> px = m_context->read_pixels();
    // The samples are the first pixel, the centre pixel and the last pixel, each counted in 4-byte
    // RGBA steps.
    for (int i : {0, (kH / 2 * kW + kW / 2) * 4, (kW * kH - 1) * 4}) {
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(px[i + k], want[k], 2) << c.name << " channel " << k << " at " << i / 4;
    }
  }
}

// The first picture may be the only one for a long time: it shows in
// colour, and the caller's buffer is left as it was.
TEST_F(RenderDraw, FirstPictureShowsInColour) {
  m_render->init_gl(kW, kH, kW, kH);
  m_render->set_surface(kW, kH);
  std::vector<unsigned char> red = frame(kW, kH, 81, 90, 240);
  // A copy taken before drawing lets the last check prove that draw left the caller's bytes
  // unchanged.
  const std::vector<unsigned char> sent = red;
  draw(&red, kW, kH);
  std::vector<unsigned char> px = m_context->read_pixels();
  const int want[3] = {255, 0, 0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], want[k], 2) << "channel " << k;
  EXPECT_EQ(red, sent);
}

TEST_F(RenderDraw, PictureTopIsDrawnAtTheTopOfItsRectangle) {
  // A 30 x 9 picture on a 30 x 18 surface: fit scale 1, the picture in the
  // upper half of the window, the lower half left clear.
  const int vw = kW, vh = kH / 2;
  m_render->init_gl(vw, vh, kW, kH);
  m_render->set_video(vw, vh);
  m_render->set_surface(kW, kH);
  std::vector<unsigned char> f = frame(vw, vh, 235, 128, 128);
  // Luma rows 4 to 8 of the 9-row picture are set to 16, which is black in video range.
  memset(f.data() + vw * (vh / 2), 16, vw * (vh - vh / 2));  // lower half dark
  draw(&f, vw, vh);
  std::vector<unsigned char> px = m_context->read_pixels();
  // Rows count up from the bottom, so gl_row kH − 1 is the window's top. The picture fills rows 9
  // to 17, and its dark rows 4 to 8 land on rows 13 down to 9.
  auto at = [&](int x, int gl_row) { return px[(gl_row * kW + x) * 4]; };
  EXPECT_GE(at(5, kH - 1), 250);  // window top: the picture's bright top row
  EXPECT_LE(at(5, kH / 2 + 1), 5);  // the picture's dark bottom rows
  EXPECT_EQ(at(5, 0), 0);           // below the picture: the clear colour
  EXPECT_EQ(at(5, kH / 2 - 1), 0);
}

TEST_F(RenderDraw, SurfaceSetBeforeTheWindowExistsIsPlacedInIt) {
  // The main thread may set the surface while the display thread is still
  // opening the window (1024 x 1024 assumed until then).
  m_render->set_video(kW, kH);
  m_render->set_surface(kW, kH);
  // Until init_gl the window is taken as 1024 high, so the 18-high surface sits at 1024 − 18 =
  // 1006.
  EXPECT_EQ(m_render->get_geometry().rect_y, 1024 - kH);
  m_render->init_gl(kW, kH, kW, kH);
  video_render_gl2::geometry g = m_render->get_geometry();
  // init_gl places the surface again in the real 18-high window, with no new set_surface call.
  EXPECT_EQ(g.rect_y, 0);
  EXPECT_EQ(g.rect_h, kH);
}

TEST_F(RenderDraw, NothingDrawnWithoutSurface) {
  m_render->init_gl(kW, kH, kW, kH);
  // After reset there is no surface until the next set_surface, so draw must leave every pixel at
  // the clear colour.
  m_render->reset();
  std::vector<unsigned char> f = frame(kW, kH, 235, 128, 128);
  draw(&f, kW, kH);
  std::vector<unsigned char> px = m_context->read_pixels();
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], 0) << i / 4;
}

TEST_F(RenderDraw, BrokenShaderGivesNoProgram) {
  // The first call breaks the vertex shader and the second breaks the fragment shader; either
  // failure must yield 0.
  EXPECT_EQ(video_render_gl2::create_program("#version 100\nvoid main() { nonsense }",
                                             video_render_gl2::kFragmentShader),
            0u);
  EXPECT_EQ(video_render_gl2::create_program(video_render_gl2::kVertexShader,
                                             "#version 100\nvoid main() { x = ; }"),
            0u);
  GLuint good = video_render_gl2::create_program(video_render_gl2::kVertexShader,
                                                 video_render_gl2::kFragmentShader);
  EXPECT_NE(good, 0u);
  glDeleteProgram(good);
}

}  // namespace
