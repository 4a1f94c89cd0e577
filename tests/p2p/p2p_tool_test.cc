// p2p_tool's pseudo-TCP commands as other programs drive them: over real
// UDP on loopback, straight and through the impairment proxy, and their
// exit codes.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/p2p/transfer_file.h"

namespace {

using test_support::bin;
using test_support::child;
using p2p_test::ReadFile;
using p2p_test::WriteSeeded;

// Generous: the transfers take a few seconds when all is well.
const int kGuardMs = 120000;

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/vexa-ptcp-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempFolder() { system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};


// The port a child reports in its "listening on port P" line, or 0.
int ListeningPort(child* c) {
  std::string line;
  if (!c->wait_for("listening on port ", 10000, &line)) return 0;
  return atoi(line.c_str() + line.rfind(' ') + 1);
}

// The last line a finished child printed.
std::string LastLine(child* c) {
  std::string last, line;
  while (c->next_line(&line, 2000)) last = line;
  return last;
}

// Starts a receiver; the port it listens on, or 0.
int StartReceiver(child* recv, const std::string& out, const std::string& conv,
                  const std::vector<std::string>& env) {
  if (!recv->spawn({bin("p2p_tool"), "ptcp-recv", "--bind", "0", "--conv", conv, out}, env))
    return 0;
  return ListeningPort(recv);
}

bool StartSender(child* send, int port, const std::string& conv, const std::string& in,
                 const std::vector<std::string>& env) {
  return send->spawn({bin("p2p_tool"), "ptcp-send", "--bind", "0", "--peer",
                      "127.0.0.1:" + std::to_string(port), "--conv", conv, in},
                     env);
}

struct Transfer {
  int send_exit = -1, recv_exit = -1;
  std::string send_last, recv_last;
};

// Runs a receiver, optionally the proxy with these options in front of it,
// and a sender of `in` to `out`.
// `env` goes to both ends.
Transfer RunTransfer(const std::string& in, const std::string& out,
                     const std::vector<std::string>& proxy_options,
                     const std::vector<std::string>& env = {}) {
  Transfer t;
  child recv, proxy, send;
  int port = StartReceiver(&recv, out, "77", env);
  EXPECT_NE(0, port);
  if (!proxy_options.empty()) {
    std::vector<std::string> argv = {"/usr/bin/python3", bin("udp_impair.py"), "--listen", "0",
                                     "--target", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), proxy_options.begin(), proxy_options.end());
    EXPECT_TRUE(proxy.spawn(argv, {}));
    port = ListeningPort(&proxy);
    EXPECT_NE(0, port);
  }
  EXPECT_TRUE(StartSender(&send, port, "77", in, env));
  t.send_exit = send.wait_exit(kGuardMs);
  t.recv_exit = recv.wait_exit(kGuardMs);
  t.send_last = LastLine(&send);
  t.recv_last = LastLine(&recv);
  return t;
}

void ExpectDelivered(const Transfer& t, const std::string& data, const std::string& out) {
  EXPECT_EQ(0, t.send_exit);
  EXPECT_EQ(0, t.recv_exit);
  std::string bytes = "bytes " + std::to_string(data.size()) + " seconds ";
  EXPECT_EQ(0u, t.send_last.find(bytes)) << t.send_last;
  EXPECT_EQ(0u, t.recv_last.find(bytes)) << t.recv_last;
  EXPECT_TRUE(ReadFile(out) == data) << "the file arrived changed";
  struct stat st;
  EXPECT_NE(0, stat((out + ".part").c_str(), &st)) << "the part file is renamed";
}

TEST(P2pToolTest, StraightOverLoopback) {
  TempFolder dir;
  for (size_t size : {size_t(0), size_t(1), size_t(300000)}) {
    SCOPED_TRACE(size);
    std::string data = WriteSeeded(dir.File("in"), size, 5);
    // Nothing is lost here, so the receiver need not wait long for repeats.
    Transfer t = RunTransfer(dir.File("in"), dir.File("out"), {}, {"VEXA_P2P_TOOL_LINGER_MS=200"});
    ExpectDelivered(t, data, dir.File("out"));
  }
}

