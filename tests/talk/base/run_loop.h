// Serves a socket server's loop in tests.
#ifndef TESTS_TALK_BASE_RUN_LOOP_H_
#define TESTS_TALK_BASE_RUN_LOOP_H_

#include <functional>

#include "talk/base/socket_server.h"
#include "talk/base/time_utils.h"

namespace talk_base {

// Waits in the server until done() holds (true) or ms have passed (false);
// the default only guards against a hang.
inline bool RunUntil(SocketServer* ss, const std::function<bool()>& done,
                     int ms = 10000) {
  uint64_t end = Time64() + ms;
  while (!done()) {
    if (Time64() >= end) return false;
    ss->Wait(10, true);
  }
  return true;
}

inline void RunFor(SocketServer* ss, int ms) {
  RunUntil(ss, [] { return false; }, ms);
}

}  // namespace talk_base

#endif  // TESTS_TALK_BASE_RUN_LOOP_H_
