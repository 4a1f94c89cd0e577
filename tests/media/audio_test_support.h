// What the audio tests share: a session manager that serves scripted CELT
// packets, and counting lines of a captured log.
#ifndef TESTS_MEDIA_AUDIO_TEST_SUPPORT_H_
#define TESTS_MEDIA_AUDIO_TEST_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"
#include "viewer/control_manager.h"

namespace audio_test {

// How often needle occurs in the captured log.
inline int count(const log_capture& log, const std::string& needle) {
  const std::string t = log.text();
  int n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
  return n;
}

// Serves read_audio_data from a script: packets (optionally at the pace of
// real-time playback), empty reads and failures. When the script runs out
// the stream is either lost (-1) or the read blocks until close_stream(),
// as a live session's read does until its manager closes the socket.
class packet_manager : public control_manager {
 public:
  enum class at_end { lost, block };

  void add_packets(const std::vector<std::vector<uint8_t>>& packets) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& p : packets) m_script.push_back({p, static_cast<int>(p.size())});
  }
  // A read that returns `result` (0 or negative) without data.
  void add_result(int result) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.push_back({{}, result});
  }
  void set_end(at_end end) { m_end = end; }
  // Packet k is handed out no earlier than k frames after the first read.
  void set_pace(int sample_rate, int frame_size) {
    m_frame_seconds = static_cast<double>(frame_size) / sample_rate;
  }
  // Reads wait until release(): lets a test pause the device first.
  void hold() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = true;
  }
  void release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = false;
    m_changed.notify_all();
  }
  void close_stream() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
  }
  int served() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_served;
  }
  // Waits until `n` reads were answered and the next one has begun (the
  // reader is done with what it got).
  bool wait_reads_started(int n, double seconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return m_started >= n; });
  }

  int read_audio_data(void* buffer, int capacity) override {
    std::unique_lock<std::mutex> guard(m_lock);
    ++m_started;
    m_changed.notify_all();
    m_changed.wait(guard, [&] { return !m_held || m_closed; });
    if (m_closed) return -1;
    if (m_script.empty()) {
      if (m_end == at_end::block) m_changed.wait(guard, [&] { return m_closed; });
      return -1;
    }
    step s = m_script.front();
    m_script.pop_front();
    if (m_frame_seconds > 0 && !s.packet.empty()) {
      if (m_packets == 0) m_first = std::chrono::steady_clock::now();
      const auto due = m_first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(m_frame_seconds * m_packets));
      m_changed.wait_until(guard, due, [&] { return m_closed; });
      if (m_closed) return -1;
    }
    if (!s.packet.empty()) ++m_packets;
    ++m_served;
    if (s.result > 0) {
      if (s.result > capacity) return 0;
      std::memcpy(buffer, s.packet.data(), s.packet.size());
    }
    return s.result;
  }

  connect_status connect_to_server(_server_info*) override { return 0; }
  void set_keepalive(bool) override {}
  int read_cmd_data(void*, int) override { return -1; }
  int read_control_data(void*, int) override { return -1; }
  int read_video_data(int, void*, int) override { return -1; }
  void send_control_msg(int, control_msg*, int) override {}
  int send_video_ack() override { return 0; }
  bool is_lan_session() override { return true; }
  void abort(bool) override { close_stream(); }
  int send_cmd_msg(const void*, int) override { return 0; }

 protected:
  connect_status do_auth() override { return 0; }

 private:
  struct step {
    std::vector<uint8_t> packet;
    int result;
  };
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<step> m_script;
  at_end m_end = at_end::lost;
  bool m_closed = false;
  bool m_held = false;
  int m_served = 0;
  int m_started = 0;
  int m_packets = 0;
  double m_frame_seconds = 0;
  std::chrono::steady_clock::time_point m_first;
};

}  // namespace audio_test

#endif  // TESTS_MEDIA_AUDIO_TEST_SUPPORT_H_
