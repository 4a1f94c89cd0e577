// The transport stack's line log.
//
// A LogMessage is one line: construct it with the source position and
// severity, stream text into it, and its destruction writes the finished line
// to standard error and to the attached log stream, each behind its own
// threshold. Every threshold starts at 5 (nothing passes), so until somebody
// lowers one the LOG macros below build no lines at all.
//
//   LOG(LS_WARNING) << "socket closed";
//   LOG_F(LS_ERROR) << "bad packet";          // "<function>: bad packet"
//   LOG_ERR(LS_ERROR) << "connect";           // ends with errno and its text
//
// Secrets never reach a line: before a line is written, any value that
// follows a password, token or authorization marker is replaced (see
// ScrubSecrets).
#ifndef TALK_BASE_LOGGING_H_
#define TALK_BASE_LOGGING_H_

#include <cerrno>
#include <cstddef>
#include <sstream>
#include <string>

namespace talk_base {

class StreamInterface;

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  // Shorter spellings used at many call sites.
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR,
};

// A threshold of this value lets no severity through.
const int kLogSeverityNone = 5;

// What the error code of a line means.
enum LogErrorContext {
  ERRCTX_NONE = 0,
  ERRCTX_ERRNO = 1,  // an errno value: its system text is added
  ERRCTX_CODE = 2,   // any other code: only the number is added
};

// "Sensitive", "Verbose", "Info", "Warning", "Error", or "<unknown>".
const char* SeverityName(int severity);

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev,
             LogErrorContext err_ctx = ERRCTX_NONE, int err = 0);
  virtual ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return print_stream_; }

  // Sets the standard-error threshold and recomputes min_sev_.
  static void LogToDebug(int min_sev);
  // Attaches a log stream (owned from now on; the previous one is deleted).
  // A null stream detaches and sets the stream threshold to 5.
  static void LogToStream(StreamInterface* stream, int min_sev);
  // Lines of this severity and above start with "Sev(file:line): ".
  static void LogContext(int min_sev);
  static void LogThreads(bool on) { thread_ = on; }
  static void LogTimestamps(bool on) { timestamp_ = on; }

  static int GetMinLogSeverity() { return min_sev_; }

  // Process-wide configuration. Set before the message threads start and
  // left alone while lines are written; read by the LOG macros.
  static int min_sev_;
  static int dbg_sev_;
  static int stream_sev_;
  static int ctx_sev_;
  static StreamInterface* stream_;
  static bool thread_;
  static bool timestamp_;

 protected:
  // The text built so far: context prefix (when any) and the caller's text,
  // without the extra text and without a newline.
  std::string BuiltText() const { return print_stream_.str(); }
  const std::string& extra() const { return extra_; }
  void set_extra(const std::string& extra) { extra_ = extra; }

 private:
  static void UpdateMinLogSeverity();

  std::ostringstream print_stream_;
  int severity_;
  std::string extra_;
};

// Replaces every value that follows a secret marker (password, passwd,
// token, authorization headers, relay tokens, a SASL <auth> element) with
// "## omitted for privacy ##". Applied to every line before it leaves the
// process; public so that other writers of traffic can use it too.
std::string ScrubSecrets(const std::string& text);
// True when ScrubSecrets would change the text.
bool HasSecret(const std::string& text);

// Carried between LogMultiline calls of one connection: the count of
// unprintable bytes not yet reported.
struct LogMultilineState {
  size_t unprintable_count_ = 0;
};

// Logs a block of traffic, one line per text line (or per 24 bytes in hex
// mode), each prefixed with the label and " << " (input) or " >> " (output).
void LogMultiline(LoggingSeverity level, const char* label, bool input,
                  const void* data, size_t len, bool hex_mode,
                  LogMultilineState* state);

// One {value, name} pair of an ErrorName table; a null name ends the table.
struct ConstantLabel {
  int value;
  const char* label;
};

// "No error" for 0, the table's name for the code, else "0x%08lx".
std::string ErrorName(int err, const ConstantLabel* err_table);

// Swallows the stream expression when the line is not built.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace talk_base

#define LOG_SEVERITY_PRECONDITION(sev) \
  !((sev) >= ::talk_base::LogMessage::min_sev_) \
      ? (void)0                                 \
      : ::talk_base::LogMessageVoidify() &

#define LOG(sev)                                                   \
  LOG_SEVERITY_PRECONDITION(::talk_base::sev)                      \
  ::talk_base::LogMessage(__FILE__, __LINE__, ::talk_base::sev).stream()

// The severity as a run-time value.
#define LOG_V(sev)                    \
  LOG_SEVERITY_PRECONDITION(sev)      \
  ::talk_base::LogMessage(__FILE__, __LINE__, sev).stream()

// Starts the line with the function's name and ": ".
#define LOG_F(sev) LOG(sev) << __FUNCTION__ << ": "

// Error context and code given explicitly.
#define LOG_E(sev, ctx, err)                                              \
  LOG_SEVERITY_PRECONDITION(::talk_base::sev)                             \
  ::talk_base::LogMessage(__FILE__, __LINE__, ::talk_base::sev,           \
                          ::talk_base::ERRCTX_##ctx, err)                 \
      .stream()

// Ends the line with the errno value and its system text.
#define LOG_ERR(sev) LOG_E(sev, ERRNO, errno)
#define LOG_ERRNO(sev) LOG_ERR(sev)

#endif  // TALK_BASE_LOGGING_H_
