// Logs the device's CPU and memory use every few seconds (the setting
// system_monitor_period, 5 by default) for the life of the process. The
// controller starts it at init and closes it at client_close.
#ifndef VIEWER_SYSTEM_MONITOR_H_
#define VIEWER_SYSTEM_MONITOR_H_

#include <stdint.h>

#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"
#include "runtime/thread.h"

class system_monitor : public thread {
 public:
  system_monitor();
  ~system_monitor() override;

  // Halts the thread and waits for it; the current wait ends at once.
  void close();
  // Share of CPU time busy since the previous call (0..1); 0 when the
  // counters did not move or cannot be read.
  double read_cpu();
  // Share of memory in use (0..1), with the free kB written to free_kb;
  // 0 (and free_kb untouched) when the figures cannot be read.
  double read_memory(long* free_kb);

 protected:
  void run() override;
  void on_halt(bool wait) override;

 private:
  lock_mutex m_wait_lock;
  lock_cond m_wait_cond;
  uint32_t m_prev_total;
  uint32_t m_prev_idle;
};

#endif  // VIEWER_SYSTEM_MONITOR_H_
