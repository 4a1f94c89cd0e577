// The whole video path on loopback: the LAN session manager connected to
// desk_server_sim streaming two bands of the 1024 x 768 fixture, decoder
// threads, the display thread drawing into an SDL window on a private Xvfb,
// and a read-back of that window against the reference picture.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/video_decoder_h264.h"
#include "media/video_display.h"
#include "media/video_render_gl2.h"
#include "platform/pdl.h"
#include "runtime/upgrade_notice.h"
#include "viewer/control_manager_lan.h"

// Last: it brings Xlib, whose macros clash with names in the headers above.
#include "tests/media/screen_picture.h"

namespace {

using clock_type = std::chrono::steady_clock;
using test_support::child;

// The number after "key=" in text, or -1.
int field(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size() + 1);
}

// Plays the controller's part of a session: builds the decoders when the
// session manager reports the video, as the application controller does.
class test_controller : public control_manager_handler {
 public:
  test_controller(control_manager* manager, video_display* display)
      : m_manager(manager), m_display(display) {}
  // Declared after its manager, so it goes first: a test that returns early
  // must not leave the manager's session thread a handler that is gone, nor
  // decoders reading from a manager that is.
  ~test_controller() override {
    m_manager->close(true);
    close_decoders();
  }

  void on_video_init() override {
    _server_info* s = m_manager->server_info();
    bands = s->thread_number == 2 ? 2 : 1;
    for (int i = 0; i < bands; ++i) {
      m_decoders[i].reset(new video_decoder_h264);
      m_decoders[i]->set_thread_index(i);
      m_decoders[i]->set_manager(m_manager);
      m_decoders[i]->init(1024, 768);
      m_decoders[i]->set_handler(m_display);
      m_decoders[i]->start();
    }
    m_display->set_video(1024, 768, bands);
  }
  void on_cmd_channel_init() override {}
  void on_audio_init(int, int, int, int) override {}
  void on_disconnect() override {}

  void close_decoders() {
    for (auto& d : m_decoders) {
      if (d) d->close();
      d.reset();
    }
  }

  int bands = 0;

 private:
  control_manager* m_manager;
  video_display* m_display;
  std::unique_ptr<video_decoder_h264> m_decoders[2];
};

std::string drain(int fd, int quiet_ms) {
  std::string text;
  char buffer[512];
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, quiet_ms) > 0) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, n);
  }
  return text;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class VideoPipelineEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display_name = m_xvfb.start();
    ASSERT_FALSE(m_display_name.empty()) << "Xvfb did not start";
    setenv("DISPLAY", m_display_name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("VEXA_DISPLAY_IDLE_MS", "50", 1);

    ASSERT_EQ(pipe(m_ui_in), 0);
    ASSERT_EQ(pipe(m_ui_out), 0);
    PDL_StandInSetStreams(m_ui_in[0], m_ui_out[1]);
    ASSERT_EQ(PDL_Init(0), PDL_NOERROR);
  }

  void TearDown() override {
    PDL_Quit();
    PDL_StandInSetStreams(0, 1);
    for (int fd : {m_ui_in[0], m_ui_in[1], m_ui_out[0], m_ui_out[1]})
      if (fd >= 0) ::close(fd);
  }

  // A desktop server simulator on free loopback ports; fills the record.
  std::unique_ptr<child> start_server(_server_info* record, const char* version2) {
    std::string dir = video_test::fixture_dir(2);
    std::unique_ptr<child> sim(new child);
    std::string ready;
    if (sim->spawn({std::string(VEXA_BIN_DIR) + "/desk_server_sim", "--port", "0", "--caps",
                    "0x80", "--version2", version2, "--video-packets", dir + "/band0.pkt",
                    "--video-packets1", dir + "/band1.pkt", "--video-interval-ms", "5"},
                   {}))
      sim->next_line(&ready, 10000);
    *record = _server_info();
    SERVER_INFO_SET_TEXT(record->addr, "127.0.0.1");
    record->port = field(ready, "port");
    record->vport = field(ready, "vport");
    record->aport = field(ready, "aport");
    record->width = 1024;
    record->height = 768;
    record->thread_number = 2;
    return sim;
  }

  screen_picture::private_xvfb m_xvfb;
  std::string m_display_name;
  int m_ui_in[2] = {-1, -1}, m_ui_out[2] = {-1, -1};
};

