// Points the log at a fresh file for the life of the object, so a test can
// check which lines were written.
#ifndef TESTS_VIEWER_LOG_CAPTURE_H_
#define TESTS_VIEWER_LOG_CAPTURE_H_

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/log.h"

class log_capture {
 public:
  log_capture() {
    char name[] = "/tmp/vexa_log_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) ::close(fd);
    m_path = name;
    setenv("VEXA_LOG", m_path.c_str(), 1);
    vexa::log_reopen();
  }
  ~log_capture() {
    setenv("VEXA_LOG", "stderr", 1);
    vexa::log_reopen();
    unlink(m_path.c_str());
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::string text() const {
    std::ifstream in(m_path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::string m_path;
};

#endif  // TESTS_VIEWER_LOG_CAPTURE_H_
