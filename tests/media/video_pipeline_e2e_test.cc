// The whole video path on loopback: the LAN session manager connected to
// desk_server_sim streaming two bands of the 1024 x 768 fixture, decoder
// threads, the display thread drawing into an SDL window on a private Xvfb,
// and a read-back of that window against the reference picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/video_decoder_h264.h"
#include "media/video_display.h"
#include "media/video_render_gl2.h"
#include "platform/pdl.h"
#include "runtime/upgrade_notice.h"
#include "tests/media/picture_check.h"
#include "tests/media/video_test_util.h"
#include "viewer/control_manager_lan.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// A child process with its standard output on a pipe; killed and reaped
// when it goes.
class child {
 public:
  explicit child(const std::vector<std::string>& args, int extra_fd = -1) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
  }
  ~child() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  bool running() const { return m_pid > 0; }

  // One line of its output, waiting at most timeout_ms.
  std::string read_line(int timeout_ms) {
    std::string line;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    char c;
    while (clock_type::now() < deadline) {
      pollfd p = {m_out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(m_out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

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
  ~test_controller() override { close_decoders(); }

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
    // A private X server; it tells its display number once it listens.
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    m_xvfb.reset(new child({"Xvfb", "-displayfd", std::to_string(fd[1]), "-screen", "0",
                            "1024x768x24", "-nolisten", "tcp", "-noreset"}));
    ::close(fd[1]);
    ASSERT_TRUE(m_xvfb->running()) << "Xvfb missing";
    std::string number;
    char c;
    pollfd p = {fd[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0 && read(fd[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fd[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    m_display_name = ":" + number;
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
    m_xvfb.reset();
  }

  // A desktop server simulator on free loopback ports; fills the record.
  std::unique_ptr<child> start_server(_server_info* record, const char* version2) {
    std::string dir = video_test::fixture_dir(2);
    std::unique_ptr<child> sim(new child(
        {std::string(VEXA_BIN_DIR) + "/desk_server_sim", "--port", "0", "--caps", "0x80",
         "--version2", version2, "--video-packets", dir + "/band0.pkt", "--video-packets1",
         dir + "/band1.pkt", "--video-interval-ms", "5"}));
    std::string ready = sim->read_line(10000);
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

  std::unique_ptr<child> m_xvfb;
  std::string m_display_name;
  int m_ui_in[2] = {-1, -1}, m_ui_out[2] = {-1, -1};
};

TEST_F(VideoPipelineEndToEnd, TwoBandsDrawnAndAnnouncedOncePerSession) {
  video_display display(2);
  display.set_video(1024, 768, 2);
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
    // The stream has ended: the last picture stays on the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<uint8_t> screen = picture_check::read_screen(m_display_name, 1024, 768);
    if (const char* dump = getenv("VEXA_E2E_DUMP")) {
      FILE* f = fopen(dump, "wb");
      fprintf(f, "P6 1024 768 255\n");
      fwrite(screen.data(), 1, screen.size(), f);
      fclose(f);
    }
    double quality = picture_check::psnr(screen, picture_check::reference_frame(2, 59));
    EXPECT_GE(quality, 35.0);
    printf("window against the reference: %.1f dB\n", quality);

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
}

}  // namespace

// The GL driver, X and SDL keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\nleak:libgallium\nleak:libLLVM\nleak:libEGL_mesa\nleak:libglapi\n"
         "leak:swrast_dri\nleak:libX11\nleak:libSDL\nleak:libdrm\nleak:libxcb\n";
}
