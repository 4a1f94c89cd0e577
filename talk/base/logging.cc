/*
 * Builds log lines, scrubs secrets out of them and writes them, and formats traffic blocks and
 * error codes for them. A LogMessage gathers text in its ostringstream. Its constructor may add a
 * "Sev(file:line): " prefix and keeps an error suffix. Its destructor appends the suffix and a
 * newline, runs ScrubSecrets over the whole line, then writes it to standard error and the
 * attached stream, each behind its own static threshold. LogMultiline splits a traffic block into
 * lines and builds one LogMessage per line.
 */
#include "talk/base/logging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iomanip>

#include "talk/base/stream.h"

namespace talk_base {

// UpdateMinLogSeverity keeps min_sev_ at the lower of dbg_sev_ and stream_sev_. ctx_sev_ takes no
// part in it, so LogContext alone never lets a line through.
int LogMessage::min_sev_ = kLogSeverityNone;
int LogMessage::dbg_sev_ = kLogSeverityNone;
int LogMessage::stream_sev_ = kLogSeverityNone;
int LogMessage::ctx_sev_ = kLogSeverityNone;
StreamInterface* LogMessage::stream_ = nullptr;
bool LogMessage::thread_ = false;
bool LogMessage::timestamp_ = false;

namespace {

const char kOmitted[] = "## omitted for privacy ##";

// Returns a pointer into file just past the last forward or back slash, so "src/net/a.cc" gives
// "a.cc"; a null file gives "".
const char* BaseName(const char* file) {
  if (file == nullptr) return "";
  const char* end = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') end = p + 1;
  }
  return end;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return text != nullptr ? std::string(text) : std::string();
}

// Secret markers, matched without regard to case. A marker counts only when
// a value follows it: after the rest of the word, blanks and quotes comes a
// ':', '=' or '>' (a header, a key=value pair, an attribute closing its tag,
// an element's text); the value is the rest of that line.
const char* const kSecretMarkers[] = {"passw", "token", "authorization",
                                      "relay-auth", "secret"};

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Position just after the separator of a secret value in line, or npos.
size_t FindSecretValue(const std::string& line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  size_t best = std::string::npos;
  for (const char* marker : kSecretMarkers) {
    size_t from = 0;
    size_t at;
    // Each occurrence of a marker is tried in turn. The first one followed by a separator ends
    // that marker's search, and best keeps the earliest cut over all markers. For "Password: abc",
    // "passw" at 0 skips "ord" to index 8, finds ':' and gives 9.
    while ((at = lower.find(marker, from)) != std::string::npos) {
      from = at + 1;
      size_t q = at + strlen(marker);
      while (q < lower.size() && IsWordChar(lower[q])) ++q;
      while (q < lower.size() &&
             (lower[q] == ' ' || lower[q] == '"' || lower[q] == '\''))
        ++q;
      if (q < lower.size() &&
          (lower[q] == ':' || lower[q] == '=' || lower[q] == '>')) {
        best = std::min(best, q + 1);
        break;
      }
    }
  }
  // A SASL <auth ...> element carries the credentials as its text.
  size_t at = lower.find("<auth");
  // Only the first "<auth" is checked, and only when a blank, '>' or the end follows it, so
  // "<authz" does not count. The cut falls after the tag's '>', hiding only its text; with no '>'
  // it falls right after "<auth".
  if (at != std::string::npos &&
      (at + 5 == lower.size() || lower[at + 5] == ' ' ||
       lower[at + 5] == '>')) {
    size_t close = lower.find('>', at);
    best = std::min(best, close == std::string::npos ? at + 5 : close + 1);
  }
  return best;
}

// Keeps the line through the separator and replaces the rest, so "Password: abc" becomes
// "Password:## omitted for privacy ##".
std::string ScrubLine(const std::string& line) {
  size_t cut = FindSecretValue(line);
  if (cut == std::string::npos) return line;
  return line.substr(0, cut) + kOmitted;
}

}  // namespace

const char* SeverityName(int severity) {
  switch (severity) {
    case LS_SENSITIVE: return "Sensitive";
    case LS_VERBOSE: return "Verbose";
    case LS_INFO: return "Info";
    case LS_WARNING: return "Warning";
    case LS_ERROR: return "Error";
    default: return "<unknown>";
  }
}

// Newlines are put back between the scrubbed pieces, so line count and order are kept. A trailing
// newline or an empty text yields an empty piece, which passes unchanged.
std::string ScrubSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    out += ScrubLine(text.substr(start, end - start));
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// True when scrubbing changes the text. A line that already ends in a separator followed by the
// omitted marker comes back unchanged, so it counts as having no secret.
bool HasSecret(const std::string& text) {
  return ScrubSecrets(text) != text;
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev,
                       LogErrorContext err_ctx, int err)
    : severity_(sev) {
  if (sev >= ctx_sev_) {
    print_stream_ << SeverityName(sev) << "(" << BaseName(file) << ":" << line
                  << "): ";
  }
  // The code prints as eight hex digits of its unsigned value, e.g. 13 gives "[0x0000000d]". The
  // destructor adds it after the caller's text.
  if (err_ctx != ERRCTX_NONE) {
    std::ostringstream tmp;
    tmp << "[0x" << std::setfill('0') << std::hex << std::setw(8)
        << static_cast<unsigned int>(err) << "]";
    if (err_ctx == ERRCTX_ERRNO) tmp << " " << ErrnoText(err);
    extra_ = tmp.str();
  }
}

