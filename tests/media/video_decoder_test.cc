/*
 * Drives the H.264 decoder's thread over scripted packet streams, one per band, and checks what
 * reaches its handler: pictures compared byte for byte with the ffmpeg tool's decode, the count of
 * aborts, and the manager's count of acknowledgements. The decoders' threads call on_frame and
 * on_abort while the test thread reads the totals, so checking_handler guards its per-band vectors
 * with one mutex, and counting_handler keeps atomics. Each test wires a decoder to a manager and a
 * handler, calls start(), waits for the abort or a hang-guard bound, and ends with close().
 */
#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/video_decoder_h264.h"
#include "media/video_display.h"
#include "tests/media/video_test_util.h"
#include "tests/viewer/hang_guard.h"

namespace {

using video_test::packet_manager;
using packets = std::vector<std::vector<uint8_t>>;

// Compares every picture of a band with the ffmpeg tool's decode of the same
// stream, and records the aborts.
class checking_handler : public video_decoder_handler {
 public:
  checking_handler(int bands, int width, const std::vector<int>& heights, int frames) {
    // Each per-band vector gets one entry per band, so `band` from the decoder indexes all of them
    // alike; the reference file is consecutive packed I420 frames.
    for (int b = 0; b < bands; ++b) {
      m_reference.push_back(video_test::read_file(video_test::fixture_dir(bands) + "/band" +
                                                  std::to_string(b) + ".yuv"));
      m_width.push_back(width);
      m_height.push_back(heights[b]);
      m_count.push_back(0);
      m_mismatch.push_back(0);
      m_aborts.push_back(0);
      m_frames = frames;
    }
  }

  bool on_frame(AVFrame* p, int band) override {
    std::lock_guard<std::mutex> guard(m_lock);
    int w = m_width[band], h = m_height[band];
    // One packed I420 frame: for a 1024 x 384 band, 1024 * 384 * 3 / 2 = 589824 bytes.
    size_t frame_size = static_cast<size_t>(w) * h * 3 / 2;
    // The index is taken before any check, so a picture that mismatches still counts and the next
    // picture is compared with the next reference frame.
    size_t index = m_count[band]++;
    // A wrong size, or a picture past the end of the reference, counts as a mismatch without
    // reading beyond the reference buffer.
    if (p->width != w || p->height != h || (index + 1) * frame_size > m_reference[band].size()) {
      ++m_mismatch[band];
      return true;
    }
    const uint8_t* ref = m_reference[band].data() + index * frame_size;
    const int plane_w[3] = {w, w / 2, w / 2}, plane_h[3] = {h, h / 2, h / 2};
    for (int plane = 0; plane < 3; ++plane) {
      for (int r = 0; r < plane_h[plane]; ++r) {
        // The frame's rows are linesize apart, which can exceed the plane width, while the
        // reference rows are packed; the first differing row counts one mismatch for the picture.
        if (memcmp(p->data[plane] + r * p->linesize[plane], ref + r * plane_w[plane],
                   plane_w[plane]) != 0) {
          ++m_mismatch[band];
          return true;
        }
      }
      // Moves the reference past the packed plane just checked: Y, then Cb, then Cr.
      ref += static_cast<size_t>(plane_w[plane]) * plane_h[plane];
    }
    return true;
  }

  void on_abort(int band) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_aborts[band];
    // Wakes wait_all_aborted, which then rechecks every band's count.
    m_cond.notify_all();
  }

  // Waits until every band has ended its stream.
  bool wait_all_aborted(int seconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    // False when the time runs out while some band still has no abort.
    return m_cond.wait_for(guard, std::chrono::seconds(seconds), [&] {
      for (int a : m_aborts)
        if (a == 0) return false;
      return true;
    });
  }

  int count(int band) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count[band];
  }
  int mismatches(int band) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mismatch[band];
  }
  int aborts(int band) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aborts[band];
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<std::vector<uint8_t>> m_reference;
  std::vector<int> m_width, m_height, m_count, m_mismatch, m_aborts;
  int m_frames = 0;
};

struct stream_case {
  int bands;
  std::vector<int> heights;
};

class VideoDecoderThreaded : public ::testing::TestWithParam<stream_case> {};