TEST_F(VideoPipelineEndToEnd, TwoBandsDrawnAndAnnouncedOncePerSession) {
  // Ahead of the display: a test that returns early destroys the display,
  // which joins its thread, before the observer that thread calls.
  video_test::frame_log drawn(4096);
  video_display display(2);
  display.set_video(1024, 768, 2);
  display.set_draw_observer(&drawn);
  ASSERT_TRUE(display.start());

  // Session 1: drawn, compared, announced once.
  {
    _server_info record;
    std::unique_ptr<child> sim = start_server(&record, "0x00000008");
    ASSERT_GT(record.port, 0) << "desk_server_sim did not start";
    control_manager_lan manager;
    test_controller controller(&manager, &display);
    manager.set_handler(&controller);
    ASSERT_EQ(manager.connect_to_server(&record), 0);
    EXPECT_EQ(controller.bands, 2);
    display.session_open();
    display.set_surface(1024, 768);
    display.get_render()->set_surface(1024, 768);
    manager.start();

    long base = display.frames_drawn();
    auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (display.frames_drawn() - base < 60 && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(display.frames_drawn() - base, 60);
    // The stream has ended: once a frame holding the last picture of each
    // band is drawn (a band may lag behind the other by a few pictures),
    // that picture stays on the screen. The X server shows a swap a moment
    // after it returns.
    while (drawn.whole() < 60 && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(drawn.whole(), 60u);
    const std::vector<uint8_t> reference = screen_picture::fixture_picture(2, 59);
    std::vector<uint8_t> screen;
    double quality = 0;
    const auto shown = clock_type::now() + std::chrono::seconds(10);
    do {
      screen = screen_picture::read_screen(m_display_name);
      quality = screen_picture::psnr(screen, reference);
    } while (quality < 35.0 && clock_type::now() < shown);
    if (const char* dump = getenv("VEXA_E2E_DUMP")) {
      FILE* f = fopen(dump, "wb");
      fprintf(f, "P6 1024 768 255\n");
      fwrite(screen.data(), 1, screen.size(), f);
      fclose(f);
    }
    EXPECT_GE(quality, 35.0);
    printf("window against the reference: %.1f dB\n", quality);
    // The server holds the session open with nothing more to send: nothing
    // may draw an older picture over the last one, nor clear it. Two seconds
    // hold many band waits and idle periods of a display thread, even a slow
    // one, that did.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double kept = screen_picture::psnr(screen_picture::read_screen(m_display_name), reference);
    EXPECT_GE(kept, 35.0) << "the last picture did not stay on the screen";

    manager.close(true);
    controller.close_decoders();
    display.session_close();
    EXPECT_EQ(count_of(drain(m_ui_out[0], 200), "start_stream"), 1);
  }

  // Session 2: a server that needs the upgrade notice holds the
  // announcement back until the UI answers it.
  {
    needCheckServerVer = true;
    _server_info record;
    std::unique_ptr<child> sim = start_server(&record, "0x00000006");
    control_manager_lan manager;
    test_controller controller(&manager, &display);
    manager.set_handler(&controller);
    ASSERT_EQ(manager.connect_to_server(&record), 0);
    EXPECT_TRUE(g_upgrade_pending.load());
    display.session_open();
    display.get_render()->set_surface(1024, 768);
    manager.start();
    long base = display.frames_drawn();
    auto deadline = clock_type::now() + std::chrono::seconds(30);
    while (display.frames_drawn() - base < 5 && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count_of(drain(m_ui_out[0], 200), "start_stream"), 0);
    g_upgrade_pending = false;
    display.notify_start_stream();
    EXPECT_EQ(count_of(drain(m_ui_out[0], 200), "start_stream"), 1);
    manager.close(true);
    controller.close_decoders();
    display.session_close();
  }
  display.close();
  display.set_draw_observer(nullptr);
}

}  // namespace

// The GL driver, X and SDL keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\nleak:libgallium\nleak:libLLVM\nleak:libEGL_mesa\nleak:libglapi\n"
         "leak:swrast_dri\nleak:libX11\nleak:libSDL\nleak:libdrm\nleak:libxcb\n";
}
