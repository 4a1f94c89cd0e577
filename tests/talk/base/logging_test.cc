/*
 * Tests the logging layer: thresholds for standard error, file-and-line context prefixes,
 * error-context suffixes, severity and error names, secret scrubbing, the ZLOG product path with
 * its host-source and log-function callbacks, and LogMultiline's hex and text dumps. Thresholds
 * and callbacks are process-wide, so LoggingTest::TearDown resets them after every test. Tests
 * that use callbacks first point the globals g_collected and g_func_lines at local collectors,
 * since the callbacks are plain functions. Standard error is captured with gtest's CaptureStderr
 * around each logging body.
 */
#include "talk/base/logging.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "talk/base/zel_log_message.h"

namespace talk_base {
namespace {

// Restores the process-wide log configuration after each test.
class LoggingTest : public ::testing::Test {
 protected:
  // Setting both thresholds to kLogSeverityNone and clearing both callbacks restores the state
  // DefaultThresholdsBuildNothing relies on.
  void TearDown() override {
    LogMessage::LogToDebug(kLogSeverityNone);
    LogMessage::LogContext(kLogSeverityNone);
    ZelSetLogFunc(nullptr);
    ZelSetHostLogSource(nullptr);
  }

  // body is a plain function pointer, so only captureless lambdas fit; any state they need must go
  // through globals.
  static std::string Captured(void (*body)()) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(LoggingTest, DefaultThresholdsBuildNothing) {
  bool evaluated = false;
  auto mark = [&evaluated]() {
    evaluated = true;
    return "x";
  };
  ::testing::internal::CaptureStderr();
  LOG(LS_ERROR) << mark();
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  // Below the threshold, LOG must not even evaluate its stream operands, so mark never runs.
  EXPECT_FALSE(evaluated);
}

TEST_F(LoggingTest, ContextPrefixAndThreshold) {
  LogMessage::LogToDebug(LS_WARNING);
  LogMessage::LogContext(LS_SENSITIVE);
  EXPECT_EQ(LS_WARNING, LogMessage::min_sev_);
  std::string out = Captured([] {
    // Only the text after the last slash or backslash is kept, so the file prints as file.cc. The
    // LS_INFO line below is under the LS_WARNING threshold and prints nothing.
    LogMessage("a/b\\dir/file.cc", 12, LS_WARNING).stream() << "abc";
    LOG(LS_INFO) << "not formatted";
  });
  EXPECT_EQ("Warning(file.cc:12): abc\n", out);
}

TEST_F(LoggingTest, ErrnoContextEndsTheLine) {
  LogMessage::LogToDebug(LS_INFO);
  std::string out = Captured([] {
    // No context prefix here, since LogContext is still off. ERRCTX_ERRNO appends the eight-digit
    // hex code plus strerror text; ERRCTX_CODE appends the code alone, so 0x1234 becomes
    // [0x00001234].
    LogMessage("f.cc", 1, LS_ERROR, ERRCTX_ERRNO, 2).stream() << "open";
    LogMessage("f.cc", 2, LS_ERROR, ERRCTX_CODE, 0x1234).stream() << "code";
  });
  EXPECT_EQ(std::string("open : [0x00000002] ") + strerror(2) +
                "\ncode : [0x00001234]\n",
            out);
}

TEST_F(LoggingTest, SeverityNames) {
  // Severities 0 to 4 map in order; 5 lies outside and gives "<unknown>".
  const char* names[] = {"Sensitive", "Verbose", "Info", "Warning", "Error",
                         "<unknown>"};
  for (int sev = 0; sev <= 5; ++sev) EXPECT_STREQ(names[sev], SeverityName(sev));
}

TEST_F(LoggingTest, ErrorName) {
  // Value 7 appears twice, and the first entry wins. A value with no match falls back to eight hex
  // digits, as with 4660, which is 0x1234.
  static const ConstantLabel kTable[] = {{7, "SEVEN"}, {7, "LATER"}, {0, nullptr}};
  EXPECT_EQ("No error", ErrorName(0, nullptr));
  EXPECT_EQ("0x00001234", ErrorName(4660, nullptr));
  EXPECT_EQ("SEVEN", ErrorName(7, kTable));
  EXPECT_EQ("0x00000008", ErrorName(8, kTable));
}

TEST_F(LoggingTest, SecretsNeverReachALine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"password=hunter2", "password=## omitted for privacy ##"},
      {"Passwd: abc def", "Passwd:## omitted for privacy ##"},
      {"Authorization: Basic dXNlcjpwdw==",
       "Authorization:## omitted for privacy ##"},
      {"Proxy-Authorization: Digest x", "Proxy-Authorization:## omitted for privacy ##"},
      {"X-Google-Relay-Auth: tok", "X-Google-Relay-Auth:## omitted for privacy ##"},
      {"<token>abc</token>", "<token>## omitted for privacy ##"},
      {"<candidate username=\"u\" password=\"p\" x=\"1\"/>",
       "<candidate username=\"u\" password=## omitted for privacy ##"},
      {"<field var=\"password\"><value>s</value>",
       "<field var=\"password\">## omitted for privacy ##"},
      {"<auth xmlns=\"urn\" mechanism=\"PLAIN\">AGZvbwBiYXI=</auth>",
       "<auth xmlns=\"urn\" mechanism=\"PLAIN\">## omitted for privacy ##"},
      {"two\ntoken=a\nlines", "two\ntoken=## omitted for privacy ##\nlines"},
      // No value follows: kept as written.
      {"User is not authorized (Check your username and password)",
       "User is not authorized (Check your username and password)"},
      {"ERROR_XMPP_UNAUTHORIZED", "ERROR_XMPP_UNAUTHORIZED"},
      {"Authentication could not be negotiated",
       "Authentication could not be negotiated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, ScrubSecrets(c.in)) << c.in;
    // HasSecret must be true exactly when ScrubSecrets changes the text.
    EXPECT_EQ(strcmp(c.in, c.out) != 0, HasSecret(c.in)) << c.in;
  }
  LogMessage::LogToDebug(LS_INFO);
  std::string out = Captured(
      [] { LOG(LS_INFO) << "login pass" << "word=" << "s3cret"; });
  EXPECT_EQ(std::string::npos, out.find("s3cret")) << out;
}

struct Collected {
  std::vector<std::pair<int, std::string>> lines;
};
Collected* g_collected = nullptr;

// Keeps each host line together with the level it was given.
void HostCallback(int level, const char* text) {
  g_collected->lines.emplace_back(level, text);
}
// The source is asked for a callback for each line; this one always returns HostCallback.
ZelHostLogCallback HostSource() { return &HostCallback; }

std::vector<std::pair<int, std::string>>* g_func_lines = nullptr;
void LogFunc(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[512];
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  // The format and the formatted text are joined with "|", so a test checks both; text past 511
  // characters is cut by buf.
  g_func_lines->emplace_back(level, std::string(format) + "|" + buf);
}

TEST_F(LoggingTest, ProductLinesReachBothCallbacks) {
  Collected host;
  std::vector<std::pair<int, std::string>> func;
  g_collected = &host;
  g_func_lines = &func;
  ZelSetHostLogSource(&HostSource);
  ZelSetLogFunc(&LogFunc);

  std::string out = Captured([] {
    ZLOG(LS_WARNING) << "x";
    ZLOG(LS_SENSITIVE) << "hidden";
    ZLOG(LS_VERBOSE) << "v";
    ZLOG(LS_INFO) << "i";
    ZLOG_ERROR_CODE(0xa1020004u)
        << "XMPP Related Error Happened(ERROR_XMPP_LOGOUT_TIMEOUT)." << 255;
  });
  EXPECT_EQ("", out);  // default thresholds: nothing on standard error

  // Host levels use their own scale: warning 2, verbose 3, info 1, error code 0. The LS_SENSITIVE
  // line reaches neither callback. The error line carries its code prefix, and 255 prints as hex
  // "ff".
  std::vector<std::pair<int, std::string>> want_host = {
      {2, "x"}, {3, "v"}, {1, "i"},
      {0, "0xa1020004:XMPP Related Error Happened(ERROR_XMPP_LOGOUT_TIMEOUT).ff"}};
  EXPECT_EQ(want_host, host.lines);
  ASSERT_EQ(4u, func.size());
  // The log function gets the severity value itself: warning is 3 and error 4, in SeverityName's
  // order, with "%s" as the format.
  EXPECT_EQ(std::make_pair(3, std::string("%s|x")), func[0]);
  EXPECT_EQ(4, func[3].first);
}

TEST_F(LoggingTest, ProductTagAndStandardError) {
  Collected host;
  g_collected = &host;
  ZelSetHostLogSource(&HostSource);
  LogMessage::LogToDebug(LS_INFO);
  LogMessage::LogContext(LS_INFO);
  std::string out = Captured([] {
    // On the host line the tag becomes a "[TAG] " prefix; on standard error it replaces the errno
    // text in the error suffix.
    ZelLogMessage("dir/p.cc", 7, LS_INFO, ERRCTX_ERRNO, 2, "TAG").stream()
        << "hello";
  });
  EXPECT_EQ("Info(p.cc:7): hello : [TAG] \n", out);
  ASSERT_EQ(1u, host.lines.size());
  EXPECT_EQ("[TAG] Info(p.cc:7): hello", host.lines[0].second);
}

// A host source whose context comes and goes: the host callback while a
// context exists, none before or after.
bool g_host_context = false;
// The global flag lets a test remove the context between two lines without replacing the source.
ZelHostLogCallback ContextHostSource() {
  return g_host_context ? &HostCallback : nullptr;
}

// Without a context (the source gives no callback, or there is no source)
// a line reaches no host, and still reaches the process's own log and
// callback.
TEST_F(LoggingTest, ProductLineWithoutContextIsHarmless) {
  Collected host;
  std::vector<std::pair<int, std::string>> func;
  g_collected = &host;
  g_func_lines = &func;
  ZelSetLogFunc(&LogFunc);
  LogMessage::LogToDebug(LS_INFO);
  std::string out = Captured([] {
    ZelSetHostLogSource(&ContextHostSource);
    g_host_context = true;
    ZLOG(LS_ERROR) << "one";
    g_host_context = false;
    ZLOG(LS_ERROR) << "two";
    ZelSetHostLogSource(nullptr);
    ZLOG(LS_ERROR) << "three";
  });
  // Only the line logged while a context existed reaches the host. All three reach LogFunc and
  // standard error, without a prefix since LogContext is off.
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "one"}}), host.lines);
  std::vector<std::pair<int, std::string>> want_func = {
      {LS_ERROR, "%s|one"}, {LS_ERROR, "%s|two"}, {LS_ERROR, "%s|three"}};
  EXPECT_EQ(want_func, func);
  EXPECT_EQ("one\ntwo\nthree\n", out);
}

