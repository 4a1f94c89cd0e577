// The client against a real XMPP server: prosody on loopback, driven
// through the xmpp_login tool and through clients in this process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "talk/base/base64.h"
#include "talk/base/logging.h"
#include "tests/talk/base/net_peers.h"
#include "tests/xmpp/live_client.h"
#include "tests/xmpp/prosody_fixture.h"
#include "tests/xmpp/tool_process.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_task.h"

namespace buzz {
namespace {

using xmpp_test::ProsodyPeer;
using xmpp_test::ToolProcess;

// Every Tool call and the bad_port case run this binary from the build directory that the
// VEXA_BIN_DIR macro names.
const std::string kTool = std::string(VEXA_BIN_DIR) + "/xmpp_login";
// How long (s) a tool that must stay logged in for a test stays: far
// beyond every wait of the test, which ends it earlier.
const char kStaySeconds[] = "600";

// Every test here needs the shared prosody, and each test gets the variable set afresh.
class ProsodyLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs against a server that failed
    // to start.
    ASSERT_TRUE(prosody().ok()) << "prosody did not start";
    // Points code in this process that reads VEXA_TLS_CA_FILE at the test CA; TearDown removes the
    // variable so it does not leak into tests that run later.
    setenv("VEXA_TLS_CA_FILE", prosody().ca_file().c_str(), 1);
  }
  void TearDown() override { unsetenv("VEXA_TLS_CA_FILE"); }

  // The first call starts the server and later tests reuse it, so accounts registered by one test
  // stay for the rest of the run; the registering tests therefore put the process id into their
  // user names.
  static ProsodyPeer& prosody() { return ProsodyPeer::Shared(); }

  // xmpp_login against the shared prosody; the public talk server is the
  // test host, so no identity element goes to prosody.
  static std::unique_ptr<ToolProcess> Tool(
      std::vector<std::string> args, const std::string& password,
      std::map<std::string, std::string> env = {}) {
    // Host and port always point at the shared server's STARTTLS port; the caller's arguments are
    // appended after them.
    std::vector<std::string> argv = {kTool, "--host", "127.0.0.1", "--port",
                                     std::to_string(prosody().c2s_port())};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace never overwrites a key that is already there, so an entry the caller put in env,
    // such as another CA file, wins over these defaults. ToolProcess unsets any variable whose
    // value is empty, so an empty password leaves VEXA_XMPP_PASSWORD unset.
    env.emplace("VEXA_XMPP_PASSWORD", password);
    env.emplace("VEXA_XMPP_PUBLIC_TALK_SERVER", "127.0.0.1");
    env.emplace("VEXA_TLS_CA_FILE", prosody().ca_file());
    return std::unique_ptr<ToolProcess>(new ToolProcess(argv, env));
  }
};

