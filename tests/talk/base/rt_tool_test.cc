// Runs the rt_tool program against socat peers on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/spawn.h"
#include "tests/talk/base/net_peers.h"

namespace {

// A socat process with the given arguments, killed at the end of the test.
class Socat {
 public:
  explicit Socat(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"socat"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ExecPlan plan(argv, true);
    pid_ = fork();
    if (pid_ == 0) plan.Exec();
  }
  pid_t pid() const { return pid_; }
  ~Socat() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_;
};

// Waits until the peer itself holds the port (a TCP listener, or a bound
// UDP socket with SOCK_DGRAM), not another program that took it first.
bool WaitForPeer(const Socat& peer, int port, int type) {
  return net_test::WaitForPort(peer.pid(), port, type) == net_test::PortHolder::kPeer;
}

// Runs rt_tool with args; its one line and exit code. The tool's time-outs
// only guard against a hang here: none is what a test waits for.
std::string RunTool(const std::string& args, int* code) {
  std::string cmd = "VEXA_RT_TOOL_TIMEOUT_MS=60000 " VEXA_BIN_DIR "/rt_tool " + args;
  FILE* out = popen(cmd.c_str(), "r");
  char line[512] = {0};
  if (out == nullptr || fgets(line, sizeof(line), out) == nullptr) line[0] = '\0';
  int status = out ? pclose(out) : -1;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool HaveSocat() { return system("command -v socat >/dev/null 2>&1") == 0; }

TEST(RtToolTest, FramedTcpRoundTripsAndOversizeRefusal) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  int port = net_test::FreePort(SOCK_STREAM);
  Socat peer({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
              "EXEC:cat"});
  ASSERT_TRUE(WaitForPeer(peer, port, SOCK_STREAM));
  int code;
  EXPECT_EQ("tcp-echo ok 4 refused 1",
            RunTool("tcp-echo 127.0.0.1 " + std::to_string(port) +
                        " 0 1 1400 65535 65536",
                    &code));
  EXPECT_EQ(0, code);
}

TEST(RtToolTest, UdpEchoKeepsTheSender) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  int port = net_test::FreePort(SOCK_DGRAM);
  Socat peer({"UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork",
              "EXEC:cat"});
  ASSERT_TRUE(WaitForPeer(peer, port, SOCK_DGRAM));
  int code;
  std::string line = RunTool("udp-echo 127.0.0.1 " + std::to_string(port) + " 3", &code);
  EXPECT_EQ("udp-echo ok 3 from 127.0.0.1:" + std::to_string(port), line);
  EXPECT_EQ(0, code);
}

TEST(RtToolTest, PeerCloseArrivesOnce) {
  if (!HaveSocat()) GTEST_SKIP() << "socat not installed";
  int port = net_test::FreePort(SOCK_STREAM);
  Socat peer({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
              "SYSTEM:sleep 0.2"});
  ASSERT_TRUE(WaitForPeer(peer, port, SOCK_STREAM));
  int code;
  std::string line = RunTool("wait-close 127.0.0.1 " + std::to_string(port), &code);
  EXPECT_EQ(0u, line.find("wait-close closed error=0 count=1 ms=")) << line;
  EXPECT_EQ(0, code);
  EXPECT_LT(std::stoi(line.substr(line.rfind('=') + 1)), 1000) << line;
}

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