TEST_P(VideoDecoderThreaded, BitIdenticalToTheFfmpegTool) {
  const stream_case& c = GetParam();
  std::vector<packets> streams;
  for (int b = 0; b < c.bands; ++b)
    streams.push_back(video_test::read_packets(video_test::fixture_dir(c.bands) + "/band" +
                                               std::to_string(b) + ".pkt"));
  // Each fixture band holds 60 packets, which is also the picture count expected per band below.
  ASSERT_EQ(streams[0].size(), 60u) << "fixture missing: build the video_fixtures target";
  packet_manager manager(streams);
  checking_handler handler(c.bands, 1024, c.heights, 60);

  std::vector<std::unique_ptr<video_decoder_h264>> decoders;
  for (int b = 0; b < c.bands; ++b) {
    // Every band has a decoder of its own; all share one manager and one handler.
    decoders.emplace_back(new video_decoder_h264);
    decoders[b]->set_thread_index(b);
    decoders[b]->set_manager(&manager);
    EXPECT_TRUE(decoders[b]->init(1024, c.heights[b]));
    decoders[b]->set_handler(&handler);
    ASSERT_TRUE(decoders[b]->start());
  }
  // Each band's stream ends in an abort once its packets are used up, so this returns only after
  // every decoder has finished.
  ASSERT_TRUE(handler.wait_all_aborted(60));
  for (auto& d : decoders) d->close();
  for (int b = 0; b < c.bands; ++b) {
    EXPECT_EQ(handler.count(b), 60) << "band " << b;
    EXPECT_EQ(handler.mismatches(b), 0) << "band " << b;
    EXPECT_EQ(handler.aborts(b), 1) << "band " << b;
  }
  // Decoder 0 alone acknowledges, once per packet read.
  EXPECT_EQ(manager.acks, 60);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoDecoderThreaded,
                         ::testing::Values(stream_case{1, {768}}, stream_case{2, {384, 384}}),
                         [](const ::testing::TestParamInfo<stream_case>& info) {
                           // Names the instances by band count, such as "2_bands".
                           return std::to_string(info.param.bands) + "_bands";
                         });

// Counts pictures and aborts without checking their content.
class counting_handler : public video_decoder_handler {
 public:
  bool on_frame(AVFrame*, int band) override {
    ++frames;
    last_band = band;
    return true;
  }
  void on_abort(int band) override {
    ++aborts;
    abort_band = band;
  }
  // Atomics, as the decoder thread writes them while the test thread polls them without a lock.
  std::atomic<int> frames{0}, aborts{0}, last_band{-1}, abort_band{-1};
};

