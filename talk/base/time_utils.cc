#include "talk/base/time_utils.h"

#include <time.h>

namespace talk_base {

namespace {

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Makes the start time the time of program start-up.
[[maybe_unused]] const uint32_t g_start_time_at_load = ProcessStartTime();

}  // namespace

uint32_t Time() { return static_cast<uint32_t>(MonotonicMs()); }

bool TimeInRange(uint32_t later, uint32_t middle, uint32_t earlier) {
  if (earlier <= later) return earlier <= middle && middle <= later;
  return !(later < middle && middle < earlier);
}

int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

uint32_t ProcessStartTime() {
  static const uint32_t start = Time();
  return start;
}

int32_t TimeSinceStart() { return TimeDiff(Time(), ProcessStartTime()); }

uint64_t Time64() { return MonotonicMs(); }

}  // namespace talk_base
