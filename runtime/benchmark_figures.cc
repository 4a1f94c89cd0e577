/*
 * Resets and min/max-folds one statistic, and reads the wall clock as 32-bit milliseconds.
 */
#include "runtime/benchmark_figures.h"

#include <sys/time.h>

void stat_group::reset() {
  cur = 0;
  min = 0xFFFFFFFFu;
  max = 0;
  avg = 0;
  sum = 0;
  count = 0;
}

void stat_group::fold(uint32_t value) {
  if (value < min) min = value;
  if (value > max) max = value;
}

uint32_t benchmark_figures::now_ms() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Unsigned arithmetic wraps modulo 2^32, about every 49.7 days.
  return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec / 1000);
}