// Each case runs the tool to its end, then checks the exit code and every output line in order: 0
// and a bound JID on success, 1 with a closing error line on each failure.
TEST_F(ProsodyLoginTest, ToolLogins) {
  const std::string domain = prosody().domain();
  struct Case {
    std::string name;
    std::string domain;
    std::string user;
    std::string password;
    std::string ca;  // empty: the test CA
    int exit;
    std::vector<std::string> lines;  // "error 10 *": any sub-code but 0
  } cases[] = {
      {"bound",
       domain,
       "alice",
       "alice-secret",
       "",
       0,
       {"state OPENING", "state OPEN", "bound alice@" + domain + "/tool",
        "state CLOSED"}},
      {"wrong password",
       domain,
       "alice",
       "wrong",
       "",
       1,
       {"state OPENING", "state CLOSED", "error 4 0"}},
      {"unknown user",
       domain,
       "nobody",
       "x",
       "",
       1,
       {"state OPENING", "state CLOSED", "error 4 0"}},
      {"certificate for another name",
       prosody().wrong_name_host(),
       "alice",
       "alice-secret",
       "",
       1,
       {"state OPENING", "state CLOSED", "error 10 *"}},
      {"certificate from an untrusted CA",
       prosody().untrusted_host(),
       "alice",
       "alice-secret",
       "",
       1,
       {"state OPENING", "state CLOSED", "error 10 *"}},
      {"the server's CA not trusted",
       domain,
       "alice",
       "alice-secret",
       prosody().untrusted_ca_file(),
       1,
       {"state OPENING", "state CLOSED", "error 10 *"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    // Only a case with its own CA file sets the variable here; otherwise the emplace in Tool
    // supplies the test CA.
    if (!c.ca.empty()) env["VEXA_TLS_CA_FILE"] = c.ca;
    std::unique_ptr<ToolProcess> tool =
        Tool({"--domain", c.domain, "--user", c.user, "--resource", "tool"},
             c.password, env);
    EXPECT_EQ(c.exit, tool->Wait()) << tool->errors();
    std::vector<std::string> lines = tool->lines();
    // An ASSERT inside the loop returns from the whole test, so a line count that is off stops the
    // remaining cases as well.
    ASSERT_EQ(c.lines.size(), lines.size()) << tool->output();
    for (size_t i = 0; i < lines.size(); ++i) {
      // The wildcard accepts a line that starts with "error 10 " but is not "error 10 0": for
      // example "error 10 7" passes, while "error 10 0" and "error 4 0" both fail.
      if (c.lines[i] == "error 10 *") {
        EXPECT_EQ(0u, lines[i].find("error 10 ")) << lines[i];
        EXPECT_NE("error 10 0", lines[i]);
      } else {
        EXPECT_EQ(c.lines[i], lines[i]);
      }
    }
    // The password shows nowhere in the tool's output.
    EXPECT_EQ(std::string::npos, tool->output().find(c.password));
    EXPECT_EQ(std::string::npos, tool->errors().find(c.password));
  }
}

// Each argument set is malformed in one way: no password, no user, --stay without a value, a
// --stay value that is not a number, an unknown flag, or a domain with a space. The tool must exit
// with 2, print "usage" to stderr and print nothing to stdout, so not even a state line.
TEST_F(ProsodyLoginTest, ToolUsage) {
  struct Case {
    std::vector<std::string> args;
    bool password;
  } cases[] = {
      {{"--domain", "vexa.test", "--user", "alice"}, false},
      {{"--domain", "vexa.test"}, true},
      {{"--domain", "vexa.test", "--user", "alice", "--stay"}, true},
      {{"--domain", "vexa.test", "--user", "alice", "--stay", "x"}, true},
      {{"--domain", "vexa.test", "--user", "alice", "--bogus", "1"}, true},
      {{"--domain", "bad domain", "--user", "alice"}, true},
  };
  for (const Case& c : cases) {
    // An empty password here leaves VEXA_XMPP_PASSWORD unset.
    std::unique_ptr<ToolProcess> tool = Tool(c.args, c.password ? "x" : "");
    EXPECT_EQ(2, tool->Wait());
    EXPECT_TRUE(tool->output().empty());
    EXPECT_NE(std::string::npos, tool->errors().find("usage"));
  }
  // 70000 is above 65535, the largest TCP port. This case is built directly with ToolProcess
  // because Tool always adds the shared server's port.
  ToolProcess bad_port({kTool, "--host", "127.0.0.1", "--port", "70000",
                        "--domain", "vexa.test", "--user", "alice"},
                       {{"VEXA_XMPP_PASSWORD", "x"}});
  EXPECT_EQ(2, bad_port.Wait());
}

TEST_F(ProsodyLoginTest, RegistrationCreatesAnAccount) {
  // The name must not match the fixed accounts or the user that PasswordsAppearInNoLog registers
  // on the same shared server.
  const std::string user = "reg" + std::to_string(getpid());
  const std::string domain = prosody().domain();
  std::unique_ptr<ToolProcess> reg =
      Tool({"--domain", domain, "--user", user, "--register"}, "new-secret");
  EXPECT_EQ(0, reg->Wait());
  // Registration reaches no "state OPEN" or bound line; the stream closes once the account exists.
  EXPECT_EQ((std::vector<std::string>{"state OPENING", "state CLOSED",
                                      "registered " + user + "@" + domain}),
            reg->lines());
  std::unique_ptr<ToolProcess> login = Tool(
      {"--domain", domain, "--user", user, "--resource", "r"}, "new-secret");
  EXPECT_EQ(0, login->Wait());
  // The login has already exited, but WaitForLine first scans the output it has collected, so the
  // bound line is still found.
  EXPECT_TRUE(login->WaitForLine("bound " + user + "@" + domain + "/r"));
  std::unique_ptr<ToolProcess> again =
      Tool({"--domain", domain, "--user", user, "--register"}, "other");
  // Registering a name that already exists fails with exit 1 and the error line checked below.
  EXPECT_EQ(1, again->Wait());
  EXPECT_EQ("error 1001 0", again->lines().back());
}

TEST_F(ProsodyLoginTest, SecondLoginWithTheSameResourceEndsTheFirst) {
  const std::string domain = prosody().domain();
  std::vector<std::string> args = {"--domain", domain,       "--user",
                                   "bob",      "--resource", "twice"};
  std::vector<std::string> staying = args;
  // --stay keeps the first login bound far beyond any wait in this test, so only the server can
  // end it.
  staying.insert(staying.end(), {"--stay", kStaySeconds});
  std::unique_ptr<ToolProcess> first = Tool(staying, "bob-secret");
  // The first login must be bound before the second starts; otherwise the two could bind in either
  // order and their expected outcomes would swap.
  ASSERT_TRUE(first->WaitForLine("bound bob@" + domain + "/twice"))
      << first->output() << first->errors();
  std::unique_ptr<ToolProcess> second = Tool(args, "bob-secret");
  EXPECT_EQ(0, second->Wait());
  // The server's conflict stream error ends the first stream.
  EXPECT_EQ(1, first->Wait());
  std::vector<std::string> lines = first->lines();
  ASSERT_GE(lines.size(), 2u);
  // The state change comes just before the error line, so the last two lines are checked in that
  // order.
  EXPECT_EQ("state CLOSED", lines[lines.size() - 2]);
  EXPECT_EQ("error 2 0", lines.back());
}

// Sends one iq request and keeps the answer.
class IqProbe : public XmppTask {
 public:
  IqProbe(talk_base::Task* parent, const Jid& to)
      : XmppTask(parent, XmppEngine::HL_SINGLE), to_(to) {}
  // Only the response iq from to_ that carries this task's id matches; it is copied into answer,
  // which the test polls, and any other stanza is declined with false.
  bool HandleStanza(const XmlElement* stanza) override {
    if (!MatchResponseIq(stanza, to_, id_)) return false;
    answer.reset(new XmlElement(*stanza));
    return true;
  }
  std::unique_ptr<XmlElement> answer;

 protected:
  // Takes a fresh id from the client, sends an iq get to to_, and blocks until HandleStanza sees
  // the reply.
  int ProcessStart() override {
    id_ = GetClient()->NextId();
    std::unique_ptr<XmlElement> iq(MakeIq(STR_GET, to_, id_));
    // The payload is in a namespace that the peer tool does not handle, so the peer has to answer
    // with an error.
    iq->AddElement(new XmlElement(QName(true, "urn:vexa:test", "probe"), true));
    SendStanza(iq.get());
    return STATE_BLOCKED;
  }

 private:
  Jid to_;
  std::string id_;
};

// alice's tool stays bound as the peer, and bob, a client in this process, sends it an unknown iq.
// The reply must be an error iq that carries code 501 of type cancel, the feature-not-implemented
// condition and a copy of the request's payload.
TEST_F(ProsodyLoginTest, UnhandledIqComesBackAsFeatureNotImplemented) {
  const std::string domain = prosody().domain();
  std::unique_ptr<ToolProcess> peer =
      Tool({"--domain", domain, "--user", "alice", "--resource", "peer",
            "--stay", kStaySeconds},
           "alice-secret");
  ASSERT_TRUE(peer->WaitForLine("bound alice@" + domain + "/peer"));

  xmpp_test::LiveClients live;
  XmppClient* bob =
      live.Start(domain, prosody().c2s_port(), "bob", "bob-secret", "asker");
  ASSERT_TRUE(
      live.RunUntil([&] { return bob->GetState() == XmppEngine::STATE_OPEN; }));
  auto* probe = new IqProbe(bob, Jid("alice@" + domain + "/peer"));
  probe->Start();
  ASSERT_TRUE(live.RunUntil([&] { return probe->answer != nullptr; }));
  const XmlElement* answer = probe->answer.get();
  EXPECT_EQ(STR_ERROR, answer->Attr(QN_TYPE));
  const XmlElement* error = answer->FirstNamed(QN_ERROR);
  ASSERT_TRUE(error) << answer->ToString();
  EXPECT_EQ("501", error->Attr(QN_CODE));
  EXPECT_EQ("cancel", error->Attr(QN_TYPE));
  EXPECT_TRUE(error->FirstNamed(QN_STANZA_FEATURE_NOT_IMPLEMENTED));
  // The request's payload comes back with it.
  EXPECT_TRUE(answer->FirstWithNamespace("urn:vexa:test"));
  // The peer tool prints a "stanza iq <sender>" line for the iq it received, which shows that the
  // request really reached it.
  EXPECT_TRUE(peer->WaitForLine("stanza iq bob@" + domain + "/asker"));
  bob->Disconnect();
}

TEST_F(ProsodyLoginTest, DirectTlsPortWithPlainAllowed) {
  // The fall-back of a network that blocks the XMPP port: TLS from the
  // first byte, so PLAIN may go without STARTTLS.
  const std::string domain = prosody().domain();
  xmpp_test::LiveClients live;
  XmppClient* alice = live.Start(domain, prosody().direct_tls_port(), "alice",
                                 "alice-secret", "direct", false, true);
  // Waiting for CLOSED as well ends the wait as soon as a login fails instead of running into the
  // timeout; the check below then prints the error.
  ASSERT_TRUE(live.RunUntil([&] {
    return alice->GetState() == XmppEngine::STATE_OPEN ||
           alice->GetState() == XmppEngine::STATE_CLOSED;
  }));
  EXPECT_EQ(XmppEngine::STATE_OPEN, alice->GetState())
      << alice->GetError(nullptr);
  // The bound JID carries the resource that was asked for.
  EXPECT_EQ("alice@" + domain + "/direct", alice->jid().ToString());
  alice->Disconnect();
}

// Writes the raw stream to the stack's log, as a developer would to watch
// a login.
class TrafficLog : public sigslot::has_slots {
 public:
  // Both raw-stream signals are logged at LS_SENSITIVE, the level that the capture in
  // PasswordsAppearInNoLog records.
  explicit TrafficLog(XmppClient* client) {
    client->SignalLogInput.connect(this, &TrafficLog::OnInput);
    client->SignalLogOutput.connect(this, &TrafficLog::OnOutput);
  }

 private:
  // Each direction keeps its own LogMultilineState, so logging input and logging output never
  // share state between calls.
  void OnInput(const char* bytes, int len) {
    talk_base::LogMultiline(talk_base::LS_SENSITIVE, "xmpp", true, bytes, len,
                            false, &input_);
  }
  void OnOutput(const char* bytes, int len) {
    talk_base::LogMultiline(talk_base::LS_SENSITIVE, "xmpp", false, bytes, len,
                            false, &output_);
  }
  talk_base::LogMultilineState input_;
  talk_base::LogMultilineState output_;
};

// carol logs in while a second client registers a new account, and both raw streams are logged.
// The log must contain the stream but omit the secret-carrying lines, and no password may appear
// in it, either plain or in Base64.
TEST_F(ProsodyLoginTest, PasswordsAppearInNoLog) {
  const std::string domain = prosody().domain();
  const std::string user = "log" + std::to_string(getpid());
  const std::string new_password = "Registered-Secret-42";
  std::string log;
  {
    // The block ends the clients and the capture before the log is searched.
    net_test::LogCapture capture(talk_base::LS_SENSITIVE);
    xmpp_test::LiveClients live;
    XmppClient* carol = live.Start(domain, prosody().c2s_port(), "carol",
                                   "carol-secret", "logged");
    TrafficLog carol_log(carol);
    XmppClient* reg =
        live.Start(domain, prosody().c2s_port(), user, new_password, "", true);
    TrafficLog reg_log(reg);
    EXPECT_TRUE(live.RunUntil([&] {
      return carol->GetState() == XmppEngine::STATE_OPEN &&
             reg->GetState() == XmppEngine::STATE_CLOSED;
    }));
    // ERROR_NONE on the closed registering client means the registration succeeded rather than
    // failed.
    EXPECT_EQ(XmppEngine::ERROR_NONE, reg->GetError(nullptr));
    carol->Disconnect();
    log = capture.Finish();
  }
  // The stream was logged, with the lines that carry secrets (the SASL
  // credential, the registration form) left out.
  EXPECT_NE(std::string::npos, log.find("<bind xmlns")) << log;
  EXPECT_NE(std::string::npos, log.find("jabber:iq:register"));
  size_t omitted = 0;
  // ++at moves the search past each match, so every marker is counted exactly once.
  for (size_t at = 0; (at = log.find("xmpp >> ## omitted for privacy ##",
                                     at)) != std::string::npos;
       ++at)
    ++omitted;
  EXPECT_EQ(2u, omitted) << log;
  // The PLAIN credential is NUL, "carol", NUL, "carol-secret": 1 + 5 + 1 + 12 = 19 bytes, which is
  // why the length is given explicitly to keep the embedded NULs.
  const std::string secrets[] = {
      "carol-secret",
      talk_base::Base64::Encode("carol-secret"),
      talk_base::Base64::Encode(std::string("\0carol\0carol-secret", 19)),
      new_password,
      talk_base::Base64::Encode(new_password),
  };
  for (const std::string& secret : secrets)
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

}  // namespace
}  // namespace buzz
