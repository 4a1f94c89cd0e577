#include "media/audio_decoder_sdl.h"

#include <gtest/gtest.h>
#include <opus_custom.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/media/audio_test_support.h"
#include "tests/media/pcm_analysis.h"
#include "tools/celt_tone/celt_tone.h"

namespace {

using audio_test::count;
using audio_test::packet_manager;
using clock_type = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kFrame = 256;
constexpr int kSlotBytes = kFrame * 2 * 2;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool wait_for_line(const log_capture& log, const char* line, double seconds) {
  const auto start = clock_type::now();
  while (count(log, line) == 0) {
    if (seconds_since(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::vector<uint8_t>> tone_packets(double seconds) {
  celt_tone::tone t;
  t.sample_rate = kRate;
  t.frame_size = kFrame;
  t.seconds = seconds;
  return celt_tone::encode(t);
}

// What a fresh decoder makes of the packets, one slot's bytes per packet.
std::vector<std::vector<uint8_t>> reference_pcm(const std::vector<std::vector<uint8_t>>& packets) {
  int error = 0;
  OpusCustomMode* mode = opus_custom_mode_create(kRate, kFrame, &error);
  OpusCustomDecoder* decoder = opus_custom_decoder_create(mode, 2, &error);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : packets) {
    std::vector<uint8_t> pcm(kSlotBytes);
    EXPECT_EQ(opus_custom_decode(decoder, p.data(), static_cast<int>(p.size()),
                                 reinterpret_cast<opus_int16*>(pcm.data()), kFrame),
              kFrame);
    out.push_back(pcm);
  }
  opus_custom_decoder_destroy(decoder);
  opus_custom_mode_destroy(mode);
  return out;
}

// Sets an environment variable for the life of the object.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (m_had) {
      setenv(m_name, m_old.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had;
};

// Starts the player with its reads held, pauses the device so that only the
// test calls the callback, then lets the reads go.
void start_with_device_paused(audio_decoder_SDL& player, packet_manager& manager) {
  manager.hold();
  ASSERT_TRUE(player.start());
  ASSERT_TRUE(manager.wait_reads_started(1, kHangGuardSeconds));  // the thread has unpaused the device
  SDL_PauseAudio(1);
  manager.release();
}

std::vector<uint8_t> play(int length) {
  std::vector<uint8_t> stream(length + 64, 0xAB);
  audio_decoder_SDL::audio_callback(nullptr, stream.data(), length);
  for (int i = length; i < length + 64; ++i) {
    EXPECT_EQ(stream[i], 0xAB) << "callback wrote past its buffer at " << i;
  }
  stream.resize(length);
  return stream;
}

bool silent(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(AudioPlayerTest, InitOpensDeviceAndSizesSlots) {
  {
    log_capture log;
    audio_decoder_SDL player;
    ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
    EXPECT_EQ(g_audio_player.load(), &player);
    // Four slots of one frame each; a device buffer of two slots.
    EXPECT_EQ(count(log, "audio_decoder_SDL::init pre-alloc output pcm:"), 4);
    EXPECT_EQ(count(log, "size:512"), 4);
    EXPECT_EQ(count(log, "Obtained Audio Spec -- sample=512, sample2=48000, frame=512"), 1)
        << log.text();
    player.close();
    EXPECT_EQ(count(log, "audio_decoder_SDL::release-"), 1);
    EXPECT_EQ(count(log, "audio_decoder_SDL::close-"), 1);
  }
  {
    // A format CELT refuses: init fails with the device open; close closes
    // it, so that the next session's player can open it again.
    audio_decoder_SDL refused;
    EXPECT_FALSE(refused.init(kRate, 16, 30, 2));
    refused.close();
    audio_decoder_SDL next;
    EXPECT_TRUE(next.init(kRate, 16, kFrame, 2));
    next.close();
  }
  {
    log_capture log;
    scoped_env driver("SDL_AUDIODRIVER", "no-such-driver");
    audio_decoder_SDL player;
    EXPECT_FALSE(player.init(kRate, 16, kFrame, 2));
    EXPECT_EQ(count(log, "Opening audio failed: "), 1) << log.text();
    player.close();
  }
  EXPECT_EQ(g_audio_player.load(), nullptr) << "a deleted player is not played through";
}

// The callback plays committed slots in order, never more than its buffer,
// drops the rest of a slot that does not fit, and plays silence when
// nothing is committed instead of waiting.
TEST(AudioPlayerTest, ThreadedCallbackPlaysCommittedSlotsInOrder) {
  auto packets = tone_packets(0.02);
  packets.resize(3);
  auto expected = reference_pcm(packets);
  packet_manager manager;
  manager.add_packets(packets);
  manager.set_end(packet_manager::at_end::block);
  audio_decoder_SDL player;
  player.set_manager(&manager);
  ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
  start_with_device_paused(player, manager);
  ASSERT_TRUE(manager.wait_reads_started(4, kHangGuardSeconds));  // three slots committed

  const int length = 2 * kSlotBytes + kSlotBytes / 2;
  std::vector<uint8_t> out = play(length);
  EXPECT_EQ(0, memcmp(out.data(), expected[0].data(), kSlotBytes));
  EXPECT_EQ(0, memcmp(out.data() + kSlotBytes, expected[1].data(), kSlotBytes));
  EXPECT_EQ(0, memcmp(out.data() + 2 * kSlotBytes, expected[2].data(), kSlotBytes / 2));

  out = play(kSlotBytes);
  EXPECT_TRUE(silent(out.data(), out.size())) << "the cut slot was dropped; nothing is left";

  const auto start = clock_type::now();
  manager.close_stream();
  player.close();
  EXPECT_LT(seconds_since(start), 1.0);
}

// When decoding laps playback the queued slots are dropped: the newest
// sound wins.
TEST(AudioPlayerTest, ThreadedLappingDropsQueuedSoundNewestWins) {
  log_capture log;
  auto packets = tone_packets(0.04);
  packets.resize(6);
  auto expected = reference_pcm(packets);
  packet_manager manager;
  manager.add_packets(packets);
  audio_decoder_SDL player;
  player.set_manager(&manager);
  ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
  start_with_device_paused(player, manager);
  ASSERT_TRUE(wait_for_line(log, "audio_decoder_SDL::run-", kHangGuardSeconds));

  std::vector<uint8_t> out = play(4 * kSlotBytes);
  EXPECT_EQ(0, memcmp(out.data(), expected[4].data(), kSlotBytes));
  EXPECT_EQ(0, memcmp(out.data() + kSlotBytes, expected[5].data(), kSlotBytes));
  EXPECT_TRUE(silent(out.data() + 2 * kSlotBytes, 2 * kSlotBytes));
  EXPECT_EQ(count(log, "ring_buffer::tail_post queue full"), 0);
  player.close();
}

TEST(AudioPlayerTest, ThreadedStoppedPlayerDecodesButCommitsNothing) {
  log_capture log;
  auto packets = tone_packets(0.02);
  packet_manager manager;
  manager.add_packets(packets);
  audio_decoder_SDL player;
  player.set_manager(&manager);
  player.set_stopped(true);
  ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
  start_with_device_paused(player, manager);
  ASSERT_TRUE(wait_for_line(log, "audio_decoder_SDL::run-", kHangGuardSeconds));
  EXPECT_EQ(manager.served(), static_cast<int>(packets.size()));
  std::vector<uint8_t> out = play(4 * kSlotBytes);
  EXPECT_TRUE(silent(out.data(), out.size()));
  EXPECT_EQ(count(log, "audio_decoder::decode failed"), 0);
  player.close();
}

// A stream lost mid-play ends the decode loop and pauses the device; close
// then returns at once. A session closed while the read blocks returns as
// soon as the manager ends the read.
TEST(AudioPlayerTest, ThreadedLostStreamEndsPlaybackAndClosesPromptly) {
  for (auto end : {packet_manager::at_end::lost, packet_manager::at_end::block}) {
    log_capture log;
    packet_manager manager;
    manager.add_packets(tone_packets(0.3));
    manager.set_pace(kRate, kFrame);
    manager.set_end(end);
    audio_decoder_SDL player;
    player.set_manager(&manager);
    ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
    ASSERT_TRUE(player.start());
    if (end == packet_manager::at_end::lost) {
      EXPECT_TRUE(wait_for_line(log, "audio_decoder_SDL::run-", kHangGuardSeconds));
      EXPECT_EQ(count(log, "audio_decoder::decode read socket size:-1"), 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      manager.close_stream();
    }
    const auto start = clock_type::now();
    player.close();
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(count(log, "audio_decoder_SDL::run-"), 1);
    EXPECT_EQ(count(log, "audio_decoder_SDL::close-"), 1);
  }
}

// Two seconds of a 1 kHz tone at 48 kHz in 256-sample frames, delivered at
// the pace of playback, come out of SDL's disk writer as that tone.
TEST(AudioPlayerTest, ThreadedToneThroughDiskDriverIs1kHz) {
  char path[] = "/tmp/vexa_audio_out_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    scoped_env driver("SDL_AUDIODRIVER", "disk");
    scoped_env file("SDL_DISKAUDIOFILE", path);
    // The writer pauses 1 ms per buffer of two 256-sample frames (10.7 ms
    // of sound): it asks far faster than sound arrives, so that a busy
    // machine stalling it now and then does not make the decoder lap the
    // ring. What it gets early is silence, which the measure skips.
    scoped_env delay("SDL_DISKAUDIODELAY", "1");
    auto packets = tone_packets(2.0);
    packet_manager manager;
    manager.add_packets(packets);
    manager.set_pace(kRate, kFrame);
    manager.set_end(packet_manager::at_end::block);
    audio_decoder_SDL player;
    player.set_manager(&manager);
    ASSERT_TRUE(player.init(kRate, 16, kFrame, 2));
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(manager.wait_reads_started(static_cast<int>(packets.size()) + 1, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    manager.close_stream();
    player.close();
  }
  std::vector<int16_t> pcm = pcm_analysis::read_s16_file(path);
  unlink(path);
  for (int channel : {0, 1}) {
    auto m = pcm_analysis::measure(pcm_analysis::channel_of(pcm, 2, channel), kRate);
    EXPECT_NEAR(m.frequency, 1000.0, 10.0) << "channel " << channel;
    EXPECT_NEAR(m.rms, 0.5 * 32767 / std::sqrt(2.0), 0.1 * 11585) << "channel " << channel;
    // Most of it is heard; a stall of the writer or the decoder on a loaded
    // machine may still drop a few queued slots (the newest sound wins).
    EXPECT_GT(m.sound_seconds, 1.0) << "channel " << channel;
    EXPECT_LT(m.sound_seconds, 2.05) << "channel " << channel;
  }
}

}  // namespace