// Runs one decoder of the given band over the packets until its stream ends.
void run_decoder(int band, const packets& stream, counting_handler* handler, int* acks) {
  // Sized band + 1 so that the stream sits at index `band` and the lower bands are empty.
  std::vector<packets> bands(band + 1);
  bands[band] = stream;
  packet_manager manager(bands);
  video_decoder_h264 decoder;
  decoder.set_thread_index(band);
  decoder.set_manager(&manager);
  decoder.init(1024, 768);
  decoder.set_handler(handler);
  ASSERT_TRUE(decoder.start());
  // Polls every 10 ms for about kHangGuardMs milliseconds in all, stopping at the first abort.
  for (int i = 0; i < kHangGuardMs / 10 && handler->aborts == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  decoder.close();
  *acks = manager.acks;
}

TEST(VideoDecoderPacketsThreaded, PacketShapes) {
  packets s = video_test::read_packets(video_test::fixture_dir(1) + "/band0.pkt");
  ASSERT_GE(s.size(), 4u);
  std::vector<uint8_t> two_pictures = s[1];
  two_pictures.insert(two_pictures.end(), s[2].begin(), s[2].end());
  // A start code followed by an access unit delimiter and no slice.
  const std::vector<uint8_t> delimiter_only = {0, 0, 0, 1, 9, 0xf0};
  // A NAL unit with its forbidden bit set.
  const std::vector<uint8_t> broken = {0, 0, 0, 1, 0xe5, 0x88, 0x84, 0x00, 0x33, 0xff};
  struct shape_case {
    const char* name;
    int band;
    packets stream;
    int frames, aborts, acks;
  } cases[] = {
      // libavcodec decodes a packet as one unit and shows its last picture;
      // the stream goes on.
      {"two_pictures_in_one_packet", 0, {s[0], two_pictures, s[3]}, 3, 1, 3},
      {"packet_without_slice_ends_stream", 0, {s[0], delimiter_only, s[1]}, 1, 1, 2},
      {"first_read_fails", 0, {}, 0, 1, 0},
      {"band_1_does_not_acknowledge", 1, {s[0], s[1]}, 2, 1, 0},
  };
  // For packet_without_slice_ends_stream, s[0] gives one picture and the delimiter packet is read
  // and acknowledged but ends the stream, so s[1] is never shown: 1 frame, 1 abort, 2 acks.
  for (const shape_case& c : cases) {
    counting_handler handler;
    // Starts at -1 so a run that never assigns it fails every expected count.
    int acks = -1;
    run_decoder(c.band, c.stream, &handler, &acks);
    EXPECT_EQ(handler.frames, c.frames) << c.name;
    EXPECT_EQ(handler.aborts, c.aborts) << c.name;
    EXPECT_EQ(handler.abort_band, c.band) << c.name;
    EXPECT_EQ(acks, c.acks) << c.name;
    if (c.frames) {
      EXPECT_EQ(handler.last_band, c.band) << c.name;
    }
  }
  // A packet the codec refuses ends the stream, acknowledged all the same.
  counting_handler handler;
  int acks = -1;
  run_decoder(0, {s[0], broken, s[1]}, &handler, &acks);
  EXPECT_EQ(handler.aborts, 1);
  // At most the picture from s[0]; the test does not require that it is shown.
  EXPECT_LE(handler.frames, 1);
  // s[0] and the refused packet are both acknowledged; s[1] is never read.
  EXPECT_EQ(acks, 2);
}

TEST(VideoDecoderLifecycleThreaded, WaitsForItsManagerThenRuns) {
  setenv("VEXA_VIDEO_MANAGER_WAIT_MS", "20", 1);
  packets s = video_test::read_packets(video_test::fixture_dir(1) + "/band0.pkt");
  // Only the first five packets, so exactly five pictures are expected.
  packet_manager manager({packets(s.begin(), s.begin() + 5)});
  counting_handler handler;
  video_decoder_h264 decoder;
  decoder.init(1024, 768);
  decoder.set_handler(&handler);
  // Started with no manager set; the 100 ms sleep must yield no picture.
  ASSERT_TRUE(decoder.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handler.frames, 0);
  decoder.set_manager(&manager);
  for (int i = 0; i < kHangGuardMs / 10 && handler.aborts == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(handler.frames, 5);
  EXPECT_EQ(handler.aborts, 1);
  // Stopped on its own: close joins and releases; a second close is a no-op.
  decoder.close();
  decoder.close();
  // Cleared so that tests running later in the same process do not see the setting.
  unsetenv("VEXA_VIDEO_MANAGER_WAIT_MS");
}

TEST(VideoDecoderLifecycleThreaded, CloseIsPromptWhenTheDisplayNeverDraws) {
  packets s = video_test::read_packets(video_test::fixture_dir(1) + "/band0.pkt");
  packet_manager manager({s});
  // The display is never started, so it never grants a copy: the decoder
  // blocks in it with its first picture.
  video_display display(1);
  display.set_video(1024, 768, 1);
  video_decoder_h264 decoder;
  decoder.set_manager(&manager);
  decoder.init(1024, 768);
  decoder.set_handler(&display);
  ASSERT_TRUE(decoder.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  decoder.close();
  // A hang would be for ever; the bound only allows for a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  // The decoder is stuck on its first picture, so it reads at most one packet beyond it.
  EXPECT_LE(manager.acks, 2);
}

TEST(VideoDecoderLifecycleThreaded, UnknownSizeStillTakesPackets) {
  // 0 x 0 before the server states a size: no zero-sized input buffer.
  packets s = video_test::read_packets(video_test::fixture_dir(1) + "/band0.pkt");
  packet_manager manager({packets(s.begin(), s.begin() + 2)});
  counting_handler handler;
  video_decoder_h264 decoder;
  decoder.set_manager(&manager);
  // A 0 x 0 size still has to succeed; the two packets below must each give a picture.
  EXPECT_TRUE(decoder.init(0, 0));
  decoder.set_handler(&handler);
  ASSERT_TRUE(decoder.start());
  for (int i = 0; i < kHangGuardMs / 10 && handler.aborts == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  decoder.close();
  // Checked after close() has joined the thread, so the count is final.
  EXPECT_EQ(handler.frames, 2);
}

}  // namespace
