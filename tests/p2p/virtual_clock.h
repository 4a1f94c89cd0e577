// A 32-bit millisecond reading that a test sets as it likes (forward
// only), put in place of the base runtime's clock for the life of the
// object, so that pseudo-TCP streams (and everything else that reads the
// runtime's clock) run in virtual time. One at a time per process, on the
// test's thread.
#ifndef TESTS_P2P_VIRTUAL_CLOCK_H_
#define TESTS_P2P_VIRTUAL_CLOCK_H_

#include <stdint.h>

#include "talk/base/time_utils.h"

namespace vexa_test {

class VirtualClock : public talk_base::ClockInterface {
 public:
  // The runtime's Time() reads `start` at once, and `now` from then on.
  explicit VirtualClock(uint32_t start)
      : now(start),
        last_(start),
        ms_((talk_base::Time64() & ~0xffffffffull) | start),
        previous_(talk_base::SetClockForTesting(this)) {}
  ~VirtualClock() override { talk_base::SetClockForTesting(previous_); }
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // The 64-bit reading follows every step of `now` forward, across its
  // wrap.
  uint64_t TimeMs() const override {
    ms_ += static_cast<uint32_t>(now - last_);
    last_ = now;
    return ms_;
  }

  uint32_t now;

 private:
  mutable uint32_t last_;
  mutable uint64_t ms_;
  talk_base::ClockInterface* previous_;
};

}  // namespace vexa_test

#endif  // TESTS_P2P_VIRTUAL_CLOCK_H_
