// Per-second session statistics (frames, video bytes, two latency figures),
// the frame watchdog of LAN sessions, and the time stamps that keep audio in
// step with the picture.
//
// Fields are written directly by the threads that measure them: the session
// manager's video reader (m_frame_ms, m_frame_arrival_ms, m_ping_frame,
// m_bps.cur), decoder 0 (m_fps.cur, m_decode_delay_ms, m_video_ms,
// m_ping_frame_ms), the command-channel receiver (m_ping, m_ping_sent_ms), and
// the status monitor's thread (tick). Each is a single atomic word, so a
// reader on another thread sees a whole, possibly slightly stale, value and
// two band readers adding bytes at once lose nothing.
#ifndef VIEWER_BENCHMARK_COLLECTOR_H_
#define VIEWER_BENCHMARK_COLLECTOR_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "viewer/lock_mutex.h"

class command_channel_recver;
class control_manager;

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

// A plain copy of one stat_group: 24 bytes.
struct stat_values {
  uint32_t cur;
  uint32_t min;
  uint32_t max;
  float avg;
  uint32_t sum;
  uint32_t count;
};

// What tick hands out on request: 160 bytes.
struct benchmark_snapshot {
  stat_values fps;
  stat_values bps;
  stat_values latency;
  stat_values ping;
  char channel_text[64];
};
static_assert(sizeof(benchmark_snapshot) == 160, "snapshot layout");

class benchmark_collector {
 public:
  benchmark_collector();
  virtual ~benchmark_collector();
  benchmark_collector(const benchmark_collector&) = delete;
  benchmark_collector& operator=(const benchmark_collector&) = delete;

  // Restarts everything; at every session close.
  void clear();
  // At each video init.
  void set_flags(bool av_sync, bool cmd_channel);
  // Begins counting; after the session start.
  void start();
  // One period, from the status monitor: folds the period's figures, logs
  // the statistics line when m_print is set, and runs the frame watchdog.
  // Returns a snapshot only when one is wanted.
  std::unique_ptr<benchmark_snapshot> tick(int period_ms, bool want_snapshot);

  void set_print(bool on) { m_print = on; }
  void set_manager(control_manager* manager) { m_manager = manager; }
  void set_recver(command_channel_recver* recver) { m_recver = recver; }
  // The cloud channels' connection types, shown in the snapshot.
  void set_channel_text(const char* text);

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
  std::atomic<int32_t> m_seconds{0};
  std::atomic<int32_t> m_period{1};
  std::atomic<uint8_t> m_print{0};
  std::atomic<command_channel_recver*> m_recver{nullptr};
  std::atomic<control_manager*> m_manager{nullptr};
  std::atomic<uint8_t> m_started{0};
  std::atomic<int32_t> m_fps_lost{0};

 private:
  lock_mutex m_text_lock;
  char m_channel_text[64];
};

#endif  // VIEWER_BENCHMARK_COLLECTOR_H_
