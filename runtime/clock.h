// The steady clock the time-outs and periods are measured on.
#ifndef RUNTIME_CLOCK_H_
#define RUNTIME_CLOCK_H_

#include <stdint.h>
#include <time.h>

// Milliseconds of CLOCK_MONOTONIC: never jumps with the wall clock.
inline int64_t monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

#endif  // RUNTIME_CLOCK_H_
