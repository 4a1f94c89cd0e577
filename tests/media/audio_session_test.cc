// The audio path end to end: the LAN session manager connected to the test
// desktop server, which streams the 1 kHz CELT fixture; the player reads
// through the manager and plays through SDL's disk writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_decoder_sdl.h"
#include "tests/media/pcm_analysis.h"
#include "tests/viewer/desk_server_peer.h"
#include "viewer/control_manager_lan.h"

namespace {

// Does what the controller does when the manager reports the audio format:
// one player per session, started only when its init succeeded.
class audio_handler : public control_manager_handler {
 public:
  explicit audio_handler(control_manager* manager) : m_manager(manager) {}
  void on_audio_init(int rate, int bits, int frame, int channels) override {
    format = {rate, bits, frame, channels};
    player.reset(new audio_decoder_SDL);
    player->set_manager(m_manager);
    if (player->init(rate, bits, frame, channels)) started = player->start();
  }
  void on_video_init() override {}
  void on_cmd_channel_init() override {}
  void on_disconnect() override {}

  std::unique_ptr<audio_decoder_SDL> player;
  bool started = false;
  audio_format format{};

 private:
  control_manager* m_manager;
};

TEST(AudioSessionThreaded, ToneFromDesktopServerPlaysAt1kHz) {
  const std::string fixture = VEXA_BIN_DIR "/../fixtures/audio/tone_1khz.pkt";
  ASSERT_EQ(access(fixture.c_str(), R_OK), 0) << fixture;
  char path[] = "/tmp/vexa_session_audio_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path, 1);
  // A device buffer is two 480-sample frames (20 ms); the writer asks for
  // the next one far sooner, so a stall on a busy machine does not lap the
  // ring (what it gets early is silence, which the measure skips).
  setenv("SDL_DISKAUDIODELAY", "1", 1);

  // 200 frames of 10 ms, paced by the server.
  desk_server_peer peer({"--audio-rate", "48000", "--audio-bits", "16", "--audio-frame", "480",
                         "--audio-packets", fixture, "--audio-interval-ms", "10"});
  ASSERT_TRUE(peer.ok());
  control_manager_lan manager;
  audio_handler handler(&manager);
  manager.set_handler(&handler);
  _server_info info{};
  SERVER_INFO_SET_TEXT(info.addr, "127.0.0.1");
  info.port = peer.port();
  info.vport = peer.vport();
  info.aport = peer.aport();
  info.width = 1024;
  info.height = 768;
  info.thread_number = 1;
  ASSERT_EQ(manager.connect_to_server(&info), 0);
  ASSERT_TRUE(handler.started);
  EXPECT_EQ(handler.format.sample_rate, 48000);
  EXPECT_EQ(handler.format.frame_size, 480);

  EXPECT_FALSE(peer.wait_for("audio_sent index=200 ", 10000).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The session ends as the controller ends it: the manager first, which
  // ends the player's pending read, then the player.
  manager.close(false);
  const auto start = std::chrono::steady_clock::now();
  handler.player->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  handler.player.reset();
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  std::vector<int16_t> pcm = pcm_analysis::read_s16_file(path);
  unlink(path);
  for (int channel : {0, 1}) {
    auto m = pcm_analysis::measure(pcm_analysis::channel_of(pcm, 2, channel), 48000);
    EXPECT_NEAR(m.frequency, 1000.0, 10.0) << "channel " << channel;
    EXPECT_NEAR(m.rms, 0.5 * 32767 / std::sqrt(2.0), 0.1 * 11585) << "channel " << channel;
    EXPECT_GT(m.sound_seconds, 1.0) << "channel " << channel;
    EXPECT_LT(m.sound_seconds, 2.05) << "channel " << channel;
  }
}

}  // namespace
