// p2p_tool stun against the scripted STUN server in each of its modes, and
// against coturn and stund from Debian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/p2p/p2p_peers.h"

namespace p2p_test {
namespace {

// Retransmissions every 5 ms and on: the time-out comes after 475 ms. Only
// for runs that are to time out; a run that is to be answered keeps the
// built-in step, whose time-out (9.5 s) no loaded machine meets first.
const char kShort[] = "VEXA_STUN_RETRANSMIT_MS=5";

TEST(P2pToolStunTest, OutcomesAgainstTheScriptedServer) {
  struct Case {
    std::vector<std::string> options;
    std::string out;  // the whole line, or its start for "mapped 127.0.0.1:"
    int rc;
    // That the server saw: at least this many for an answer (a slow answer
    // lets a retransmission out), exactly nine for a time-out.
    size_t requests;
  } cases[] = {
      {{}, "mapped 127.0.0.1:", 0, 1},
      {{"--mapped", "203.0.113.5:4242"}, "mapped 203.0.113.5:4242\n", 0, 1},
      {{"--silent", "3"}, "mapped 127.0.0.1:", 0, 4},
      {{"--optional-attr"}, "mapped 127.0.0.1:", 0, 1},
      {{"--error", "420"}, "error 420\n", 1, 1},
      {{"--error", "600"}, "error 600\n", 1, 1},
      {{"--error", "400", "--no-error-code"}, "error 0\n", 1, 1},
      {{"--no-mapped"}, "no-mapped\n", 1, 1},
      {{"--family", "2"}, "no-mapped\n", 1, 1},
      // Answers that do not count: nothing else comes, so the request
      // times out after its nine transmissions.
      {{"--silent", "-1"}, "timeout\n", 1, 9},
      {{"--wrong-id"}, "timeout\n", 1, 9},
      {{"--other-port"}, "timeout\n", 1, 9},
      {{"--required-attr"}, "timeout\n", 1, 9},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    ScriptPeer server;
    int port = StartStunServer(&server, c.options);
    ASSERT_NE(0, port) << label;
    std::string out;
    const bool timeout = c.out == "timeout\n";
    EXPECT_EQ(c.rc, RunTool("stun 127.0.0.1:" + std::to_string(port), &out,
                            timeout ? kShort : ""))
        << label;
    EXPECT_EQ(0u, out.compare(0, c.out.size(), c.out)) << label << out;
    // The tool may end before the server has logged its last request.
    std::vector<std::string> requests = server.WaitForEvents("request ", c.requests);
    if (timeout)
      EXPECT_EQ(c.requests, requests.size()) << label;
    else
      EXPECT_LE(c.requests, requests.size()) << label;
    if (c.out == "mapped 127.0.0.1:" && !requests.empty()) {
      // The mapped address is where the requests came from.
      std::string port_text = out.substr(c.out.size(), out.size() - c.out.size() - 1);
      EXPECT_NE(std::string::npos, requests[0].find("from=127.0.0.1:" + port_text))
          << requests[0];
    }
  }
}

TEST(P2pToolStunTest, UsageErrors) {
  for (const char* args : {"", "stun", "stun 127.0.0.1", "stun 127.0.0.1:0",
                           "stun 127.0.0.1:70000", "stun 127.0.0.1:x",
                           "stun :3478", "stun 127.0.0.1:3478 extra", "probe 1"}) {
    std::string out;
    EXPECT_EQ(2, RunTool(args, &out)) << args;
    EXPECT_EQ("", out) << args;
  }
}

TEST(P2pToolStunTest, Coturn) {
  ScriptPeer coturn;
  int port = StartCoturn(&coturn);
  ASSERT_NE(0, port) << "coturn did not answer";
  std::string out;
  EXPECT_EQ(0, RunTool("stun 127.0.0.1:" + std::to_string(port), &out));
  EXPECT_EQ(0u, out.find("mapped 127.0.0.1:")) << out;
}

// stund answers with XOR-MAPPED-ADDRESS (0x0020) beside MAPPED-ADDRESS; an
// unknown attribute below 0x8000 makes a message unreadable to this
// reader, so its answers never count.
TEST(P2pToolStunTest, StundAnswersAreUnreadable) {
  ScriptPeer stund;
  int port = StartStund(&stund);
  ASSERT_NE(0, port) << "stund did not answer";
  std::string out;
  EXPECT_EQ(1, RunTool("stun 127.0.0.1:" + std::to_string(port), &out, kShort));
  EXPECT_EQ("timeout\n", out);
}

}  // namespace
}  // namespace p2p_test
