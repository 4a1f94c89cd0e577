#include "viewer/bench_monitor.h"

#include <unistd.h>

#include "platform/settings.h"
#include "viewer/vexa_client.h"

bench_monitor::bench_monitor() : m_client(nullptr) {}

bench_monitor::~bench_monitor() { halt(true); }

// Sleeps in one-period steps, so a halt waits for at most about one tick.
void bench_monitor::run() {
  if (m_client == nullptr) return;
  while (!is_halting()) {
    int period_ms = static_cast<int>(vexa::settings::bench_monitor_period_ms());
    m_client->status_tick(period_ms);
    usleep(static_cast<useconds_t>(period_ms) * 1000);
  }
}
