/*
 * Exercises `XmppTask` through a small subclass on a logged-in test client. `MessageTask` claims
 * message stanzas in `HandleStanza`, queues them, and drains the queue into `bodies` each time the
 * runner steps it. The tests check that an aborted task detaches from its client and stops sending
 * and receiving, that queued stanzas come out in arrival order, and that closing the client ends
 * its tasks. They also check the IQ builders, the rules for matching responses and requests
 * against the bound address, and the sliding-window rate limits of `RateLimitManager` and
 * `XmppTask::CheckRateLimit`.
 */
#include "xmpp/xmpp_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/xmpp/client_harness.h"
#include "xmpp/constants.h"
#include "xmpp/rate_limit_manager.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// Takes messages and records their bodies when stepped.
class MessageTask : public XmppTask {
 public:
  // `deleted` is optional. When given, the destructor sets it so a test can see that the task was
  // destroyed.
  MessageTask(talk_base::Task* parent, bool* deleted = nullptr)
      : XmppTask(parent, XmppEngine::HL_TYPE), deleted_(deleted) {}
  ~MessageTask() override {
    if (deleted_) *deleted_ = true;
  }
  // Returning true claims the stanza. Anything else is left to other handlers; in the first test,
  // an unclaimed presence is dropped and an unclaimed iq set gets an error reply.
  bool HandleStanza(const XmlElement* stanza) override {
    if (stanza->Name() != QN_MESSAGE) return false;
    QueueStanza(stanza);
    return true;
  }
  std::vector<std::string> bodies;

 protected:
  // Takes every queued stanza in one run and then blocks. The task waits for more stanzas instead
  // of finishing, and so stays attached to its client.
  int ProcessStart() override {
    while (const XmlElement* m = NextStanza())
      bodies.push_back(m->TextNamed(QN_BODY));
    return STATE_BLOCKED;
  }

 private:
  bool* deleted_;
};

TEST(XmppTaskTest, QueuesWhatItTakesAndDetachesOnStop) {
  ClientHarness h;
  h.LogIn();
  auto* task = new MessageTask(h.client);
  EXPECT_EQ(h.client, task->GetClient());
  EXPECT_FALSE(task->task_id().empty());
  task->Start();
  // Two messages are claimed and the presence is not. `bodies` fills only after the runner steps
  // the task.
  h.socket->Deliver(
      "<message><body>one</body></message>"
      "<message><body>two</body></message><presence/>");
  h.runner.RunTasks();
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), task->bodies);
  // What the task did not take reached nobody and was dropped; an iq the
  // task ignores is still answered.
  h.socket->Deliver("<iq type='set' id='q'><x xmlns='urn:x'/></iq>");
  // The ignored iq set is answered with an error carrying its id "q".
  EXPECT_NE(std::string::npos,
            h.socket->written.find("type=\"error\" id=\"q\""));

  XmlElement m(QN_MESSAGE);
  EXPECT_EQ(XMPP_RETURN_OK, task->SendStanza(&m));
  task->Abort();  // stops the task: it detaches
  EXPECT_EQ(nullptr, task->GetClient());
  EXPECT_EQ(XMPP_RETURN_BADSTATE, task->SendStanza(&m));
  EXPECT_EQ(XMPP_RETURN_BADSTATE,
            task->SendStanzaError(&m, XSE_BAD_REQUEST, ""));
  // After the abort, a new message neither reaches the task nor causes any output.
  h.socket->written.clear();
  h.socket->Deliver("<message><body>three</body></message>");
  EXPECT_EQ("", h.socket->written);
  EXPECT_EQ(2u, task->bodies.size());
}

