/*
 * Gathers per-period session statistics: frames and bytes counted by other threads into atomic
 * current fields, latency worked out from a ping frame's timestamps, and ping. Once a period, tick
 * folds them into running minimum, maximum, sum and average, can copy them into a snapshot, logs
 * them when m_print is set, and runs a frame watchdog. Folding happens only after start. clear
 * resets everything, including the manager pointer that turns the watchdog on. Only the channel
 * text is guarded by m_text_lock.
 */
#include "viewer/benchmark_collector.h"

#include <string.h>

#include <utility>

#include "platform/log.h"
#include "runtime/lock_auto_mutex.h"
#include "viewer/control_manager.h"

VEXA_FILE_LOGGER("benchmark_collector")

namespace {

// Frames missing for more periods than this end a LAN session.
const int kFpsLostLimit = 15;

// Each field is loaded on its own, so the copy is not taken at one single moment.
stat_values copy_of(const stat_group& g) {
  return stat_values{g.cur.load(), g.min.load(), g.max.load(), g.avg.load(), g.sum.load(),
                     g.count.load()};
}

// The average as an int, by truncation (through 64 bits: a float above
// INT_MAX does not convert to int directly).
int whole(float value) { return static_cast<int>(static_cast<int64_t>(value)); }

}  // namespace

benchmark_collector::benchmark_collector() { clear(); }

benchmark_collector::~benchmark_collector() { clear(); }

void benchmark_collector::clear() {
  log_print(3, "benchmark_collector::clear+");
  m_start_ms = now_ms();
  m_recver = nullptr;
  m_manager = nullptr;
  m_print = 0;
  m_av_sync = 0;
  m_cmd_channel = 0;
  m_started = 0;
  m_seconds = 0;
  m_period = 1;
  m_frame_ms = 0;
  m_frame_arrival_ms = 0;
  m_decode_delay_ms = 0;
  m_video_ms = 0;
  m_ping_frame = 0;
  m_ping_sent_ms = 0;
  m_ping_frame_ms = 0;
  m_fps_lost = 0;
  m_latency.reset();
  m_ping.reset();
  m_fps.reset();
  m_bps.reset();
  {
    lock_auto_mutex guard(m_text_lock);
    memset(m_channel_text, 0, sizeof(m_channel_text));
  }
  log_print(3, "benchmark_collector::clear-");
}

void benchmark_collector::set_flags(bool av_sync, bool cmd_channel) {
  m_av_sync = av_sync ? 1 : 0;
  m_cmd_channel = cmd_channel ? 1 : 0;
}

void benchmark_collector::start() {
  log_print(3, "benchmark_collector::start+");
  m_started = 1;
  log_print(3, "benchmark_collector::handle_benchmark RESET FPS");
  m_fps.cur = 0;
  m_bps.cur = 0;
  m_latency.cur = 0;
  log_print(3, "benchmark_collector::start-");
}

void benchmark_collector::set_channel_text(const char* text) {
  lock_auto_mutex guard(m_text_lock);
  memset(m_channel_text, 0, sizeof(m_channel_text));
  if (text != nullptr) strncpy(m_channel_text, text, sizeof(m_channel_text) - 1);
}

