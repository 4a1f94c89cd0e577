#include "viewer/system_monitor.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/log.h"
#include "platform/settings.h"
#include "runtime/clock.h"
#include "runtime/lock_auto_mutex.h"

VEXA_FILE_LOGGER("system_monitor")

system_monitor::system_monitor() : m_prev_total(0), m_prev_idle(0) {}

system_monitor::~system_monitor() { close(); }

void system_monitor::close() { halt(true); }

void system_monitor::on_halt(bool wait) {
  lock_auto_mutex guard(m_wait_lock);
  m_wait_cond.broadcast();
}

void system_monitor::run() {
  m_prev_total = m_prev_idle = 0;
  while (!is_halting()) {
    {
      // The halting flag is tested under the lock that on_halt broadcasts
      // under, so a halt between the test and the wait is not missed; the
      // condition's deadline may come up to a second early, hence the loop.
      lock_auto_mutex guard(m_wait_lock);
      long long deadline = monotonic_ms() + vexa::settings::system_monitor_period() * 1000;
      for (;;) {
        if (is_halting()) return;
        long long left = deadline - monotonic_ms();
        if (left <= 0) break;
        m_wait_cond.timed_wait(m_wait_lock, static_cast<int>((left + 999) / 1000));
      }
    }
    double cpu = read_cpu();
    long free_kb = 0;
    double memory = read_memory(&free_kb);
    log_print(3, "system_monitor::run CPU: %.3f%% memory: %.3f%% (%ld kB free)", cpu * 100,
              memory * 100, free_kb);
  }
}

double system_monitor::read_cpu() {
  FILE* file = fopen(vexa::settings::proc_stat_path().c_str(), "r");
  if (file == nullptr) return 0;
  char line[512];
  double result = 0;
  long v[8];
  if (fgets(line, sizeof(line), file) != nullptr &&
      sscanf(line, "cpu %ld %ld %ld %ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4],
             &v[5], &v[6], &v[7]) == 8) {
    // 32-bit counters: the differences stay right across a wrap.
    uint32_t total = 0;
    for (int i = 0; i < 7; ++i) total += static_cast<uint32_t>(v[i]);
    uint32_t idle = static_cast<uint32_t>(v[3]);
    if (total != m_prev_total) {
      result = 1.0 - static_cast<double>(idle - m_prev_idle) /
                         static_cast<double>(total - m_prev_total);
      m_prev_total = total;
      m_prev_idle = idle;
    }
  }
  fclose(file);
  return result;
}

double system_monitor::read_memory(long* free_kb) {
  FILE* file = fopen(vexa::settings::proc_meminfo_path().c_str(), "r");
  if (file == nullptr) return 0;
  char name[128];
  long value = 0;
  long total = 0, free_value = 0;
  bool have_total = false, have_free = false;
  int got;
  // Every call consumes at least one token, so garbage cannot stall it.
  while (!(have_total && have_free) &&
         (got = fscanf(file, "%127s %ld kB", name, &value)) != EOF) {
    if (got < 2) continue;
    if (strncmp(name, "MemTotal", 8) == 0) {
      total = value;
      have_total = true;
    } else if (strncmp(name, "MemFree", 7) == 0) {
      free_value = value;
      have_free = true;
    }
  }
  fclose(file);
  if (total == 0) return 0;
  if (free_kb != nullptr) *free_kb = free_value;
  return static_cast<double>(total - free_value) / static_cast<double>(total);
}
