// Per-second session statistics (frames, video bytes, two latency figures)
// and the frame watchdog of LAN sessions, over the live figures of
// benchmark_figures.
//
// The figures are written directly by the threads that measure them (see
// benchmark_figures); the status monitor's thread runs tick. The collector's
// own fields are single atomic words as well.
#ifndef VIEWER_BENCHMARK_COLLECTOR_H_
#define VIEWER_BENCHMARK_COLLECTOR_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "runtime/benchmark_figures.h"
#include "runtime/lock_mutex.h"

class command_channel_recver;
class control_manager;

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

class benchmark_collector : public benchmark_figures {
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
