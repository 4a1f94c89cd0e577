// Collects the product log lines written while the object lives.
#ifndef TESTS_SESSION_PRODUCT_LOG_H_
#define TESTS_SESSION_PRODUCT_LOG_H_

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "talk/base/zel_log_message.h"

// Every instance shares the static buffer and mutex below; constructing one clears earlier lines
// and installs Collect, and destroying one installs null.
class ProductLog {
 public:
  ProductLog() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    ZelSetLogFunc(&ProductLog::Collect);
  }
  ~ProductLog() { ZelSetLogFunc(nullptr); }

  // Returns a copy taken under the lock, so callers iterate without holding the mutex.
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  // Every line, each ended by a newline.
  static std::string Text() {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }
  // Lines that contain the text.
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  // vsnprintf cuts lines longer than 2047 characters; the append happens under the same lock that
  // Lines takes.
  static void Collect(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(text);
  }
  // Function-local statics, built on first use.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

#endif  // TESTS_SESSION_PRODUCT_LOG_H_
