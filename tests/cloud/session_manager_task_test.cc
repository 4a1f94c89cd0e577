// The session stanza tasks under a client logged in over an in-memory
// socket, with a real session manager: what goes out, which answers are
// taken, and what the manager makes of an answer, an error and silence.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/session_manager_task.h"
#include "cloud/session_send_task.h"
#include "cloud/upnp_address_info.h"
#include "cloud/upnp_callback.h"
#include "session/media_session_client.h"
#include "tests/session/lone_session.h"
#include "tests/xmpp/client_harness.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {
namespace {

const char kPeer[] = "alice@vexa.test/zelserver";

// A session manager with one session of its own, and its stanza task under
// a logged-in client.
struct TaskBench {
  TaskBench() : lone_(NS_GOOGLE_SESSION_DC) {
    h_.LogIn();
    task_ = new SessionManagerTask(h_.client, lone_.manager());
    task_->EnableOutgoingMessages();
    task_->Start();
    h_.runner.RunTasks();
  }

  // The session's initiate goes out; its id.
  std::string Initiate() {
    EXPECT_TRUE(lone_.session()->Initiate(
        kPeer, nullptr, MediaSessionClient::CreateOffer(NS_GOOGLE_SESSION_DC, false, "")));
    h_.runner.RunTasks();
    return Attr(h_.socket->written, "id");
  }
  void Deliver(const std::string& xml) {
    h_.socket->Deliver(xml);
    h_.runner.RunTasks();
  }
  void Advance(int ms) {
    h_.runner.now += ms;
    h_.runner.PollTasks();
    h_.runner.RunTasks();
    // The session's messages, and the stanzas they send.
    for (int i = 0; i < 1000 && talk_base::Thread::Current()->ProcessMessages(0); ++i)
      h_.runner.RunTasks();
  }
  bool SentTerminate() const {
    return h_.socket->written.find("type=\"terminate\"") != std::string::npos;
  }
  static std::string Attr(const std::string& xml, const std::string& name) {
    size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
  }

