// Millisecond clocks of the base runtime.
//
// Every clock here is monotonic: message-queue delays, time-sensitive
// deadlines, task time-outs and protocol timers must not jump when the
// wall clock is set. Time() is the 32-bit form, compared with TimeDiff and
// TimeInRange so that its wrap (every 49.7 days) does no harm; Time64() is
// the 64-bit count whose low 32 bits equal Time().
#ifndef TALK_BASE_TIME_UTILS_H_
#define TALK_BASE_TIME_UTILS_H_

#include <cstdint>

namespace talk_base {

// Milliseconds of the monotonic clock, cut to 32 bits.
uint32_t Time();

// True when middle lies between earlier and later, where the range may wrap
// past zero.
bool TimeInRange(uint32_t later, uint32_t middle, uint32_t earlier);

// later - earlier, modulo 2^32, read as a signed number.
int32_t TimeDiff(uint32_t later, uint32_t earlier);

// Time() at the first call; taken during program start-up.
uint32_t ProcessStartTime();

// TimeDiff(Time(), ProcessStartTime()).
int32_t TimeSinceStart();

// The process-wide millisecond count; never goes back.
uint64_t Time64();

}  // namespace talk_base

#endif  // TALK_BASE_TIME_UTILS_H_
