// Linked into every test program: the environment the tests expect, for
// what the ctest properties cannot carry (gtest's test discovery splits a
// list-valued ENVIRONMENT property apart, so only its first entry arrives).
// Values already set win.
#include <stdlib.h>

namespace {

struct test_environment {
  test_environment() {
    setenv("VEXA_LOG", "stderr", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
} g_test_environment;

}  // namespace
