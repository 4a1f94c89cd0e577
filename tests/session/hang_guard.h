// How long a session test waits for something that happens at once when
// all is well. It only guards against a hang, so it is generous enough for a
// sanitizer build on a loaded machine and costs nothing on success.
#ifndef TESTS_SESSION_HANG_GUARD_H_
#define TESTS_SESSION_HANG_GUARD_H_

constexpr int kHangGuardMs = 10000;

#endif  // TESTS_SESSION_HANG_GUARD_H_