TEST(XmppTaskTest, NextStanzaKeepsArrivalOrderAndFreesAsItGoes) {
  ClientHarness h;
  h.LogIn();
  auto* task = new MessageTask(h.client);
  task->Start();
  std::unique_ptr<XmlElement> a = ClientStanza("<message id='a'/>");
  std::unique_ptr<XmlElement> b = ClientStanza("<message id='b'/>");
  task->QueueStanza(a.get());
  task->QueueStanza(b.get());
  // `NextStanza` returns stanzas first in, first out, and returns nullptr once the queue is empty.
  EXPECT_EQ("a", task->NextStanza()->Attr(QN_ID));
  EXPECT_EQ("b", task->NextStanza()->Attr(QN_ID));
  EXPECT_EQ(nullptr, task->NextStanza());
  task->QueueStanza(a.get());  // freed by the task's own end
  task->Abort();
}

TEST(XmppTaskTest, ClosedClientFailsItsTasks) {
  ClientHarness h;
  h.LogIn();
  bool deleted = false;
  auto* task = new MessageTask(h.client, &deleted);
  task->Start();
  h.runner.RunTasks();
  // Closing the socket closes the client. The next run of the runner then destroys its task, which
  // the destructor reports through `deleted`.
  h.socket->CloseWithError(0);
  EXPECT_EQ(XmppEngine::STATE_CLOSED, h.states.back());
  h.runner.RunTasks();
  EXPECT_TRUE(deleted);
}

TEST(XmppTaskTest, MakeIq) {
  // An empty type, empty address and empty id add no attributes at all, and the iq has no
  // children.
  std::unique_ptr<XmlElement> bare(XmppTask::MakeIq("", JID_EMPTY, ""));
  EXPECT_EQ(QN_IQ, bare->Name());
  EXPECT_EQ(nullptr, bare->FirstAttr());
  EXPECT_EQ(nullptr, bare->FirstChild());
  std::unique_ptr<XmlElement> full(
      XmppTask::MakeIq(STR_GET, Jid("Bob@Vexa.test/R"), "7"));
  EXPECT_EQ("get", full->Attr(QN_TYPE));
  EXPECT_EQ("bob@vexa.test/R", full->Attr(QN_TO));
  EXPECT_EQ("7", full->Attr(QN_ID));
  std::unique_ptr<XmlElement> request =
      ClientStanza("<iq type='get' id='9' from='b@x/y'/>");
  // The result goes back to the request's sender and reuses its id: from='b@x/y' with id '9' gives
  // to "b@x/y" with id "9".
  std::unique_ptr<XmlElement> result(XmppTask::MakeIqResult(request.get()));
  EXPECT_EQ("result", result->Attr(QN_TYPE));
  EXPECT_EQ("b@x/y", result->Attr(QN_TO));
  EXPECT_EQ("9", result->Attr(QN_ID));
}

