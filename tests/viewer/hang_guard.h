// How long a test waits for something that happens at once when all is
// well. It only guards against a hang, so it is generous enough for a
// sanitizer build on a loaded machine and costs nothing on success; a test
// that measures a time-out firing keeps that time-out short instead and
// checks the outcome, not a tight wall-clock bound.
#ifndef TESTS_VIEWER_HANG_GUARD_H_
#define TESTS_VIEWER_HANG_GUARD_H_

constexpr int kHangGuardMs = 10000;
constexpr double kHangGuardSeconds = kHangGuardMs / 1000.0;

#endif  // TESTS_VIEWER_HANG_GUARD_H_