// The period's counts are taken out of the live fields in one step, so
// frames and bytes that the other threads add meanwhile go to the next
// period instead of being lost.
std::unique_ptr<benchmark_snapshot> benchmark_collector::tick(int period_ms, bool want_snapshot) {
  // Whole seconds: 1500 ms gives 1, 999 ms gives 0.
  m_period = period_ms / 1000;
  stat_values fps = copy_of(m_fps), bps = copy_of(m_bps);
  fps.cur = m_fps.cur.exchange(0);
  bps.cur = m_bps.cur.exchange(0);
  if (m_started) {
    for (std::pair<stat_group*, stat_values*> g : {std::make_pair(&m_fps, &fps),
                                                   std::make_pair(&m_bps, &bps)}) {
      g.first->fold(g.second->cur);
      g.first->sum += g.second->cur;
    }
    ++m_seconds;
    uint32_t ping_frame_ms = m_ping_frame_ms;
    if (ping_frame_ms != 0) {
      // The signed 32-bit difference stays right when the millisecond clock wraps. Sent at
      // 4294967290 with the frame at 6 gives 12. A negative result counts as 0.
      int32_t latency = static_cast<int32_t>(ping_frame_ms - m_ping_sent_ms);
      m_latency.cur = latency < 0 ? 0 : static_cast<uint32_t>(latency);
      // A zero latency is left out of minimum, maximum and average.
      if (m_latency.cur != 0) {
        m_latency.fold(m_latency.cur);
        m_latency.sum += m_latency.cur;
        ++m_latency.count;
      }
    }
    // A period shorter than a second would make the divisor 0: the averages
    // then keep their last value.
    uint32_t span = static_cast<uint32_t>(m_seconds) * static_cast<uint32_t>(m_period);
    if (span != 0) {
      m_fps.avg = static_cast<float>(m_fps.sum / span);
      m_bps.avg = static_cast<float>(m_bps.sum / span);
    }
    // Latency and ping are averaged per sample, while fps and bps are averaged per second.
    for (stat_group* g : {&m_latency, &m_ping}) {
      uint32_t count = g->count;
      if (count != 0) g->avg = static_cast<float>(g->sum / count);
    }
    uint32_t fps_cur = fps.cur, bps_cur = bps.cur;
    // The snapshot takes the updated minimum, maximum and average, but the current value of the
    // period just ended, because the live cur fields now hold the next period.
    fps = copy_of(m_fps);
    bps = copy_of(m_bps);
    fps.cur = fps_cur;
    bps.cur = bps_cur;
  }
  stat_values rtt = copy_of(m_latency), ping = copy_of(m_ping);

  std::unique_ptr<benchmark_snapshot> snapshot;
  if (want_snapshot) {
    snapshot.reset(new benchmark_snapshot);
    snapshot->fps = fps;
    snapshot->bps = bps;
    snapshot->latency = rtt;
    snapshot->ping = ping;
    lock_auto_mutex guard(m_text_lock);
    memcpy(snapshot->channel_text, m_channel_text, sizeof(m_channel_text));
  }

  // bps >> 7 divides by 128, which turns bytes into kilobits: 256000 bytes log as 2000.
  if (m_print) {
    int seconds = m_seconds;
    log_print(3,
              "Time[%d:%02d] Fps:%d(%d<%d>%d) Bps:%d(%d<%d>%d)kb Rtt:%d(%d<%d>%d) "
              "Ping:%d(%d<%d>%d)",
              seconds / 60, seconds % 60, static_cast<int>(fps.cur), static_cast<int>(fps.min),
              whole(fps.avg), static_cast<int>(fps.max), static_cast<int>(bps.cur >> 7),
              static_cast<int>(bps.min >> 7), whole(bps.avg) >> 7, static_cast<int>(bps.max >> 7),
              static_cast<int>(rtt.cur), static_cast<int>(rtt.min), whole(rtt.avg),
              static_cast<int>(rtt.max), static_cast<int>(ping.cur), static_cast<int>(ping.min),
              whole(ping.avg), static_cast<int>(ping.max));
  }

  // Frame watchdog (LAN sessions only: the manager is set for them).
  m_latency.cur = 0;
  control_manager* manager = m_manager;
  if (manager != nullptr) {
    // A tick with frames resets the count to 0, and the increment below then makes it 1. From
    // there, 15 ticks in a row without frames trigger the abort. Counting starts before start too,
    // since fps.cur is taken every tick.
    if (fps.cur != 0) m_fps_lost = 0;
    if (++m_fps_lost > kFpsLostLimit) {
      log_print(1, "!!!fps lost count > 15, will exit!");
      manager->abort(true);
      // Resets the count, so a further abort needs another run of frameless ticks.
      m_fps_lost = 0;
    }
  }
  return snapshot;
}