TEST(XmppTaskTest, MatchingRequestsAndResponses) {
  ClientHarness h;
  h.LogIn();  // bound as alice@vexa.test/res
  auto* task = new MessageTask(h.client);
  task->Start();
  const Jid bob("bob@vexa.test/x");
  struct Case {
    const char* stanza;
    const Jid& expected;
    bool response;  // MatchResponseIq with id "1"
    bool request;   // MatchRequestIqFrom(get, query) from expected
  } cases[] = {
      {"<iq type='result' id='1' from='vexa.test'/>", JID_EMPTY, true, false},
      {"<iq type='result' id='1' from='alice@vexa.test'/>", JID_EMPTY, true,
       false},
      {"<iq type='result' id='1' from='alice@vexa.test/res'/>", JID_EMPTY,
       false, false},
      {"<iq type='result' id='1'/>", JID_EMPTY, true, false},
      {"<iq type='result' id='2' from='vexa.test'/>", JID_EMPTY, false, false},
      {"<iq type='result' id='1' from='bob@vexa.test/x'/>", bob, true, false},
      {"<iq type='result' id='1'/>", bob, false, false},
      {"<message id='1' from='vexa.test'/>", JID_EMPTY, false, false},
      {"<iq type='get' id='1' from='vexa.test'><query xmlns='urn:q'/></iq>",
       JID_EMPTY, true, true},
      {"<iq type='get' id='5' from='mallory@evil.test'><query xmlns='urn:q'/>"
       "</iq>",
       JID_EMPTY, false, false},
      {"<iq type='get' id='5' from='bob@vexa.test/x'><query xmlns='urn:q'/>"
       "</iq>",
       bob, false, true},
      {"<iq type='set' id='5' from='bob@vexa.test/x'><query xmlns='urn:q'/>"
       "</iq>",
       bob, false, false},
      {"<iq type='get' id='5' from='bob@vexa.test/x'/>", bob, false, false},
  };
  const QName query(true, "urn:q", "query");
  for (const Case& c : cases) {
    std::unique_ptr<XmlElement> s = ClientStanza(c.stanza);
    EXPECT_EQ(c.response, task->MatchResponseIq(s.get(), c.expected, "1"))
        << c.stanza;
    EXPECT_EQ(c.request,
              task->MatchRequestIqFrom(s.get(), STR_GET, query, c.expected))
        << c.stanza;
  }
  std::unique_ptr<XmlElement> get =
      ClientStanza("<iq type='get'><query xmlns='urn:q'/></iq>");
  EXPECT_TRUE(XmppTask::MatchRequestIq(get.get(), STR_GET, query));
  EXPECT_FALSE(XmppTask::MatchRequestIq(get.get(), STR_SET, query));
  // Without a client the own address is unknown.
  task->Abort();
  std::unique_ptr<XmlElement> s =
      ClientStanza("<iq type='result' id='1' from='vexa.test'/>");
  EXPECT_FALSE(task->MatchResponseIq(s.get(), JID_EMPTY, "1"));
}

// Limit of 2 events per 10 s, with refused checks not recorded. Events count at 0 s and 1 s, so 5
// s and 9.9 s are refused. At 10.0 s the 0 s event leaves the window; at 10.5 s the oldest counted
// event is 1 s, less than 10 s old, so it is refused. At 11.0 s it is allowed again.
TEST(RateLimitTest, WindowOfTheOldestCountedEvent) {
  RateLimitManager limits;
  const uint32_t t0 = 5000000;
  struct Case {
    double at_seconds;
    bool allowed;
  } cases[] = {
      {0, true},    {1, true},     {5, false},   {9.9, false},
      {10.0, true}, {10.5, false}, {11.0, true},
  };
  // Asking about an unknown name allows it and does not create a ring, as the `Find` below shows.
  EXPECT_TRUE(limits.IsWithinRateLimitAt("e", t0));  // no ring yet
  EXPECT_EQ(nullptr, limits.Find("e"));
  for (const Case& c : cases) {
    // Offsets are turned into milliseconds: 9.9 s gives t0 + 9900.
    uint32_t now = t0 + static_cast<uint32_t>(c.at_seconds * 1000);
    EXPECT_EQ(c.allowed, limits.CheckAndRecordAt("e", 2, 10, false, now))
        << c.at_seconds;
  }
  // The first call fixed the ring's limit.
  limits.RecordEventAt("e", 50, 1, t0 + 12000);
  EXPECT_EQ(2, limits.Find("e")->max_count);
  // Recording always moves the window.
  EXPECT_FALSE(limits.CheckAndRecordAt("f", 1, 10, true, t0) &&
               limits.CheckAndRecordAt("f", 1, 10, true, t0 + 5000));
  EXPECT_FALSE(limits.IsWithinRateLimitAt("f", t0 + 12000));
  EXPECT_TRUE(limits.IsWithinRateLimitAt("f", t0 + 15000));
  // The limit is kept between calls under this name. One event per 60 s allows the first call and
  // refuses the second.
  EXPECT_TRUE(XmppTask::CheckRateLimit("xmpp-task-test", 1, 60));
  EXPECT_FALSE(XmppTask::CheckRateLimit("xmpp-task-test", 1, 60));
}

}  // namespace
}  // namespace buzz
