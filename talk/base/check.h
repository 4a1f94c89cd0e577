// Precondition checks of the base runtime.
//
// A failed precondition is a programming error: the condition text and the
// source are written to standard error and the process aborts. Checks stay
// on in every build type; they guard against corrupting memory, not against
// bad input from peers (that is handled where it is read).
#ifndef TALK_BASE_CHECK_H_
#define TALK_BASE_CHECK_H_

namespace talk_base {

[[noreturn]] void FailedPrecondition(const char* condition, const char* source);

}  // namespace talk_base

// TB_CHECK(ptr != 0, "scoped_ptr")
#define TB_CHECK(cond, source) \
  ((cond) ? (void)0 : ::talk_base::FailedPrecondition(#cond, source))

#endif  // TALK_BASE_CHECK_H_
