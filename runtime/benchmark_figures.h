// The live figures of a session's statistics: frames, video bytes, the two
// latency figures and the time stamps that keep audio in step with the
// picture. The viewer's statistics collector (benchmark_collector) folds
// them once a period; the threads that measure write them directly.
//
// Writers: the session manager's video reader (m_frame_ms,
// m_frame_arrival_ms, m_ping_frame, m_bps.cur), decoder 0 (m_fps.cur,
// m_decode_delay_ms, m_video_ms, m_ping_frame_ms), the command-channel
// receiver (m_ping, m_ping_sent_ms). Each is a single atomic word, so a
// reader on another thread sees a whole, possibly slightly stale, value and
// two band readers adding bytes at once lose nothing.
#ifndef RUNTIME_BENCHMARK_FIGURES_H_
#define RUNTIME_BENCHMARK_FIGURES_H_

#include <stdint.h>

#include <atomic>

// One statistic. min starts at 0xFFFFFFFF; comparisons are unsigned.
struct stat_group {
  std::atomic<uint32_t> cur{0};
  std::atomic<uint32_t> min{0xFFFFFFFFu};
  std::atomic<uint32_t> max{0};
  std::atomic<float> avg{0};
  std::atomic<uint32_t> sum{0};
  std::atomic<uint32_t> count{0};

  void reset();
  // Folds value into min and max (sum and count are the caller's).
  void fold(uint32_t value);
};

class benchmark_figures {
 public:
  // Wall-clock milliseconds, 32 bits: seconds * 1000 + microseconds / 1000.
  static uint32_t now_ms();

  std::atomic<uint32_t> m_frame_ms{0};
  std::atomic<uint32_t> m_frame_arrival_ms{0};
  std::atomic<uint32_t> m_decode_delay_ms{0};
  std::atomic<uint32_t> m_video_ms{0};
  std::atomic<uint32_t> m_ping_sent_ms{0};
  std::atomic<uint32_t> m_ping_frame_ms{0};
  std::atomic<uint8_t> m_ping_frame{0};
  stat_group m_latency;  // printed as "Rtt"
  stat_group m_ping;     // printed as "Ping"
  stat_group m_fps;
  stat_group m_bps;
  std::atomic<uint32_t> m_start_ms{0};
  std::atomic<uint8_t> m_av_sync{0};
  std::atomic<uint8_t> m_cmd_channel{0};

 protected:
  benchmark_figures() {}
  ~benchmark_figures() {}
};

#endif  // RUNTIME_BENCHMARK_FIGURES_H_