TEST_F(LoggingTest, MultilineHexSplitsAt24Bytes) {
  LogMessage::LogToDebug(LS_VERBOSE);
  std::string out = Captured([] {
    unsigned char data[30];
    for (int i = 0; i < 30; ++i) data[i] = static_cast<unsigned char>('A' + i);
    data[1] = 0x01;
    LogMultiline(LS_INFO, "L", true, data, sizeof(data), true, nullptr);
  });
  // Each line holds 24 bytes: a text column with '.' for unprintable bytes, padded to 24, then hex
  // in groups of four bytes. The second line has 6 bytes, so 18 spaces of padding.
  std::string want =
      "L << A.CDEFGHIJKLMNOPQRSTUVWX "
      "41014344 45464748 494a4b4c 4d4e4f50 51525354 55565758   \n"
      "L << YZ[\\]^" + std::string(18, ' ') + " 595a5b5c 5d5e" +
      std::string(42, ' ') + " \n";
  EXPECT_EQ(want, out);
}

TEST_F(LoggingTest, MultilineHexHasFixedColumns) {
  // 4 characters per byte pair plus one blank after each four bytes.
  LogMessage::LogToDebug(LS_VERBOSE);
  std::string out = Captured([] {
    LogMultiline(LS_INFO, "L", false, "abcd", 4, true, nullptr);
  });
  // ">>" marks output (input is false). The 4 text bytes are padded with 20 spaces to 24 columns
  // before the hex.
  EXPECT_EQ("L >> abcd" + std::string(20, ' ') + " 61626364" +
                std::string(47, ' ') + " \n",
            out);
}

