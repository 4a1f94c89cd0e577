/*
 * Checks that settings declared with the VEXA_SETTING_* macros read their VEXA_-prefixed
 * environment variable on each call, giving the declared default when it is unset or does not
 * parse, and that the log writes tagged lines to a file named by VEXA_LOG.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/log.h"

namespace {

// Each macro defines a function named by its first argument. The function reads VEXA_ plus the
// second argument and falls back to the third.
VEXA_SETTING_INT(test_port, "TEST_PORT", 6783)
VEXA_SETTING_BOOL(test_flag, "TEST_FLAG", true)
VEXA_SETTING_STRING(test_host, "TEST_HOST", "example.invalid")
VEXA_SETTING_DOUBLE(test_ratio, "TEST_RATIO", 0.5)

TEST(Settings, DefaultsAndOverrides) {
  // Clearing first makes the defaults visible even when the shell running the tests sets these
  // variables.
  unsetenv("VEXA_TEST_PORT");
  unsetenv("VEXA_TEST_FLAG");
  unsetenv("VEXA_TEST_HOST");
  unsetenv("VEXA_TEST_RATIO");
  EXPECT_EQ(6783, test_port());
  EXPECT_TRUE(test_flag());
  EXPECT_EQ("example.invalid", test_host());
  EXPECT_DOUBLE_EQ(0.5, test_ratio());

  setenv("VEXA_TEST_PORT", "7000", 1);
  // "off" is read as false for a bool setting.
  setenv("VEXA_TEST_FLAG", "off", 1);
  setenv("VEXA_TEST_HOST", "127.0.0.1", 1);
  setenv("VEXA_TEST_RATIO", "1.25", 1);
  EXPECT_EQ(7000, test_port());
  EXPECT_FALSE(test_flag());
  EXPECT_EQ("127.0.0.1", test_host());
  EXPECT_DOUBLE_EQ(1.25, test_ratio());
}

TEST(Settings, UnparsableValuesFallBackToDefault) {
  // Only a whole integer is taken. The empty string and "12x" with trailing text give the default
  // 6783, while "0x10" parses as hex to 16 and "-5" keeps its sign.
  struct row {
    const char* value;
    long long expected;
  } rows[] = {{"", 6783}, {"abc", 6783}, {"12x", 6783}, {"0x10", 16}, {"-5", -5}};
  for (const row& r : rows) {
    setenv("VEXA_TEST_PORT", r.value, 1);
    EXPECT_EQ(r.expected, test_port()) << "value '" << r.value << "'";
  }
  // A word that is neither true nor false keeps the default true.
  setenv("VEXA_TEST_FLAG", "maybe", 1);
  EXPECT_TRUE(test_flag());
  // Unsetting leaves later tests with the defaults.
  unsetenv("VEXA_TEST_PORT");
  unsetenv("VEXA_TEST_FLAG");
}

TEST(Log, FileTargetGetsTaggedLines) {
  std::string path = testing::TempDir() + "vexa_log_test.log";
  // Removing the file first means the searches match only this run's lines.
  std::remove(path.c_str());
  setenv("VEXA_LOG", path.c_str(), 1);
  vexa::log_reopen();
  vexa::log_write("unit", "value %d", 42);
  { vexa::log_scope scope("unit", "klass::method"); }
  // The log is pointed back at stderr before the file is read, so later output stays out of it.
  setenv("VEXA_LOG", "stderr", 1);
  vexa::log_reopen();

  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  EXPECT_NE(std::string::npos, text.find("unit: value 42\n"));
  // log_scope writes its name with + when built and with - when destroyed at the end of its block.
  EXPECT_NE(std::string::npos, text.find("unit: klass::method +\n"));
  EXPECT_NE(std::string::npos, text.find("unit: klass::method -\n"));
}

}  // namespace
