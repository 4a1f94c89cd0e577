/*
 * Serialises all log output through one mutex into a target that is chosen lazily. The first
 * write, or log_reopen, reads settings::log_target() and picks syslog, stderr, or a file opened
 * for appending with mode 0600; if the file cannot be opened, output falls back to stderr.
 * log_vwrite formats the message before taking the lock and strips trailing newlines. For
 * non-syslog targets it prefixes a millisecond time of day and writes the line with one write
 * call. log_write and log_scope feed log_vwrite.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace vexa {

namespace {

enum class target { unset, syslog_target, stderr_target, file_target };

std::mutex g_log_mutex;
target g_target = target::unset;
int g_file_fd = -1;

// Caller holds g_log_mutex.
void open_locked() {
  // A reopen closes the previous file first, so repeated calls do not accumulate descriptors.
  if (g_file_fd >= 0) {
    ::close(g_file_fd);
    g_file_fd = -1;
  }
  std::string where = settings::log_target();
  if (where == "syslog") {
    openlog("vexa", LOG_PID, LOG_USER);
    g_target = target::syslog_target;
  } else if (where == "stderr") {
    g_target = target::stderr_target;
  } else {
    g_file_fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_target = g_file_fd >= 0 ? target::file_target : target::stderr_target;
  }
}

}  // namespace

void log_reopen() {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  open_locked();
}

void log_vwrite(const char* source, const char* fmt, va_list args) {
  char text[2048];
  vsnprintf(text, sizeof(text), fmt, args);
  // Trailing newlines are stripped because exactly one is appended below. vsnprintf cuts a longer
  // message at 2047 characters.
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == '\n') text[--len] = '\0';

  std::lock_guard<std::mutex> guard(g_log_mutex);
  if (g_target == target::unset) open_locked();
  if (g_target == target::syslog_target) {
    syslog(LOG_INFO, "%s: %s", source, text);
    return;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm parts;
  localtime_r(&now.tv_sec, &parts);
  char line[2300];
  // The fraction is in milliseconds: a tv_usec of 123456 prints as .123, as in 09:05:02.123
  // source: text.
  int n = snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d %s: %s\n", parts.tm_hour,
                   parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_usec / 1000), source,
                   text);
  if (n < 0) return;
  // snprintf returns the length it would have written, so an overlong line is clamped to the
  // buffer and loses its final newline.
  if (n >= static_cast<int>(sizeof(line))) n = sizeof(line) - 1;
  int fd = g_target == target::file_target ? g_file_fd : 2;
  ssize_t ignored = ::write(fd, line, n);
  (void)ignored;
}

void log_write(const char* source, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_vwrite(source, fmt, args);
  va_end(args);
}

log_scope::log_scope(const char* source, const char* name) : m_source(source), m_name(name) {
  log_write(m_source, "%s +", m_name);
}

log_scope::~log_scope() { log_write(m_source, "%s -", m_name); }

}  // namespace vexa