// The destructor writes whenever its own two thresholds allow. Gating on min_sev_ is left to the
// callers: the LOG macros and LogMultiline.
LogMessage::~LogMessage() {
  if (!extra_.empty()) print_stream_ << " : " << extra_;
  print_stream_ << "\n";
  // Scrubbing covers the finished line, suffix included, so errno text and a hex dump's ASCII
  // column are cut too.
  const std::string str = ScrubSecrets(print_stream_.str());

  if (severity_ >= dbg_sev_) {
    fwrite(str.data(), 1, str.size(), stderr);
    fflush(stderr);
  }
  if (severity_ >= stream_sev_ && stream_ != nullptr)
    stream_->WriteAll(str.data(), str.size(), nullptr, nullptr);
}

void LogMessage::LogToDebug(int min_sev) {
  dbg_sev_ = min_sev;
  UpdateMinLogSeverity();
}

void LogMessage::LogToStream(StreamInterface* stream, int min_sev) {
  if (stream_ != stream) delete stream_;
  stream_ = stream;
  stream_sev_ = stream_ != nullptr ? min_sev : kLogSeverityNone;
  UpdateMinLogSeverity();
}

void LogMessage::LogContext(int min_sev) { ctx_sev_ = min_sev; }

void LogMessage::UpdateMinLogSeverity() {
  min_sev_ = std::min(dbg_sev_, stream_sev_);
}

void LogMultiline(LoggingSeverity level, const char* label, bool input,
                  const void* data, size_t len, bool hex_mode,
                  LogMultilineState* state) {
  // LogMultiline builds LogMessage objects directly, so it repeats the min_sev_ gate that the LOG
  // macros apply.
  if (level < LogMessage::min_sev_) return;
  const char* direction = input ? " << " : " >> ";
  const unsigned char* udata = static_cast<const unsigned char*>(data);

  if (hex_mode) {
    // A hex line holds 24 bytes as two digits each, with a blank after every four bytes. Byte 4
    // starts at index 9 after the blank at 8, and byte 23 ends at 52, inside the 56 chars.
    const size_t kLineSize = 24;
    char hex_line[kLineSize * 9 / 4 + 2];
    char asc_line[kLineSize + 1];
    while (len > 0) {
      memset(asc_line, ' ', sizeof(asc_line));
      memset(hex_line, ' ', sizeof(hex_line));
      size_t line_len = std::min(len, kLineSize);
      for (size_t i = 0; i < line_len; ++i) {
        unsigned char ch = udata[i];
        asc_line[i] = std::isprint(ch) ? static_cast<char>(ch) : '.';
        static const char kHex[] = "0123456789abcdef";
        hex_line[i * 2 + i / 4] = kHex[ch >> 4];
        hex_line[i * 2 + i / 4 + 1] = kHex[ch & 0xf];
      }
      asc_line[sizeof(asc_line) - 1] = '\0';
      hex_line[sizeof(hex_line) - 1] = '\0';
      LogMessage("logging", 294, level).stream()
          << label << direction << asc_line << " " << hex_line << " ";
      udata += line_len;
      len -= line_len;
    }
    return;
  }

  size_t consecutive_unprintable = state ? state->unprintable_count_ : 0;
  std::string str(reinterpret_cast<const char*>(udata), len);
  while (!str.empty()) {
    std::string substr;
    size_t line_end_length = 0;
    // A '\r' before the '\n' is dropped too; line_end_length counts both bytes, so they enter the
    // unprintable total.
    size_t pos = str.find('\n');
    if (pos == std::string::npos) {
      substr.swap(str);
    } else {
      if (pos > 0 && str[pos - 1] == '\r') {
        substr = str.substr(0, pos - 1);
        line_end_length = 2;
      } else {
        substr = str.substr(0, pos);
        line_end_length = 1;
      }
      str.erase(0, pos + 1);
    }

    // A byte failing isprint (a tab does) makes the line unprintable. An empty or all-blank line
    // right after unprintable bytes joins the run instead of being logged.
    bool is_printable = true;
    bool is_whitespace = true;
    for (unsigned char ch : substr) {
      if (!std::isprint(ch)) is_printable = false;
      if (!std::isspace(ch)) is_whitespace = false;
    }
    if (is_printable && is_whitespace && consecutive_unprintable != 0)
      is_printable = false;
    if (!is_printable) consecutive_unprintable += substr.size() + line_end_length;

    // The run is reported when a printable line ends it or the block has no lines left. Example:
    // two control bytes, "\r\n", then "ok\n": 2+2 = 4 bytes, then "## 4 consecutive unprintable
    // ##" before "ok".
    if (consecutive_unprintable != 0 && (is_printable || str.empty())) {
      LogMessage("logging", 344, level).stream()
          << label << direction << "## " << consecutive_unprintable
          << " consecutive unprintable ##";
    }
    if (is_printable) {
      // These checks drop the whole line, not just the value as the destructor's scrub would;
      // "Email" and "Passwd" match case-sensitively.
      if (substr.find("Email") != std::string::npos ||
          substr.find("Passwd") != std::string::npos || HasSecret(substr)) {
        LogMessage("logging", 361, level).stream()
            << label << direction << kOmitted;
      } else {
        LogMessage("logging", 359, level).stream()
            << label << direction << substr;
      }
      consecutive_unprintable = 0;
    }
  }
  if (state) state->unprintable_count_ = consecutive_unprintable;
}

// The lookup stops at the first null label. A code that is not found prints as its unsigned hex
// value, e.g. -1 gives "0xffffffff".
std::string ErrorName(int err, const ConstantLabel* err_table) {
  if (err == 0) return "No error";
  if (err_table != nullptr) {
    for (const ConstantLabel* entry = err_table; entry->label; ++entry) {
      if (entry->value == err) return entry->label;
    }
  }
  char buffer[16];
  snprintf(buffer, sizeof(buffer), "0x%08lx",
           static_cast<unsigned long>(static_cast<unsigned int>(err)));
  return buffer;
}

}  // namespace talk_base
