// Helpers of the video tests: the H.264 fixtures made at build time by
// tools/video_fixture, a session manager that serves their packets, and a
// log of what the display drew.
#ifndef TESTS_MEDIA_VIDEO_TEST_UTIL_H_
#define TESTS_MEDIA_VIDEO_TEST_UTIL_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_display.h"
#include "viewer/control_manager.h"

namespace video_test {

// fixtures/video1 (one 1024 x 768 band) or fixtures/video2 (two 1024 x 384).
inline std::string fixture_dir(int bands) {
  return std::string(VEXA_BIN_DIR) + "/../fixtures/video" + std::to_string(bands);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The records of a packet file: 32-bit little-endian length, then the bytes.
inline std::vector<std::vector<uint8_t>> read_packets(const std::string& path) {
  std::vector<uint8_t> all = read_file(path);
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  while (at + 4 <= all.size()) {
    uint32_t n = all[at] | all[at + 1] << 8 | all[at + 2] << 16 | static_cast<uint32_t>(all[at + 3]) << 24;
    at += 4;
    if (at + n > all.size()) break;
    packets.emplace_back(all.begin() + at, all.begin() + at + n);
    at += n;
  }
  return packets;
}

// Serves each band's packets in order, then reports the stream lost (0).
// Counts the acknowledgements.
class packet_manager : public control_manager {
 public:
  explicit packet_manager(std::vector<std::vector<std::vector<uint8_t>>> bands)
      : m_bands(std::move(bands)), m_next(m_bands.size()) {
    for (auto& n : m_next) n = 0;
  }

  int read_video_data(int band, void* buffer, int capacity) override {
    if (band < 0 || band >= static_cast<int>(m_bands.size())) return -1;
    size_t i = m_next[band]++;
    if (i >= m_bands[band].size()) return 0;
    const std::vector<uint8_t>& p = m_bands[band][i];
    if (static_cast<int>(p.size()) > capacity) return 0;
    memcpy(buffer, p.data(), p.size());
    return static_cast<int>(p.size());
  }
  int send_video_ack() override {
    ++acks;
    return 4;
  }

  connect_status connect_to_server(_server_info*) override { return 7; }
  void set_keepalive(bool) override {}
  int read_cmd_data(void*, int) override { return -1; }
  int read_control_data(void*, int) override { return -1; }
  int read_audio_data(void*, int) override { return -1; }
  void send_control_msg(int, control_msg*, int) override {}
  bool is_lan_session() override { return true; }
  void abort(bool) override {}
  int send_cmd_msg(const void*, int) override { return 0; }

  std::atomic<int> acks{0};

 protected:
  connect_status do_auth() override { return 7; }

 private:
  std::vector<std::vector<std::vector<uint8_t>>> m_bands;
  std::vector<std::atomic<size_t>> m_next;
};

// Keeps what the display says of the first `room` frames it draws (room is
// set aside up front: the display thread never waits for an allocation).
class frame_log : public video_display::draw_observer {
 public:
  explicit frame_log(size_t room) { m_frames.reserve(room); }
  void on_drawn(const video_display::drawn_frame& frame) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_frames.size() < m_frames.capacity()) m_frames.push_back(frame);
    uint64_t whole = frame.pictures[0];
    for (int b = 1; b < frame.bands; ++b) whole = std::min(whole, frame.pictures[b]);
    m_whole = whole;
  }
  // Pictures shown on every band so far.
  uint64_t whole() const { return m_whole.load(); }
  std::vector<video_display::drawn_frame> frames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
  }

 private:
  std::mutex m_lock;
  std::vector<video_display::drawn_frame> m_frames;
  std::atomic<uint64_t> m_whole{0};
};

}  // namespace video_test

#endif  // TESTS_MEDIA_VIDEO_TEST_UTIL_H_
