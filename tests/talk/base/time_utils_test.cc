/*
 * Checks the time helpers: TimeDiff and TimeInRange on 32-bit values that wrap, Time64 never going
 * back, Time giving the low 32 bits of Time64, and a replacement clock installed with
 * SetClockForTesting.
 */
#include "talk/base/time_utils.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace talk_base {
namespace {

// The largest 32-bit value; the cases next to it cross the wrap to 0.
const uint32_t kMax = 0xffffffffu;

TEST(TimeUtilsTest, TimeDiffAcrossTheWrap) {
  struct Case {
    uint32_t later, earlier;
    int32_t diff;
  } cases[] = {
      {5, kMax - 4, 10},
      {kMax - 4, 5, -10},
      {1000, 400, 600},
      {400, 1000, -600},
      {7, 7, 0},
  };
  // In the first case, from kMax - 4 to kMax is 4 steps, to 0 is 5, and to 5 is 10.
  for (const Case& c : cases)
    EXPECT_EQ(c.diff, TimeDiff(c.later, c.earlier)) << c.later << " " << c.earlier;
}

TEST(TimeUtilsTest, TimeInRangeWithAndWithoutWrap) {
  struct Case {
    uint32_t later, middle, earlier;
    bool in;
  } cases[] = {
      {10, 0, kMax - 9, true},
      {10, 100, kMax - 9, false},
      {10, kMax - 9, kMax - 9, true},
      {200, 150, 100, true},
      {200, 250, 100, false},
      {200, 100, 100, true},
  };
  // The first three cases have a range that wraps past 0: 0 and the earlier end are inside it, and
  // 100 is not. The ends count as inside.
  for (const Case& c : cases)
    EXPECT_EQ(c.in, TimeInRange(c.later, c.middle, c.earlier)) << c.middle;
}

TEST(TimeUtilsTest, ClocksAgreeAndNeverGoBack) {
  EXPECT_GE(TimeSinceStart(), 0);
  uint64_t last = Time64();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = Time64();
    ASSERT_GE(now, last);
    last = now;
  }
  // The 32-bit clock is the low half of the 64-bit one.
  uint32_t t32 = Time();
  uint64_t t64 = Time64();
  // Time was read first, so the low half of Time64 is at most 1000 ahead of it and never behind.
  EXPECT_LE(TimeDiff(static_cast<uint32_t>(t64), t32), 1000);
  EXPECT_GE(TimeDiff(static_cast<uint32_t>(t64), t32), 0);
}

// A replacement clock drives every reading while installed; taking it out
// never makes the clocks go back.
TEST(TimeUtilsTest, ReplacementClockAndNoStepBack) {
  FakeClock clock;
  ClockInterface* previous = SetClockForTesting(&clock);
  uint64_t start = Time64();
  clock.Advance(100000);
  EXPECT_EQ(start + 100000, Time64());
  EXPECT_EQ(static_cast<uint32_t>(start + 100000), Time());
  // The clock is not moved back.
  clock.AdvanceTo(start);  // earlier: ignored
  EXPECT_EQ(start + 100000, Time64());
  SetClockForTesting(previous);
  // After the previous clock is restored, readings do not drop below the last fake one.
  EXPECT_GE(Time64(), start + 100000);
}

}  // namespace
}  // namespace talk_base
