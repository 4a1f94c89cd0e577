#include "viewer/system_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/viewer/hang_guard.h"
#include "tests/viewer/log_capture.h"

namespace {

// Points the monitor at stand-in /proc files that a test rewrites.
class proc_files {
 public:
  // mkdtemp fills in the XXXXXX of the local array in place. Both variables must be set before a
  // monitor reads, so each test builds this helper before its monitor.
  proc_files() {
    char dir[] = "/tmp/vexa_proc_XXXXXX";
    m_dir = mkdtemp(dir);
    setenv("VEXA_PROC_STAT_PATH", stat_path().c_str(), 1);
    setenv("VEXA_PROC_MEMINFO_PATH", meminfo_path().c_str(), 1);
  }
  // Both files are unlinked before rmdir, since rmdir only removes an empty directory. A file that
  // was never written just fails to unlink.
  ~proc_files() {
    unsetenv("VEXA_PROC_STAT_PATH");
    unsetenv("VEXA_PROC_MEMINFO_PATH");
    unlink(stat_path().c_str());
    unlink(meminfo_path().c_str());
    rmdir(m_dir.c_str());
  }
  std::string stat_path() const { return m_dir + "/stat"; }
  std::string meminfo_path() const { return m_dir + "/meminfo"; }
  void write_stat(const std::string& text) { std::ofstream(stat_path()) << text; }
  void write_meminfo(const std::string& text) { std::ofstream(meminfo_path()) << text; }

 private:
  std::string m_dir;
};

TEST(SystemMonitorTest, CpuShareFromCounterDifferences) {
  proc_files proc;
  system_monitor monitor;
  // user nice system idle iowait irq softirq steal: total of the first seven.
  proc.write_stat("cpu  100 0 100 800 0 0 0 50\ncpu0 1 2 3 4 5 6 7 8\n");
  // The first read is measured from a zero baseline: total 100+0+100+800 = 1000, idle 800, so the
  // share is 200/1000. Neither the cpu0 line nor the eighth field counts.
  EXPECT_DOUBLE_EQ(monitor.read_cpu(), 0.2);
  proc.write_stat("cpu  150 0 150 900 0 0 0 999\n");
  // Differences from the last read: the total rises by 200 and idle by 100, so the share is
  // 100/200. The jump of steal to 999 is ignored.
  EXPECT_DOUBLE_EQ(monitor.read_cpu(), 0.5);
  // A zero change in the total gives 0 rather than a division by zero.
  EXPECT_EQ(monitor.read_cpu(), 0.0);  // unchanged counters
  // Counters past 32 bits: the differences still come out right.
  proc.write_stat("cpu  4294967346 0 0 4294967346 0 0 0 0\n");
  // This read only sets the baseline.
  monitor.read_cpu();
  proc.write_stat("cpu  4294967396 0 0 4294967446 0 0 0 0\n");
  // The total rises by 150 (50 user, 100 idle), giving 1 - 100/150.
  EXPECT_NEAR(monitor.read_cpu(), 1.0 - 100.0 / 150.0, 1e-9);
}

TEST(SystemMonitorTest, UnreadableFiguresGiveZero) {
  // The cases are an empty file, no cpu line, fewer than seven fields, non-numeric fields and
  // bytes that are not text.
  const char* bad_stat[] = {"", "intr 1 2 3\n", "cpu 1 2 3\n", "cpu x y z\n",
                            "\xff\xfe garbage\n"};
  for (const char* text : bad_stat) {
    // A fresh file and monitor per case keep an earlier baseline out of it.
    proc_files proc;
    proc.write_stat(text);
    system_monitor monitor;
    EXPECT_EQ(monitor.read_cpu(), 0.0) << text;
  }
  // The cases are: no MemTotal, a MemTotal of zero, a non-numeric MemTotal and a cut-off record.
  const char* bad_meminfo[] = {"", "MemFree: 100 kB\n", "MemTotal: 0 kB\nMemFree: 5 kB\n",
                               "MemTotal: abc kB\nMemFree 12\n",
                               "MemTotal:"};
  for (const char* text : bad_meminfo) {
    proc_files proc;
    proc.write_meminfo(text);
    system_monitor monitor;
    long free_kb = -1;
    EXPECT_EQ(monitor.read_memory(&free_kb), 0.0) << text;
    EXPECT_EQ(free_kb, -1) << text;
  }
  // The stat file is removed and meminfo is never written, so both reads face missing files.
  proc_files none;
  unlink(none.stat_path().c_str());
  system_monitor monitor;
  long free_kb = -1;
  EXPECT_EQ(monitor.read_cpu(), 0.0);
  EXPECT_EQ(monitor.read_memory(&free_kb), 0.0);
}

TEST(SystemMonitorTest, MemoryShareSkipsOtherRecords) {
  proc_files proc;
  proc.write_meminfo(
      "MemTotal:        1000 kB\n"
      "HugePages_Total:       0\n"
      "Buffers:          10 kB\n"
      "MemFree:          250 kB\n"
      "MemAvailable:     900 kB\n");
  system_monitor monitor;
  long free_kb = 0;
  // The share uses MemFree and not MemAvailable: 1 - 250/1000 = 0.75.
  EXPECT_DOUBLE_EQ(monitor.read_memory(&free_kb), 0.75);
  EXPECT_EQ(free_kb, 250);
}

// The real /proc files give figures, logged each period.
TEST(SystemMonitorTest, ThreadedLogsEachPeriod) {
  log_capture log;
  // The period is set before the monitor is built.
  setenv("VEXA_SYSTEM_MONITOR_PERIOD", "1", 1);
  system_monitor monitor;
  ASSERT_TRUE(monitor.start());
  // Polls every 10 ms until the first log line appears or the hang guard runs out.
  for (int i = 0; i < kHangGuardMs / 10 && !log.contains("system_monitor::run CPU: "); ++i)
    usleep(10000);
  monitor.close();
  unsetenv("VEXA_SYSTEM_MONITOR_PERIOD");
  EXPECT_TRUE(log.contains("system_monitor::run CPU: ")) << log.text();
  EXPECT_TRUE(log.contains("% memory: "));
  EXPECT_TRUE(log.contains(" kB free)"));
}

// A halt ends the wait at once, also one that comes before the body first
// waits.
TEST(SystemMonitorTest, ThreadedHaltEndsTheWaitAtOnce) {
  setenv("VEXA_SYSTEM_MONITOR_PERIOD", "60", 1);
  // The three zero delays try to halt before the thread first waits; 1 ms and 200 ms halt during
  // the wait.
  for (int delay_us : {0, 0, 0, 1000, 200000}) {
    system_monitor monitor;
    ASSERT_TRUE(monitor.start());
    usleep(delay_us);
    auto start = std::chrono::steady_clock::now();
    monitor.close();
    // Far below the period it would otherwise wait out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              kHangGuardSeconds)
        << delay_us;
  }
  unsetenv("VEXA_SYSTEM_MONITOR_PERIOD");
}

}  // namespace
