// p2p_tool's P2P transport commands as two processes on 127.0.0.1: the
// candidates go through files, the file through a pseudo-TCP stream on the
// chosen connection; and their exit codes.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/p2p/transfer_file.h"
#include "tests/talk/base/net_peers.h"

namespace {

using test_support::bin;
using test_support::child;
using p2p_test::ReadFile;
using p2p_test::WriteSeeded;

// Bound on every wait_exit, so a child that hangs fails the test instead of stalling it.
const int kGuardMs = 60000;
// Both ends get this environment. The ExitCodes case with an empty environment shows that loopback
// candidates are refused without the first setting (exit 2). The second setting shortens the
// linger for this lossless link.
const std::vector<std::string> kLoopback = {"VEXA_P2P_ALLOW_LOOPBACK=1",
                                            "VEXA_P2P_TOOL_LINGER_MS=300"};


// Builds one side's argv. Pass the receiver's candidate file as the sender's --remote and the
// reverse, so each reads what the other writes. Both sides use conversation 9.
std::vector<std::string> Command(const std::string& which,
                                 const net_test::TempDir& dir,
                                 const std::string& local,
                                 const std::string& remote,
                                 const std::string& file) {
  return {bin("p2p_tool"), which,  "--local",      dir.File(local),
          "--remote",      dir.File(remote), "--conv", "9", file};
}

TEST(P2pToolP2pTest, FileAcrossTheChosenConnection) {
  net_test::TempDir dir;
  // An empty file and a 2,000,000-byte one go over the same path, and each must report its exact
  // byte count.
  for (size_t size : {size_t(0), size_t(2000000)}) {
    SCOPED_TRACE(size);
    std::string data = WriteSeeded(dir.File("in"), size, 3);
    child recv, send;
    // Fresh candidate files for each run.
    const std::string recv_xml = "recv" + std::to_string(size) + ".xml";
    const std::string send_xml = "send" + std::to_string(size) + ".xml";
    ASSERT_TRUE(recv.spawn(
        Command("p2p-recv", dir, recv_xml, send_xml, dir.File("out")), kLoopback));
    ASSERT_TRUE(send.spawn(
        Command("p2p-send", dir, send_xml, recv_xml, dir.File("in")), kLoopback));
    // Both processes must end with exit 0; the output is drained only after both have finished.
    EXPECT_EQ(0, send.wait_exit(kGuardMs));
    EXPECT_EQ(0, recv.wait_exit(kGuardMs));
    std::vector<std::string> send_lines = send.drain(500);
    std::vector<std::string> recv_lines = recv.drain(500);
    ASSERT_FALSE(send_lines.empty());
    ASSERT_FALSE(recv_lines.empty());
    // The best connection of each side, then the byte count.
    EXPECT_EQ(0u, send_lines.front().find("best data:local:127.0.0.1:"))
        << send_lines.front();
    EXPECT_EQ(0u, recv_lines.front().find("best data:local:127.0.0.1:"));
    std::string bytes = "bytes " + std::to_string(size) + " seconds ";
    EXPECT_EQ(0u, send_lines.back().find(bytes)) << send_lines.back();
    EXPECT_EQ(0u, recv_lines.back().find(bytes)) << recv_lines.back();
    EXPECT_TRUE(ReadFile(dir.File("out")) == data) << "the file arrived changed";
    struct stat st;
    // stat must fail: the receiver renames out.part to out when it finishes.
    EXPECT_NE(0, stat(dir.File("out.part").c_str(), &st));
    // The candidate files hold transport elements, one a line.
    std::string candidates = ReadFile(dir.File(send_xml));
    // The file opens with the transport element, and a candidate named data must follow.
    EXPECT_EQ(0u, candidates.find("<transport xmlns=\""));
    EXPECT_NE(std::string::npos, candidates.find("<candidate name=\"data\""));
  }
}

TEST(P2pToolP2pTest, ExitCodes) {
  net_test::TempDir dir;
  WriteSeeded(dir.File("in"), 10, 1);
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int exit;
  };
  // Each case has its own cause: the options are missing; --local and --remote name the same file;
  // --conv is not a number; the input file is absent; the loopback setting is missing; no peer
  // answers before the 500 ms idle time-out. Only the idle time-out exits 1.
  const Case cases[] = {
      {{bin("p2p_tool"), "p2p-send", dir.File("in")}, kLoopback, 2},
      {{bin("p2p_tool"), "p2p-send", "--local", dir.File("a"), "--remote",
        dir.File("a"), "--conv", "1", dir.File("in")},
       kLoopback, 2},
      {{bin("p2p_tool"), "p2p-recv", "--local", dir.File("a"), "--remote",
        dir.File("b"), "--conv", "x", dir.File("out")},
       kLoopback, 2},
      {Command("p2p-send", dir, "a", "b", dir.File("missing")), kLoopback, 2},
      // Loopback candidates only with the setting.
      {Command("p2p-send", dir, "a", "b", dir.File("in")), {}, 2},
      // Nobody at the other end: the idle time-out.
      {Command("p2p-send", dir, "a", "b", dir.File("in")),
       {"VEXA_P2P_ALLOW_LOOPBACK=1", "VEXA_P2P_TOOL_IDLE_TIMEOUT_MS=500"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    child tool;
    ASSERT_TRUE(tool.spawn(c.argv, c.env));
    EXPECT_EQ(c.exit, tool.wait_exit(kGuardMs));
  }
}

}  // namespace
