// Runs the rt_tool program against socat peers on loopback.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/talk/base/net_peers.h"

namespace {

// Runs rt_tool with args; its one line and exit code. The tool's time-outs
// only guard against a hang here: none is what a test waits for.
std::string RunTool(const std::string& args, int* code) {
  // The environment variable sets the tool's own time-out to 60000 ms; VEXA_BIN_DIR supplies the
  // tool's directory.
  std::string cmd = "VEXA_RT_TOOL_TIMEOUT_MS=60000 " VEXA_BIN_DIR "/rt_tool " + args;
  FILE* out = popen(cmd.c_str(), "r");
  char line[512] = {0};
  // Only the first output line is read; if popen fails or the tool prints nothing, the line is
  // empty.
  if (out == nullptr || fgets(line, sizeof(line), out) == nullptr) line[0] = '\0';
  int status = out ? pclose(out) : -1;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Asks the shell whether socat can be found; the tests that need it are skipped otherwise.
bool HaveSocat() { return system("command -v socat >/dev/null 2>&1") == 0; }

TEST(RtToolTest, FramedTcpRoundTripsAndOversizeRefusal) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  net_test::Peer peer;
  // With EXEC:cat, socat echoes back whatever each connection sends.
  int port = net_test::StartSocat(&peer, "EXEC:cat");
  ASSERT_NE(0, port);
  int code;
  EXPECT_EQ("tcp-echo ok 4 refused 1",
            RunTool("tcp-echo 127.0.0.1 " + std::to_string(port) +
                        " 0 1 1400 65535 65536",
                    &code));
  EXPECT_EQ(0, code);
}

TEST(RtToolTest, UdpEchoKeepsTheSender) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  net_test::Peer peer;
  int port = net_test::StartSocat(&peer, "EXEC:cat", SOCK_DGRAM);
  ASSERT_NE(0, port);
  int code;
  std::string line = RunTool("udp-echo 127.0.0.1 " + std::to_string(port) + " 3", &code);
  EXPECT_EQ("udp-echo ok 3 from 127.0.0.1:" + std::to_string(port), line);
  EXPECT_EQ(0, code);
}

TEST(RtToolTest, PeerCloseArrivesOnce) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  net_test::Peer peer;
  // This peer closes each connection after a 0.2 s sleep, so the tool must see one close with
  // error 0 within 1000 ms.
  int port = net_test::StartSocat(&peer, "SYSTEM:sleep 0.2");
  ASSERT_NE(0, port);
  int code;
  std::string line = RunTool("wait-close 127.0.0.1 " + std::to_string(port), &code);
  EXPECT_EQ(0u, line.find("wait-close closed error=0 count=1 ms=")) << line;
  EXPECT_EQ(0, code);
  // The duration is the number after the last '=' in the line.
  EXPECT_LT(std::stoi(line.substr(line.rfind('=') + 1)), 1000) << line;
}

// Needs no socat: the free port has no listener. A refused connect exits with 1; bad usage, such
// as a non-numeric port or an unknown command, exits with 2.
TEST(RtToolTest, ConnectRefusedAndBadUsage) {
  int code;
  std::string line = RunTool("tcp-echo 127.0.0.1 " +
                                 std::to_string(net_test::FreePort(SOCK_STREAM)) + " 1",
                             &code);
  EXPECT_EQ(0u, line.find("tcp-echo fail connect error=111")) << line;
  EXPECT_EQ(1, code);
  RunTool("tcp-echo 127.0.0.1 notaport 1", &code);
  EXPECT_EQ(2, code);
  RunTool("nonsense", &code);
  EXPECT_EQ(2, code);
}

TEST(RtToolThreaded, QueueStress) {
  int code;
  std::string line = RunTool("stress 6 500", &code);
  EXPECT_EQ(0u, line.find("stress ok handled=6192 sends=3000 stop_ms=")) << line;
  EXPECT_EQ(0, code);
}

}  // namespace