TEST_F(LoggingTest, MultilineTextModes) {
  LogMessage::LogToDebug(LS_VERBOSE);
  std::string out = Captured([] {
    const char text[] = "word\r\nPasswd=abc\n";
    LogMultiline(LS_INFO, "L", false, text, strlen(text), false, nullptr);
  });
  // Splitting on both "\r\n" and "\n" gives two lines. A line holding a secret is replaced whole,
  // unlike ScrubSecrets, which keeps the key.
  EXPECT_EQ("L >> word\nL >> ## omitted for privacy ##\n", out);

  out = Captured([] {
    const char text[] = "Authorization: Basic Zm9vOmJhcg==\nok\n";
    LogMultiline(LS_INFO, "L", true, text, strlen(text), false, nullptr);
  });
  EXPECT_EQ("L << ## omitted for privacy ##\nL << ok\n", out);

  // Unprintable bytes are counted, white-space lines join the run, and a run
  // at the end of the data is reported and carried in the state.
  LogMultilineState state;
  ::testing::internal::CaptureStderr();
  const char bin[] = "a\n\x01\x02\n  \nb\n\x03";
  // After "a\n" the bytes \x01 \x02 \n, two spaces and \n make the run of 6. The trailing \x03 is
  // a run of 1 that is reported and left in state.
  LogMultiline(LS_INFO, "L", true, bin, sizeof(bin) - 1, false, &state);
  out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "L << a\nL << ## 6 consecutive unprintable ##\nL << b\n"
      "L << ## 1 consecutive unprintable ##\n",
      out);
  EXPECT_EQ(1u, state.unprintable_count_);

  // Below the threshold nothing happens at all.
  LogMessage::LogToDebug(kLogSeverityNone);
  out = Captured([] {
    LogMultiline(LS_ERROR, "L", true, "x", 1, false, nullptr);
  });
  EXPECT_EQ("", out);
}

}  // namespace
}  // namespace talk_base
