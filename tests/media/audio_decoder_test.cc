/*
 * Drives audio_decoder through CELT custom modes, checking its results and its log. The first test
 * feeds init a table of formats and counts the log lines each one leaves. The second encodes a
 * tone with celt_tone at several frame sizes, decodes it back through a packet_manager and
 * measures its pitch and level. The third scripts the manager's reads so that successive decode
 * calls meet PCM, an empty read, an undecodable packet and a lost stream.
 */
#include "media/audio_decoder.h"

#include <gtest/gtest.h>
#include <opus_custom.h>

#include <cmath>

#include "tests/media/audio_test_support.h"
#include "tests/media/pcm_analysis.h"
#include "tools/celt_tone/celt_tone.h"

namespace {

using audio_test::count;
using audio_test::packet_manager;

// Formats the desktop server may announce, among them the custom frame
// sizes on which the packaged libopus aborts the process.
TEST(AudioDecoderTest, InitAcceptsCustomFramesAndRefusesBadFormats) {
  // For every row, refused or not, init must log its parameter line exactly once (checked below);
  // a refused row must also log its failure line exactly once.
  struct row {
    int rate, frame, channels;
    bool ok;
    const char* failure;  // log line of a refused format
  } rows[] = {
      {48000, 256, 2, true, nullptr},
      {48000, 128, 2, true, nullptr},
      {48000, 512, 2, true, nullptr},
      {48000, 1024, 2, true, nullptr},
      {44100, 480, 2, true, nullptr},
      {48000, 960, 1, true, nullptr},
      {48000, 30, 2, false, "audio_decoder::init celt_mode_create failed:-1"},
      {48000, 2048, 2, false, "audio_decoder::init celt_mode_create failed:-1"},
      {0, 256, 2, false, "audio_decoder::init celt_mode_create failed:-1"},
      {48000, 256, 3, false, "audio_decoder::init celt_decoder_create failed:-1"},
  };
  for (const row& r : rows) {
    log_capture log;
    audio_decoder decoder;
    // Sample bits are fixed at 16 in every row, so only rate, frame size and channel count vary.
    EXPECT_EQ(decoder.init(r.rate, 16, r.frame, r.channels), r.ok)
        << r.rate << "/" << r.frame << "/" << r.channels;
    if (r.failure) {
      EXPECT_EQ(count(log, r.failure), 1) << log.text();
    }
    char done[128];
    snprintf(done, sizeof(done),
             "audio_decoder::init- sample_rate:%d sample_bits:16 frame_size:%d channels:%d",
             r.rate, r.frame, r.channels);
    EXPECT_EQ(count(log, done), 1) << log.text();
    decoder.close();
  }
}

// A tone encoded at the server's frame size comes back as that tone: the
// decoder runs the whole custom-mode path without aborting.
TEST(AudioDecoderTest, DecodesToneAtCustomFrameSizes) {
  struct row {
    int rate, frame;
  } rows[] = {{48000, 256}, {48000, 128}, {48000, 1024}, {44100, 480}, {48000, 960}};
  for (const row& r : rows) {
    celt_tone::tone t;
    t.sample_rate = r.rate;
    t.frame_size = r.frame;
    t.seconds = 0.25;
    auto packets = celt_tone::encode(t);
    ASSERT_FALSE(packets.empty()) << r.frame;
    packet_manager manager;
    manager.add_packets(packets);
    audio_decoder decoder;
    decoder.set_manager(&manager);
    ASSERT_TRUE(decoder.init(r.rate, 16, r.frame, 2));
    std::vector<int16_t> out;
    for (size_t i = 0; i < packets.size(); ++i) {
      int bytes = 0;
      auto* pcm = static_cast<int16_t*>(decoder.decode(&bytes, nullptr));
      ASSERT_NE(pcm, nullptr) << r.frame << " packet " << i;
      // One stereo frame of 16-bit samples: frame × 2 channels × 2 bytes, e.g. 256 → 1024 bytes.
      ASSERT_EQ(bytes, r.frame * 2 * 2);
      out.insert(out.end(), pcm, pcm + r.frame * 2);
    }
    // Past the decoder's start-up, both channels carry the tone's level.
    out.erase(out.begin(), out.begin() + 2 * r.frame * 2);
    // The two leading frames dropped above cover the decoder's start-up, so only the steady tone
    // is measured.
    for (int channel : {0, 1}) {
      auto m = pcm_analysis::measure(pcm_analysis::channel_of(out, 2, channel), r.rate);
      EXPECT_NEAR(m.frequency, 1000.0, 5.0) << r.frame;
      // A sine at half of full scale has an RMS of 0.5 × 32767 / √2 ≈ 11585; the tolerance is 10%
      // of that.
      EXPECT_NEAR(m.rms, 0.5 * 32767 / std::sqrt(2.0), 0.1 * 11585) << r.frame;
    }
  }
}

TEST(AudioDecoderTest, ReadResultsGivePcmNothingOrLost) {
  celt_tone::tone t;
  t.seconds = 0.02;
  auto packets = celt_tone::encode(t);
  ASSERT_GE(packets.size(), 2u);
  packet_manager manager;
  manager.add_packets({packets[0]});
  // The manager serves its packets and results in the order they were added, so a result of 0 here
  // makes the second decode an empty read.
  manager.add_result(0);
  manager.add_packets({std::vector<uint8_t>(1500, 0x55)});  // longer than any CELT frame
  manager.add_packets({packets[1]});
  manager.add_result(-1);

  log_capture log;
  audio_decoder decoder;
  // Starting at 7 shows that decode sets bytes to 0 even when no manager is set.
  int bytes = 7;
  EXPECT_EQ(decoder.decode(&bytes, nullptr), nullptr) << "no manager yet";
  EXPECT_EQ(bytes, 0);

  decoder.set_manager(&manager);
  ASSERT_TRUE(decoder.init(48000, 16, 256, 2));
  // 512 samples hold exactly one 256-sample stereo frame (1024 bytes); the 0x7777 fill shows
  // whether decode wrote into this buffer.
  std::vector<int16_t> caller(512, 0x7777);
  EXPECT_EQ(decoder.decode(&bytes, caller.data()), caller.data());
  EXPECT_EQ(bytes, 1024);
  EXPECT_NE(caller[300], 0x7777) << "decoded into the caller's buffer";

  EXPECT_EQ(decoder.decode(&bytes, nullptr), nullptr) << "empty read";
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(decoder.decode(&bytes, nullptr), nullptr) << "undecodable packet";
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(count(log, "audio_decoder::decode failed"), 1);

  // With no caller buffer, decode returns a buffer of its own.
  void* own = decoder.decode(&bytes, nullptr);
  EXPECT_NE(own, nullptr) << "the decoder goes on after a bad packet";
  EXPECT_EQ(bytes, 1024);

  // A read result of -1 comes back as bytes = -1 and is logged, which tells the caller the stream
  // is gone rather than merely empty.
  EXPECT_EQ(decoder.decode(&bytes, nullptr), nullptr) << "lost stream";
  EXPECT_EQ(bytes, -1);
  EXPECT_EQ(count(log, "audio_decoder::decode read socket size:-1"), 1);
  decoder.close();
  EXPECT_EQ(count(log, "audio_decoder::close-"), 1);
}

}  // namespace
