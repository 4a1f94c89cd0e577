// Test helpers: the test desktop server started on three free ports in a
// row (as a child process of tests/child_process.h).
#ifndef TESTS_VIEWER_CHILD_PROCESS_H_
#define TESTS_VIEWER_CHILD_PROCESS_H_

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/viewer/hang_guard.h"
#include "viewer/sha1.h"

namespace test_support {

inline std::string digest_hex(const std::string& password) {
  sha1_result d = sha1_digest(password.data(), password.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d.bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Starts desk_server_sim with the digest of password and the extra options
// on three free ports in a row (the viewer finds the session's ports next to
// the authentication port); the authentication port, or 0. A port that is
// taken ends the attempt at once (the simulator exits); a slow start is
// waited for.
inline int start_desk_server(child* sim, const std::string& password,
                             const std::vector<std::string>& extra) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = 20000 + (getpid() * 7 + attempt * 101 + rand()) % 30000;
    std::vector<std::string> argv = {bin("desk_server_sim"), "--addr", "127.0.0.1", "--port",
                                     std::to_string(port), "--digest", digest_hex(password)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!sim->spawn(argv, {})) return 0;
    if (sim->wait_for("ready ", kHangGuardMs)) return port;
    sim->kill_now();
  }
  return 0;
}

}  // namespace test_support

#endif  // TESTS_VIEWER_CHILD_PROCESS_H_
