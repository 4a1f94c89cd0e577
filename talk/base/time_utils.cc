/*
 * Every reading goes through NowMs: the installed replacement clock when there is one, otherwise
 * CLOCK_MONOTONIC plus an offset that only grows. Time and Time64 read the same source, so they
 * agree in the low 32 bits. When a clock is replaced, SetClockForTesting raises the offset so the
 * monotonic count resumes at the old clock's reading when that reading was ahead.
 */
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

std::atomic<ClockInterface*> g_clock{nullptr};
// Added to the monotonic clock once a replacement clock that ran ahead of
// it has been taken out.
std::atomic<uint64_t> g_offset{0};

uint64_t NowMs() {
  ClockInterface* clock = g_clock.load();
  if (clock != nullptr) return clock->TimeMs();
  return MonotonicMs() + g_offset.load();
}

// Makes the start time the time of program start-up.
[[maybe_unused]] const uint32_t g_start_time_at_load = ProcessStartTime();

}  // namespace

uint32_t Time() { return static_cast<uint32_t>(NowMs()); }

bool TimeInRange(uint32_t later, uint32_t middle, uint32_t earlier) {
  if (earlier <= later) return earlier <= middle && middle <= later;
  // Wrapped range, e.g. earlier 0xFFFFFFF0 and later 0x10: middle 5 is inside, and middle 0x100 is
  // outside because it lies strictly between later and earlier.
  return !(later < middle && middle < earlier);
}

int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  // Unsigned subtraction wraps, so readings taken across the wrap still give small differences:
  // later 5 and earlier 0xFFFFFFFB give 10.
  return static_cast<int32_t>(later - earlier);
}

uint32_t ProcessStartTime() {
  static const uint32_t start = Time();
  return start;
}

int32_t TimeSinceStart() { return TimeDiff(Time(), ProcessStartTime()); }

uint64_t Time64() { return NowMs(); }

ClockInterface* SetClockForTesting(ClockInterface* clock) {
  ClockInterface* old = g_clock.load();
  if (old != nullptr) {
    uint64_t left = old->TimeMs();
    uint64_t mono = MonotonicMs() + g_offset.load();
    // Example: the old clock reads 10000 and monotonic plus offset is 4000, so the offset grows by
    // 6000 and the count goes on from 10000.
    if (left > mono) g_offset += left - mono;
  }
  g_clock.store(clock);
  return old;
}

FakeClock::FakeClock() : now_(Time64()) {}

uint64_t FakeClock::TimeMs() const { return now_.load(); }

void FakeClock::AdvanceTo(uint64_t ms) {
  uint64_t cur = now_.load();
  // A failed exchange reloads cur, so the loop also stops once another thread has moved the clock
  // to ms or beyond.
  while (ms > cur && !now_.compare_exchange_weak(cur, ms)) {
  }
}

void FakeClock::Advance(uint64_t ms) { now_ += ms; }

}  // namespace talk_base
