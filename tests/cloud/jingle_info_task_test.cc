// The jingle information: the query, its answer and the server's pushes, read
// by a task under a client logged in over an in-memory socket. Every host in
// the answers is an address, so nothing is resolved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/jingle_info_task.h"
#include "tests/xmpp/client_harness.h"

namespace buzz {
namespace {

// The fixture logs in, starts a JingleInfoTask that asks at once, and keeps one Report for each
// SignalJingleInfo; SignalOFInfo then fills in the latest Report.
class JingleInfoTaskTest : public ::testing::Test, public sigslot::has_slots {
 public:
  // public_ip and tcp_stun stay empty unless a SignalOFInfo follows the SignalJingleInfo that made
  // this Report.
  struct Report {
    std::string token;
    std::vector<std::string> relays;
    std::vector<std::string> stun;
    std::string public_ip;
    std::vector<std::string> tcp_stun;
  };

  void OnJingleInfo(const std::string& token, const std::vector<std::string>& relays,
                    const std::vector<talk_base::SocketAddress>& stun) {
    Report report;
    report.token = token;
    report.relays = relays;
    for (const talk_base::SocketAddress& a : stun) report.stun.push_back(a.ToString());
    reports.push_back(report);
  }
  void OnOFInfo(const std::string& ip, const std::vector<talk_base::SocketAddress>& tcp_stun) {
    // A failed ASSERT in a void method only returns from this handler, but it still fails the
    // test.
    ASSERT_FALSE(reports.empty()) << "the public address follows the relay information";
    reports.back().public_ip = ip;
    for (const talk_base::SocketAddress& a : tcp_stun)
      reports.back().tcp_stun.push_back(a.ToString());
  }

 protected:
  void SetUp() override {
    h.LogIn();
    task = new JingleInfoTask(h.client);
    task->SignalJingleInfo.connect(this, &JingleInfoTaskTest::OnJingleInfo);
    task->SignalOFInfo.connect(this, &JingleInfoTaskTest::OnOFInfo);
    // The refresh is asked for before Start, and RunTasks then writes the query before any test
    // body reads the socket.
    task->RefreshJingleInfoNow();
    task->Start();
    h.runner.RunTasks();
  }

  // The id of the query the client wrote.
  std::string QueryId() {
    const std::string& out = h.socket->written;
    // After SetUp the socket holds only the query, so the first id=" is its id; for id="q7", the
    // substring starts at q and is 2 long.
    size_t at = out.find("id=\"");
    if (at == std::string::npos) return "";
    return out.substr(at + 4, out.find('"', at + 4) - at - 4);
  }

  void Deliver(const std::string& xml) {
    h.socket->Deliver(xml);
    h.runner.RunTasks();
  }

  ClientHarness h;
  JingleInfoTask* task = nullptr;
  std::vector<Report> reports;
};

TEST_F(JingleInfoTaskTest, AsksOnceAndReadsTheAnswer) {
  std::string id = QueryId();
  EXPECT_EQ("<iq type=\"get\" id=\"" + id + "\"><query xmlns=\"google:jingleinfo\"/></iq>",
            h.socket->written);
  // An error answer is not taken; the result is.
  Deliver("<iq type='error' id='" + id + "'/>");
  // The error answer produced no report.
  EXPECT_TRUE(reports.empty());
  Deliver("<iq type='result' id='" + id + "'><query xmlns='google:jingleinfo'>"
          "<stun><server host='10.1.1.1' udp='3478'/><server host='10.1.1.2'/>"
          "<server host='10.1.1.3' udp='19302'/></stun>"
          "<publicip ip='203.0.113.7'/>"
          "<tcpstun><server host='10.2.2.2' tcp='443'/><server host='10.2.2.3' udp='1'/></tcpstun>"
          "</query></iq>");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("", reports[0].token);
  EXPECT_TRUE(reports[0].relays.empty());
  EXPECT_EQ((std::vector<std::string>{"10.1.1.1:3478", "10.1.1.3:19302"}), reports[0].stun);
  EXPECT_EQ("203.0.113.7", reports[0].public_ip);
  EXPECT_EQ(std::vector<std::string>{"10.2.2.2:443"}, reports[0].tcp_stun);
  // The query is answered once: a second result with its id is not read.
  Deliver("<iq type='result' id='" + id + "'><query xmlns='google:jingleinfo'/></iq>");
  // The answer's id is no longer awaited, so a repeated result adds no report.
  EXPECT_EQ(1u, reports.size());
}

TEST_F(JingleInfoTaskTest, TakesPushesOfTheOwnAccountOnly) {
  // A push is taken with no from, from the server's domain, or from the account's bare or full
  // JID; another user or another domain is refused.
  struct Case {
    const char* from;  // null: no attribute
    bool taken;
  } cases[] = {
      {nullptr, true},
      {"vexa.test", true},
      {"alice@vexa.test", true},
      {"alice@vexa.test/other", true},
      {"eve@vexa.test", false},
      {"other.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from != nullptr ? c.from : "(none)");
    // Cleared for each case, so the count checked below belongs to this push alone.
    reports.clear();
    std::string from = c.from != nullptr ? std::string(" from='") + c.from + "'" : "";
    Deliver("<iq type='set' id='p1'" + from + "><query xmlns='google:jingleinfo'>"
            "<relay><token>secret-token</token></relay></query></iq>");
    ASSERT_EQ(c.taken ? 1u : 0u, reports.size());
    if (c.taken) {
      EXPECT_EQ("secret-token", reports[0].token);
      // A push that carries only a token reports no relays, no STUN servers and no public address.
      EXPECT_TRUE(reports[0].relays.empty());
      EXPECT_TRUE(reports[0].stun.empty());
      EXPECT_EQ("", reports[0].public_ip);
    }
  }
  // Relay hosts in order, those without a host skipped.
  reports.clear();
  // The server element without a host is skipped, and the two named relays keep their order.
  Deliver("<iq type='set' id='p2'><query xmlns='google:jingleinfo'><relay><token>t</token>"
          "<server host='relay1.test'/><server/><server host='relay2.test'/></relay>"
          "</query></iq>");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ((std::vector<std::string>{"relay1.test", "relay2.test"}), reports[0].relays);
}

}  // namespace
}  // namespace buzz