TEST(P2pToolTest, FiveMegabytesThroughLossDelayReorderingAndDuplicates) {
  TempFolder dir;
  std::string data = WriteSeeded(dir.File("in"), 5000000, 11);
  Transfer t = RunTransfer(dir.File("in"), dir.File("out"),
                   {"--loss", "0.01", "--delay", "1", "--jitter", "1", "--reorder", "0.01",
                    "--duplicate", "0.005", "--seed", "7"});
  ExpectDelivered(t, data, dir.File("out"));
}

TEST(P2pToolTest, UsageErrorsExitTwo) {
  TempFolder dir;
  WriteSeeded(dir.File("in"), 10, 1);
  const std::string in = dir.File("in"), out = dir.File("out");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nonsense"},
      {"ptcp-recv"},
      {"ptcp-recv", "--bind", "0", out},
      {"ptcp-recv", "--conv", "1", out},
      {"ptcp-recv", "--bind", "0", "--conv", "1"},
      {"ptcp-recv", "--bind", "65536", "--conv", "1", out},
      {"ptcp-recv", "--bind", "0", "--conv", "4294967296", out},
      {"ptcp-recv", "--bind", "0", "--conv", "1", "--peer", "127.0.0.1:9", out},
      {"ptcp-recv", "--bind", "0", "--conv", "1", out, "extra"},
      {"ptcp-recv", "--bind", "x", "--conv", "1", out},
      {"ptcp-send", "--bind", "0", "--conv", "1", in},
      {"ptcp-send", "--bind", "0", "--peer", "127.0.0.1", "--conv", "1", in},
      {"ptcp-send", "--bind", "0", "--peer", "127.0.0.1:0", "--conv", "1", in},
      {"ptcp-send", "--bind", "0", "--peer", "127.0.0.1:9", "--conv", "-1", in},
      {"ptcp-send", "--bind", "0", "--peer", "127.0.0.1:9", "--conv", "1", in + ".missing"},
      {"ptcp-send", "--bind", "0", "--peer", "127.0.0.1:9", "--conv", "1", "--bogus", in},
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> argv = {bin("p2p_tool")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    for (const std::string& a : args) text += a + " ";
    SCOPED_TRACE(text);
    child c;
    ASSERT_TRUE(c.spawn(argv, {}));
    EXPECT_EQ(2, c.wait_exit(kGuardMs));
  }
}

// Nothing moves: the receiver alone, a sender to a port nobody listens
// on any more, and two ends of different conversations all give up after
// the idle time-out with exit 1, report what they moved, and leave no file.
TEST(P2pToolTest, IdleTimeOutExitsOne) {
  TempFolder dir;
  WriteSeeded(dir.File("in"), 1000, 2);
  const std::vector<std::string> idle = {"VEXA_P2P_TOOL_IDLE_TIMEOUT_MS=700"};
  struct stat st;

  child lonely;
  int port = StartReceiver(&lonely, dir.File("out"), "3", idle);
  ASSERT_NE(0, port);
  EXPECT_EQ(1, lonely.wait_exit(kGuardMs));
  EXPECT_EQ("bytes 0 seconds ", LastLine(&lonely).substr(0, 16));

  child unheard;
  ASSERT_TRUE(StartSender(&unheard, port, "3", dir.File("in"), idle));
  EXPECT_EQ(1, unheard.wait_exit(kGuardMs));
  EXPECT_EQ("bytes 0 seconds ", LastLine(&unheard).substr(0, 16));

  child recv, send;
  port = StartReceiver(&recv, dir.File("out"), "4", idle);
  ASSERT_NE(0, port);
  ASSERT_TRUE(StartSender(&send, port, "5", dir.File("in"), idle));
  EXPECT_EQ(1, send.wait_exit(kGuardMs));
  EXPECT_EQ(1, recv.wait_exit(kGuardMs));
  EXPECT_NE(0, stat(dir.File("out").c_str(), &st));
  EXPECT_NE(0, stat(dir.File("out.part").c_str(), &st));
}

}  // namespace
