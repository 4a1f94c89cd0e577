/*
 * Prints a failed precondition to standard error, flushes it, and aborts the process.
 */
#include "talk/base/check.h"

#include <cstdio>
#include <cstdlib>

namespace talk_base {

void FailedPrecondition(const char* condition, const char* source) {
  fprintf(stderr, "%s: precondition failed: %s\n", source, condition);
  fflush(stderr);
  abort();
}

}  // namespace talk_base
