// The application's log switch.
//
// Every source file of the viewer and the media pipeline has its own
// printf-style logger (VEXA_FILE_LOGGER below). All of them write through
// here to the target chosen by VEXA_LOG: "syslog" (informational priority,
// the default), "stderr", or the path of a file that lines are appended to.
#ifndef PLATFORM_LOG_H_
#define PLATFORM_LOG_H_

#include <cstdarg>

namespace vexa {

// Writes one line "<source>: <text>". Safe from any thread.
void log_write(const char* source, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void log_vwrite(const char* source, const char* fmt, va_list args);

// Re-reads VEXA_LOG. Tests call it after changing the variable.
void log_reopen();

// Logs "<name> +" when constructed and "<name> -" when destroyed: the entry
// and exit lines of a function.
class log_scope {
 public:
  log_scope(const char* source, const char* name);
  ~log_scope();
  log_scope(const log_scope&) = delete;
  log_scope& operator=(const log_scope&) = delete;

 private:
  const char* m_source;
  const char* m_name;
};

}  // namespace vexa

// Gives the including source file its logger:
//   VEXA_FILE_LOGGER("socket_stream")
// defines  log_print(int level, const char* fmt, ...)  and
//          LOG_SCOPE(name)  (entry/exit lines).
// The level (0..4, failures 0 or 1) is accepted and ignored: every line is
// informational.
#define VEXA_FILE_LOGGER(tag)                                               \
  namespace {                                                               \
  const char* const kLogSource = tag;                                       \
  __attribute__((format(printf, 2, 3), unused)) void log_print(             \
      int, const char* fmt, ...) {                                          \
    va_list args;                                                           \
    va_start(args, fmt);                                                    \
    ::vexa::log_vwrite(kLogSource, fmt, args);                              \
    va_end(args);                                                           \
  }                                                                         \
  }
#define LOG_SCOPE(name) ::vexa::log_scope log_scope_guard_(kLogSource, name)

#endif  // PLATFORM_LOG_H_