  session_test::LoneSession lone_;
  buzz::ClientHarness h_;
  SessionManagerTask* task_;
};

TEST(SessionManagerTaskTest, AnswersReachTheManagerFromTheAddresseeOnly) {
  struct Case {
    const char* name;
    std::string reply;  // "%ID%" is the initiate's id
    bool terminate_at_once;
    bool terminate_after_time_out;
  } cases[] = {
      {"result from the peer", std::string("<iq type='result' from='") + kPeer + "' id='%ID%'/>",
       false, false},
      {"result from another", "<iq type='result' from='mallory@vexa.test/x' id='%ID%'/>", false,
       true},
      {"result for another id", std::string("<iq type='result' from='") + kPeer + "' id='x1'/>",
       false, true},
      {"error from the peer",
       std::string("<iq type='error' from='") + kPeer +
           "' id='%ID%'><error type='cancel'><item-not-found "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
       true, true},
      {"no answer", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskBench fresh;
    std::string id = fresh.Initiate();
    ASSERT_FALSE(id.empty()) << fresh.h_.socket->written;
    EXPECT_EQ(kPeer, TaskBench::Attr(fresh.h_.socket->written, "to"));
    std::string reply = c.reply;
    size_t at = reply.find("%ID%");
    if (at != std::string::npos) reply.replace(at, 4, id);
    if (!reply.empty()) fresh.Deliver(reply);
    fresh.Advance(0);
    EXPECT_EQ(c.terminate_at_once, fresh.SentTerminate());
    // One second short of the send time-out, then past it.
    fresh.Advance(14000);
    EXPECT_EQ(c.terminate_at_once, fresh.SentTerminate());
    fresh.Advance(2000);
    EXPECT_EQ(c.terminate_after_time_out, fresh.SentTerminate());
  }
}

// Both ends number their ids from 0 at each login, so a stanza of the
// address exchange can carry the id of a set that still waits for its
// reply. It reaches the address-list task all the same, on the asking side
// (an answer) and on the answering side (a request), and the reply that
// follows still ends the set's wait.
TEST(SessionManagerTaskTest, AnAddressStanzaWithTheIdOfAWaitingSetIsNoReplyToIt) {
  struct Case {
    const char* name;
    bool answering;        // the server mode's answering task, else an info query
    const char* children;  // of the address stanza from the peer
  } cases[] = {
      {"an info answer to the viewer",
       false, "<address host='10.1.2.3' ptype='0' port='6783A6784A6785A'/><address flag='3'/>"},
      {"a list request to the server", true, "<address/>"},
      {"an info request to the server", true, "<address/><address querytype='1' flag='0x3'/>"},
  };
  int answered = 0;
  buzz::UpnpCallback::SetAddressSource(
      [&answered](const buzz::Jid&, int, uint32_t, std::vector<buzz::UpnpAddressInfo>*) {
        ++answered;
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answered = 0;
    TaskBench bench;
    const std::string id = bench.Initiate();
    ASSERT_FALSE(id.empty());
    auto event = std::make_shared<ZEL_Event>();
    buzz::UpnpCallback upnp(bench.h_.client);
    if (c.answering) {
      upnp.StartInTask(bench.h_.client, buzz::UPNP_QUERY_LIST);
    } else {
      upnp.SetJid(buzz::Jid(kPeer));
      upnp.SetWaitEvent(event);
      upnp.StartInTask(bench.h_.client, kPeer, buzz::UPNP_QUERY_INFO);
      upnp.SendRequest(bench.h_.client, buzz::UPNP_QUERY_INFO, 3);
    }
    bench.h_.runner.RunTasks();
    bench.h_.socket->written.clear();

    bench.Deliver(std::string("<iq type='result' from='") + kPeer + "' id='" + id + "'>" +
                  c.children + "</iq>");
    if (c.answering) {
      // The requester has its answer.
      EXPECT_EQ(1, answered);
      EXPECT_NE(std::string::npos,
                bench.h_.socket->written.find(std::string("to=\"") + kPeer + "\"><address"))
          << bench.h_.socket->written;
    } else {
      std::vector<buzz::UpnpAddressInfo> list;
      uint32_t flag = 0;
      EXPECT_TRUE(upnp.TakeAnswer(kPeer, &list, &flag));
      EXPECT_EQ(3u, flag);
      EXPECT_EQ(1u, list.size());
    }

    // The set still waits: its reply comes just before the send time-out
    // and ends the wait, so nothing fails.
    bench.Advance(14000);
    bench.Deliver(std::string("<iq type='result' from='") + kPeer + "' id='" + id + "'/>");
    bench.Advance(2000);
    EXPECT_FALSE(bench.SentTerminate());
    if (!c.answering) upnp.StopQuery(kPeer);
  }
  buzz::UpnpCallback::SetAddressSource(nullptr);
}

TEST(SessionManagerTaskTest, TakesSessionStanzasOnlyAndSendsAnswersAsTheyAre) {
  TaskBench bench;
  SessionManagerTask* task_ = bench.task_;
  buzz::ClientHarness& h_ = bench.h_;
  auto Attr = &TaskBench::Attr;
  std::unique_ptr<buzz::XmlElement> session(buzz::XmlElement::FromString(
      "<iq xmlns='jabber:client' type='set' from='mallory@vexa.test/x' id='s1'>"
      "<session xmlns='http://www.google.com/session' type='initiate' id='77' "
      "initiator='mallory@vexa.test/x'/></iq>"));
  std::unique_ptr<buzz::XmlElement> other(buzz::XmlElement::FromString(
      "<iq xmlns='jabber:client' type='set' from='mallory@vexa.test/x' id='s2'>"
      "<query xmlns='jabber:iq:version'/></iq>"));
  EXPECT_TRUE(task_->HandleStanza(session.get()));
  EXPECT_FALSE(task_->HandleStanza(other.get()));
  // The manager refuses the stranger's initiate in the viewer mode: an
  // error answer goes out under the stanza's id.
  h_.runner.RunTasks();
  EXPECT_EQ("error", Attr(h_.socket->written, "type"));
  EXPECT_EQ("s1", Attr(h_.socket->written, "id"));

  // An answer of the manager's own keeps its id and waits for nothing.
  h_.socket->written.clear();
  std::unique_ptr<buzz::XmlElement> ack(buzz::XmlElement::FromString(
      std::string("<iq xmlns='jabber:client' type='result' to='") + kPeer + "' id='a9'/>"));
  task_->OnOutgoingMessage(ack.get());
  h_.runner.RunTasks();
  EXPECT_EQ("a9", Attr(h_.socket->written, "id"));
}

TEST(SessionSendTaskTest, AStanzaWithoutIdTakesTheTasksOwn) {
  session_test::LoneSession lone;
  buzz::ClientHarness h;
  h.LogIn();
  SessionSendTask* task = new SessionSendTask(h.client, lone.manager());
  std::unique_ptr<buzz::XmlElement> stanza(buzz::XmlElement::FromString(
      std::string("<iq xmlns='jabber:client' type='set' to='") + kPeer +
      "'><session xmlns='http://www.google.com/session' type='terminate' id='1' "
      "initiator='me@example.com/viewer'/></iq>"));
  task->Send(stanza.get());
  EXPECT_EQ(task->task_id(), task->id());
  EXPECT_FALSE(stanza->HasAttr(buzz::QN_ID));  // the caller's stays as it was
  task->Start();
  h.runner.RunTasks();
  EXPECT_NE(std::string::npos, h.socket->written.find("id=\"" + task->task_id() + "\""));
}

}  // namespace
}  // namespace cricket
