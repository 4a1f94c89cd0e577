/*
 * Connects a line-based JSON protocol on two file descriptors to C handlers registered by name.
 * PDL_Init starts a kit thread running kit_main, which polls the input descriptor and a wake pipe,
 * splits the bytes it reads into lines, parses each line with json_reader, waits for
 * PDL_JSRegistrationComplete and then runs the handler found under the call's name. PDL_CallJS
 * builds one JSON callback line and writes it under output_lock, so lines from concurrent callers
 * stay whole. PDL_Quit sets quitting, writes a byte to the wake pipe so poll returns, joins the
 * thread and forgets the handlers. All shared state sits in one bridge_state guarded by its mutex,
 * and out_fd is also guarded by output_lock.
 */
#include "platform/pdl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

VEXA_FILE_LOGGER("pdl")

struct PDL_JSParameters {
  // Each parameter's text: a string after its escapes are decoded, or a number exactly as it was
  // written in the line.
  std::vector<std::string> texts;
  // Runs parallel to texts with the same index: true where the parameter was a JSON number, which
  // picks the conversion PDL_GetJSParamInt uses.
  std::vector<bool> numeric;
};

namespace {

// A line longer than this is not a call the UI makes; it is skipped whole.
const size_t kMaxLine = 1 << 20;

// Fields are read and written under lock. out_fd is also set under output_lock, because PDL_CallJS
// reads it holding only that mutex.
struct bridge_state {
  std::mutex lock;
  // Notified when registered or quitting becomes true; wait_registered sleeps on it.
  std::condition_variable registered_cond;
  std::map<std::string, PDL_JSHandlerFunc> handlers;
  // Set by PDL_JSRegistrationComplete and cleared by PDL_Init and PDL_Quit. quitting makes waiting
  // calls give up. started is true between a successful PDL_Init and PDL_Quit.
  bool registered = false;
  bool quitting = false;
  bool started = false;
  std::thread kit_thread;
  // PDL_Quit writes one byte to [1] and the kit thread polls [0]; both ends hold -1 while closed.
  int wake_pipe[2] = {-1, -1};
  // Start as standard input and output. PDL_Init copies the next_ pair into them, so
  // PDL_StandInSetStreams never moves a running thread.
  int in_fd = 0;
  int out_fd = 1;
  int next_in_fd = 0;
  int next_out_fd = 1;
};

// A function-local static is built on first use, whichever API function runs first.
bridge_state& state() {
  static bridge_state* s = new bridge_state();  // outlives every exit handler
  return *s;
}

// A separate mutex that serialises callback writes, so PDL_CallJS never needs state().lock.
std::mutex& output_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// ---- reading a call --------------------------------------------------------

class json_reader {
 public:
  // Keeps a reference, so text must outlive the reader; m_pos only moves forward.
  explicit json_reader(const std::string& text) : m_text(text) {}

  // {"call": <string>, "params": [<string|number>...]}; other members are
  // skipped. params may be missing (no parameters).
  bool read_call(std::string* name, PDL_JSParameters* params) {
    // A line without a "call" member fails even when it is otherwise valid JSON. A repeated "call"
    // keeps the last value, and a repeated "params" appends to the same params.
    bool have_name = false;
    skip_space();
    if (!take('{')) return false;
    skip_space();
    // An empty object has no call, so it is rejected at once.
    if (take('}')) return false;
    for (;;) {
      std::string key;
      skip_space();
      if (!read_string(&key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      // Trace: {"call":"start","params":["a",1]} gives name "start", texts {"a","1"} and numeric
      // {false,true}.
      if (key == "call") {
        if (!read_string(name)) return false;
        have_name = true;
      } else if (key == "params") {
        if (!read_params(params)) return false;
      } else if (!skip_value(0)) {
        return false;
      }
      skip_space();
      if (take(',')) continue;
      if (take('}')) break;
      return false;
    }
    skip_space();
    // Only whitespace may follow the closing brace; "{...} x" fails.
    return have_name && m_pos == m_text.size();
  }

 private:
  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return at_end() ? '\0' : m_text[m_pos]; }
  // The at_end test stops take('\0') from succeeding at the end, where peek also returns '\0'.
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++m_pos;
    return true;
  }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'))
      ++m_pos;
  }

