// The port-mapping program's run (argument vector, working folder, time-out,
// cancel) and the NAT-level file it leaves.
#include "cloud/upnp_program.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/cloud/server_mode_support.h"

namespace {

using server_mode_test::ScopedSettings;
using server_mode_test::StubProgram;

// IsDottedIPv4 takes exactly four decimal parts, each 0 to 255, joined by single dots. A part may
// not have a leading zero ("01" is refused, "0" is accepted), a sign, surrounding space or any
// other character. IsPortNumber takes 0 to 65535.
TEST(UpnpProgram, DottedAddressesOnly) {
  const struct {
    const char* text;
    bool dotted;
  } cases[] = {
      {"192.168.1.20", true},       {"0.0.0.0", true},           {"255.255.255.255", true},
      {"127.0.0.1", true},          {"256.1.1.1", false},        {"1.2.3", false},
      {"1.2.3.4.5", false},         {"1.2.3.4.", false},         {".1.2.3", false},
      {"1..2.3", false},            {"01.2.3.4", false},         {"1.2.3.4 ", false},
      {" 1.2.3.4", false},          {"1.2.3.4;reboot", false},   {"1.2.3.4$(id)", false},
      {"1.2.3.4`id`", false},       {"1.2.3.-4", false},         {"1.2.3.+4", false},
      {"", false},                  {"a.b.c.d", false},          {"1234.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dotted, buzz::IsDottedIPv4(c.text)) << c.text;
  EXPECT_TRUE(buzz::IsPortNumber(0));
  EXPECT_TRUE(buzz::IsPortNumber(65535));
  EXPECT_FALSE(buzz::IsPortNumber(65536));
  EXPECT_FALSE(buzz::IsPortNumber(-1));
}

// Each line is "address level". A line for another address is passed over, and when only such
// lines exist the result is not found with no error. The first line for the asked address wins (-2
// before 4). A malformed or short line anywhere, even after a match, refuses the whole file.
TEST(UpnpProgram, NatLevelFileIsTakenWholeOrNotAtAll) {
  net_test::TempDir dir;
  const struct {
    const char* content;  // null: no file
    bool found;
    int level;
    const char* error;  // a word of the error, or "" for none
  } cases[] = {
      {nullptr, false, 0, "cannot be opened"},
      {"", false, 0, "short"},
      {"  \n", false, 0, "short"},
      {"10.0.0.7 3\n", true, 3, ""},
      {"10.0.0.1 1\n10.0.0.7 -2\n10.0.0.7 4\n", true, -2, ""},
      {"10.0.0.1 1\n", false, 0, ""},
      {"10.0.0.7", false, 0, "short"},
      {"10.0.0.1 1 10.0.0.7", false, 0, "short"},
      {"10.0.0.7 x3\n", false, 0, "malformed"},
      {"10.0.0.7 3 garbage 2\n", false, 0, "malformed"},
      {"10.0.0.7 99999999999\n", false, 0, "malformed"},
      {"10.0.0.7 3\n10.0.0.8\n", false, 0, "short"},
  };
  for (const auto& c : cases) {
    std::string path = dir.File("level.dat");
    // The previous case's file is removed first, so the null-content case really finds no file.
    unlink(path.c_str());
    if (c.content != nullptr) dir.Write("level.dat", c.content);
    // 12345 is a sentinel: on any failure the level must come back untouched, not partly read.
    int level = 12345;
    std::string error;
    bool found = buzz::ReadNatLevelFile(path, "10.0.0.7", &level, &error);
    std::string label = c.content != nullptr ? c.content : "(missing)";
    EXPECT_EQ(c.found, found) << label;
    EXPECT_EQ(c.found ? c.level : 12345, level) << "no half-read level: " << label;
    if (*c.error == '\0') {
      EXPECT_TRUE(error.empty()) << label << ": " << error;
    } else {
      EXPECT_NE(std::string::npos, error.find(c.error)) << label << ": " << error;
    }
  }
  // 70 KiB of leading spaces come before an otherwise valid line. The file is refused for its
  // length before the line is used.
  dir.Write("level.dat", std::string(70 * 1024, ' ') + "10.0.0.7 3\n");
  int level = 0;
  std::string error;
  EXPECT_FALSE(buzz::ReadNatLevelFile(dir.File("level.dat"), "10.0.0.7", &level, &error));
  EXPECT_NE(std::string::npos, error.find("longer than")) << error;
}

// RunUpnpProgram passes the vector straight to the program, with args[0] as its path. The stub
// records the other words unchanged and its working folder, which is the stub's own folder. The
// program's exit status, here 7, comes back as the result with no error text.
TEST(UpnpProgram, RunsTheArgumentVectorInTheResultFolder) {
  StubProgram stub;
  stub.ExitWith(7);
  std::string error;
  // Words a shell would act on reach the program as they are.
  std::vector<std::string> args = {server_mode_test::ToolPath("zlupnp_stub.py"), "-m",
                                   "a b;c", "$(id)", "*"};
  EXPECT_EQ(7, buzz::RunUpnpProgram(args, nullptr, &error));
  EXPECT_TRUE(error.empty()) << error;
  std::vector<StubProgram::Run> runs = stub.Runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(stub.folder(), runs[0].cwd);
  EXPECT_EQ((std::vector<std::string>{"-m", "a b;c", "$(id)", "*"}), runs[0].argv);
}

// A relative program path and a relative CLOUD_NAT_LEVEL_FILE both give kUpnpProgramNotRun with
// "absolute" in the error, and nothing runs. A missing program at an absolute path gives a
// non-zero status and some error text.
TEST(UpnpProgram, RefusesRelativePathsAndReportsMissingPrograms) {
  StubProgram stub;
  std::string error;
  EXPECT_EQ(buzz::kUpnpProgramNotRun, buzz::RunUpnpProgram({"zlupnp_stub.py"}, nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("absolute")) << error;

  // The level-file setting alone makes the run refused, even though the program path is absolute.
  stub.settings().Set("CLOUD_NAT_LEVEL_FILE", "zelNatLevel.dat");
  EXPECT_EQ(buzz::kUpnpProgramNotRun,
            buzz::RunUpnpProgram({server_mode_test::ToolPath("zlupnp_stub.py")}, nullptr,
                                 &error));
  EXPECT_NE(std::string::npos, error.find("absolute")) << error;
  EXPECT_TRUE(stub.Runs().empty());

  stub.settings().Set("CLOUD_NAT_LEVEL_FILE", stub.LevelFile());
  int status = buzz::RunUpnpProgram({stub.folder() + "/no-such-program"}, nullptr, &error);
  EXPECT_NE(0, status);
  EXPECT_FALSE(error.empty());
}

// The stub sleeps a minute. A 300 ms time-out ends the first run, and the error names the time. In
// the second run, with a minute's time-out, the cancel flag set after 200 ms ends it, and the
// error says "stops".
TEST(UpnpProgram, TimeOutAndCancelEndTheProgram) {
  StubProgram stub;
  stub.SleepMs(60000);
  stub.settings().Set("CLOUD_UPNP_PROGRAM_TIMEOUT_MS", "300");
  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(buzz::kUpnpProgramNotRun,
            buzz::RunUpnpProgram({server_mode_test::ToolPath("zlupnp_stub.py")}, nullptr,
                                 &error));
  EXPECT_NE(std::string::npos, error.find("300 ms")) << error;

  stub.settings().Set("CLOUD_UPNP_PROGRAM_TIMEOUT_MS", "60000");
  std::atomic<bool> cancel(false);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.store(true);
  });
  EXPECT_EQ(buzz::kUpnpProgramNotRun,
            buzz::RunUpnpProgram({server_mode_test::ToolPath("zlupnp_stub.py")}, &cancel,
                                 &error));
  stopper.join();
  EXPECT_NE(std::string::npos, error.find("stops")) << error;
  // Both runs ended long before the program's own minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
