// Millisecond clocks of the base runtime.
//
// Every clock here is monotonic: message-queue delays, time-sensitive
// deadlines, task time-outs and protocol timers must not jump when the
// wall clock is set. Time() is the 32-bit form, compared with TimeDiff and
// TimeInRange so that its wrap (every 49.7 days) does no harm; Time64() is
// the 64-bit count whose low 32 bits equal Time().
//
// Tests may put a clock of their own in place of the monotonic one (virtual
// time, see VirtualSocketServer); every clock here then reads it. When it is
// taken out again the clocks carry on from the later of the two readings,
// so they never go back.
#ifndef TALK_BASE_TIME_UTILS_H_
#define TALK_BASE_TIME_UTILS_H_

#include <atomic>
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

// A replacement clock. Its readings must never go back.
class ClockInterface {
 public:
  virtual ~ClockInterface() {}
  virtual uint64_t TimeMs() const = 0;
};

// Installs clock (not owned; null restores the monotonic clock) and
// returns the one installed before. The installer keeps the clock alive
// until it is replaced. Any thread; meant for tests.
ClockInterface* SetClockForTesting(ClockInterface* clock);

// A clock that moves only when told to. It starts at the reading of the
// clocks at its construction.
class FakeClock : public ClockInterface {
 public:
  FakeClock();
  uint64_t TimeMs() const override;
  // Moves forward to ms; an earlier time is ignored. Any thread.
  void AdvanceTo(uint64_t ms);
  void Advance(uint64_t ms);

 private:
  std::atomic<uint64_t> now_;
};

}  // namespace talk_base

#endif  // TALK_BASE_TIME_UTILS_H_