  // Each element must be a string or a number. Objects, arrays, true, false and null reach
  // read_number, which rejects them and with them the whole line. A trailing comma fails because
  // the next pass needs an element.
  bool read_params(PDL_JSParameters* params) {
    if (!take('[')) return false;
    skip_space();
    if (take(']')) return true;
    for (;;) {
      skip_space();
      std::string text;
      if (peek() == '"') {
        if (!read_string(&text)) return false;
        params->numeric.push_back(false);
      } else {
        if (!read_number(&text)) return false;
        params->numeric.push_back(true);
      }
      params->texts.push_back(text);
      skip_space();
      if (take(',')) continue;
      return take(']');
    }
  }

  // Encodes cp as 1 to 4 UTF-8 bytes; callers pass at most 0x10FFFF. For example, 0xE9 gives 0xC3
  // 0xA9.
  static void append_utf8(std::string* out, unsigned cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits and advances m_pos past them. It fails when fewer than four
  // remain or a non-hex character appears; "00e9" gives 0xE9.
  bool read_hex4(unsigned* value) {
    if (m_pos + 4 > m_text.size()) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = m_text[m_pos++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    *value = v;
    return true;
  }

  // Clears out and decodes a quoted string into it. It fails on a raw control byte, an unknown
  // escape, or end of text before the closing quote. Bytes of 0x80 and above are copied without
  // any UTF-8 check.
  bool read_string(std::string* out) {
    if (!take('"')) return false;
    out->clear();
    while (!at_end()) {
      char c = m_text[m_pos++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (at_end()) return false;
      char e = m_text[m_pos++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!read_hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (!take('\\') || !take('u') || !read_hex4(&low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          // A zero character would cut the C text the handlers see.
          if (cp == 0) return false;
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Checks the JSON number grammar and copies the exact text; no conversion happens here.
  // "-1.5e+3" is taken whole. In "012" only "0" is taken, so the caller then fails on the "1"
  // where it expects ',' or ']'.
  bool read_number(std::string* out) {
    size_t start = m_pos;
    take('-');
    if (peek() == '0') {
      ++m_pos;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++m_pos;
    } else {
      return false;
    }
    if (take('.')) {
      // A digit must follow '.', just as one must follow the exponent mark and its sign.
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++m_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++m_pos;
      if (peek() == '+' || peek() == '-') ++m_pos;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++m_pos;
    }
    *out = m_text.substr(start, m_pos - start);
    return true;
  }

  bool skip_literal(const char* word) {
    size_t n = strlen(word);
    if (m_text.compare(m_pos, n, word) != 0) return false;
    m_pos += n;
    return true;
  }

  // Skips any JSON value and discards it. depth counts nesting, and more than 32 levels fail the
  // line, which keeps the recursion bounded.
  bool skip_value(int depth) {
    if (depth > 32) return false;
    skip_space();
    std::string ignored;
    char c = peek();
    // Chooses by the first character; anything unmatched falls through to read_number, which
    // rejects it.
    if (c == '"') return read_string(&ignored);
    if (c == 't') return skip_literal("true");
    if (c == 'f') return skip_literal("false");
    if (c == 'n') return skip_literal("null");
    if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      ++m_pos;
      skip_space();
      if (take(close)) return true;
      for (;;) {
        skip_space();
        // In an object each element is a "key": value pair; in an array it is a bare value.
        if (close == '}') {
          if (!read_string(&ignored)) return false;
          skip_space();
          if (!take(':')) return false;
        }
        if (!skip_value(depth + 1)) return false;
        skip_space();
        if (take(',')) continue;
        return take(close);
      }
    }
    return read_number(&ignored);
  }

  const std::string& m_text;
  size_t m_pos = 0;
};

// ---- writing a callback ----------------------------------------------------

void append_json_string(std::string* out, const char* text) {
  out->push_back('"');
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          snprintf(esc, sizeof(esc), "\\u%04x", c);
          *out += esc;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// write may take fewer bytes than asked, so this loops until all are written and retries on EINTR.
// On any other error it returns false and leaves errno for the caller's log.
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// ---- the kit's thread ------------------------------------------------------

// Waits until registration is complete; false when the bridge is quitting.
bool wait_registered() {
  bridge_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  // The predicate form re-checks after spurious wakeups; PDL_JSRegistrationComplete and PDL_Quit
  // both notify.
  s.registered_cond.wait(guard, [&s] { return s.registered || s.quitting; });
  return !s.quitting;
}

// Looks up the handler under lock but runs it after the lock is released. A handler can therefore
// call PDL_RegisterJSHandler, PDL_CallJS or PDL_Quit without deadlocking. The handler's return
// value is ignored.
void dispatch(const std::string& name, PDL_JSParameters* params) {
  bridge_state& s = state();
  PDL_JSHandlerFunc handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.handlers.find(name);
    if (it != s.handlers.end()) handler = it->second;
  }
  if (handler == nullptr) {
    log_print(1, "pdl: no handler for call \"%s\"", name.c_str());
    return;
  }
  handler(params);
}

// Parses before waiting, so a malformed line is dropped even before registration. A valid early
// call blocks the kit thread, and with it all further reading, until registration completes or the
// bridge quits.
void handle_line(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return;  // blank lines separate nothing
  std::string name;
  PDL_JSParameters params;
  json_reader reader(line);
  if (!reader.read_call(&name, &params)) {
    log_print(1, "pdl: malformed call line skipped (%zu bytes)", line.size());
    return;
  }
  // While quitting, a call already parsed is dropped.
  if (!wait_registered()) return;
  dispatch(name, &params);
}

// Reads in_fd in 4096-byte chunks and splits on '\n'. pending carries a partial line across reads.
// The loop ends on a wake byte, a poll failure or end of stream.
void kit_main(int in_fd, int wake_fd) {
  std::string pending;
  bool skipping = false;  // inside an over-long line
  char chunk[4096];
  for (;;) {
    struct pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_print(0, "pdl: poll failed errno:%d", errno);
      return;
    }
    // The wake pipe is checked before reading, so a quit wins over input that is waiting. Any
    // revents, including POLLHUP or POLLNVAL, counts.
    if (fds[1].revents != 0) return;  // PDL_Quit
    ssize_t n = ::read(in_fd, chunk, sizeof(chunk));
    if (n < 0) {
      // EAGAIN covers an in_fd in non-blocking mode; the next poll waits again.
      if (errno == EINTR || errno == EAGAIN) continue;
      log_print(0, "pdl: read of the UI stream failed errno:%d", errno);
      // Any other read error is handled as end of stream.
      n = 0;
    }
    if (n == 0) {
      // A last line without a newline is still handled, unless it was over-long.
      if (!pending.empty() && !skipping) handle_line(pending);
      log_print(2, "pdl: the UI closed its stream; quitting");
      if (wait_registered()) {
        PDL_JSParameters none;
        dispatch("quit", &none);
      }
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        if (skipping) log_print(1, "pdl: over-long call line skipped");
        else handle_line(pending);
        pending.clear();
        skipping = false;
      } else if (!skipping) {
        pending.push_back(c);
        // Once a line passes kMaxLine bytes, what was gathered is dropped and bytes are ignored up
        // to the next newline. That newline logs the skip and resets skipping.
        if (pending.size() > kMaxLine) {
          pending.clear();
          skipping = true;
        }
      }
    }
  }
}

// Returns the text at index, or null for null params or an index outside 0..size-1; callers turn
// null into "" or 0.
const std::string* param_at(PDL_JSParameters* params, int index) {
  if (params == nullptr || index < 0 || static_cast<size_t>(index) >= params->texts.size())
    return nullptr;
  return &params->texts[index];
}

}  // namespace

extern "C" {

// Only the next_ fields change, so a running kit thread keeps its current descriptors.
void PDL_StandInSetStreams(int in_fd, int out_fd) {
  bridge_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.next_in_fd = in_fd;
  s.next_out_fd = out_fd;
}

// While started, this returns success at once. flags is ignored.
PDL_Err PDL_Init(unsigned int flags) {
  bridge_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.started) return PDL_NOERROR;
  // O_CLOEXEC keeps the wake pipe out of processes started by exec.
  if (::pipe2(s.wake_pipe, O_CLOEXEC) != 0) {
    log_print(0, "pdl: cannot create the wake pipe errno:%d", errno);
    return PDL_EOTHER;
  }
  s.in_fd = s.next_in_fd;
  {
    // Changing out_fd under output_lock means no PDL_CallJS is writing while the descriptor
    // changes.
    std::lock_guard<std::mutex> out_guard(output_lock());
    s.out_fd = s.next_out_fd;
  }
  // Reset so that a start after PDL_Quit waits for a fresh registration; PDL_Quit has already
  // cleared the handlers.
  s.registered = false;
  s.quitting = false;
  try {
    // The thread starts while lock is held, so its first wait_registered blocks until PDL_Init
    // returns. If std::thread throws, the pipe is closed and started stays false, so a later
    // PDL_Init tries again.
    s.kit_thread = std::thread(kit_main, s.in_fd, s.wake_pipe[0]);
  } catch (...) {
    ::close(s.wake_pipe[0]);
    ::close(s.wake_pipe[1]);
    s.wake_pipe[0] = s.wake_pipe[1] = -1;
    log_print(0, "pdl: cannot start the kit thread");
    return PDL_EOTHER;
  }
  s.started = true;
  return PDL_NOERROR;
}

// Empty names and null handlers are rejected. Registering after registration is complete takes
// effect from the next dispatch.
PDL_Err PDL_RegisterJSHandler(const char* functionName, PDL_JSHandlerFunc handler) {
  if (functionName == nullptr || *functionName == '\0' || handler == nullptr)
    return PDL_EINVALIDINPUT;
  bridge_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.handlers[functionName] = handler;
  return PDL_NOERROR;
}

// Releases every call waiting in wait_registered; calling this again has no further effect.
PDL_Err PDL_JSRegistrationComplete(void) {
  bridge_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.registered = true;
  s.registered_cond.notify_all();
  return PDL_NOERROR;
}

int PDL_GetNumJSParams(PDL_JSParameters* params) {
  return params == nullptr ? 0 : static_cast<int>(params->texts.size());
}

const char* PDL_GetJSParamString(PDL_JSParameters* params, int index) {
  const std::string* text = param_at(params, index);
  return text == nullptr ? "" : text->c_str();
}

int PDL_GetJSParamInt(PDL_JSParameters* params, int index) {
  const std::string* text = param_at(params, index);
  if (text == nullptr) return 0;
  if (params->numeric[index]) {
    double value = std::strtod(text->c_str(), nullptr);
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
  }
  errno = 0;
  long value = std::strtol(text->c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Strings are converted too: "3.5" gives 3.5 and "abc" gives 0.
double PDL_GetJSParamDouble(PDL_JSParameters* params, int index) {
  const std::string* text = param_at(params, index);
  if (text == nullptr) return 0;
  return std::strtod(text->c_str(), nullptr);
}

// The whole line is built first and then written under output_lock. For example, ("cb", {"a",
// NULL}, 2) writes {"callback": "cb", "params": ["a", ""]} and a newline. The result is a PDL_Err
// value as int.
int PDL_CallJS(const char* functionName, const char** params, int numParams) {
  if (functionName == nullptr || *functionName == '\0' || numParams < 0 ||
      (numParams > 0 && params == nullptr))
    return PDL_EINVALIDINPUT;
  std::string line = "{\"callback\": ";
  append_json_string(&line, functionName);
  line += ", \"params\": [";
  for (int i = 0; i < numParams; ++i) {
    if (i > 0) line += ", ";
    append_json_string(&line, params[i] != nullptr ? params[i] : "");
  }
  line += "]}\n";
  std::lock_guard<std::mutex> guard(output_lock());
  // Read under output_lock alone, the mutex that PDL_Init also holds when it sets out_fd.
  int out_fd = state().out_fd;
  if (!write_all(out_fd, line.data(), line.size())) {
    log_print(1, "pdl: callback %s not delivered errno:%d", functionName, errno);
    return PDL_ECONNECTION;
  }
  return PDL_NOERROR;
}

// Under lock this marks quitting, wakes both places the kit thread can wait and takes ownership of
// its thread. The join happens outside the lock, because the kit thread may need s.lock to finish.
PDL_Err PDL_Quit(void) {
  bridge_state& s = state();
  std::thread kit;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return PDL_NOERROR;
    s.started = false;
    s.quitting = true;
    s.registered_cond.notify_all();
    char word = 1;
    // One byte is enough, since kit_main returns on any event on the wake pipe; the result is not
    // needed.
    ssize_t ignored = ::write(s.wake_pipe[1], &word, 1);
    (void)ignored;
    kit.swap(s.kit_thread);
  }
  // A handler that quits the kit cannot wait for its own thread.
  if (kit.get_id() == std::this_thread::get_id()) kit.detach();
  else if (kit.joinable()) kit.join();
  // The pipe is closed only after the thread is joined or detached, and handlers are forgotten so
  // the next PDL_Init starts empty.
  std::lock_guard<std::mutex> guard(s.lock);
  s.handlers.clear();
  s.registered = false;
  if (s.wake_pipe[0] >= 0) ::close(s.wake_pipe[0]);
  if (s.wake_pipe[1] >= 0) ::close(s.wake_pipe[1]);
  s.wake_pipe[0] = s.wake_pipe[1] = -1;
  return PDL_NOERROR;
}

}  // extern "C"
