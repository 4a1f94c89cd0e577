// The state machine of one session against a scripted peer: for each
// starting point and event, the state the session settles in and the
// stanzas it sends.
#include "session/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/session/product_log.h"
#include "tests/session/session_fixture.h"

namespace session_test {
namespace {

using cricket::Session;

// A description element in the rv namespace; accept and initiate rows carry it, and an accept
// without it fails with the missing-child error below.
const std::string kRvDescription =
    "<description xmlns=\"http://www.google.com/session/rv\"/>";
// An empty transport element in the p2p namespace; once in a transport-accept it is acked, twice
// it is refused as two answers.
const std::string kP2pTransport =
    "<transport xmlns=\"http://www.google.com/transport/p2p\"/>";

// Destroyed by the manager at the end of the exchange.
const int kGone = -1;

class SessionStateTest : public ScriptedPeerTest {};

// One row of the table: how the session starts, the event applied to it and what must follow once
// everything the event posted has been delivered.
struct StateCase {
  const char* name;
  bool outgoing;  // an initiated session (state 1), else a received one (2)
  std::function<void(SessionStateTest*, Session*)> event;
  // kGone means only that the session must no longer be alive; state and error are then not
  // checked.
  int state;  // after the event and everything it posted
  // Compared whole with what Sent() returns after the event, so both count and order matter; an
  // empty list means nothing was sent.
  std::vector<std::string> sent;
  // Checked only when the session survives the event.
  int error = Session::ERROR_NONE;
};

// The peer's message of that type for the session under test.
void PeerSends(SessionStateTest* t, Session* s, const std::string& type,
               const std::string& children) {
  // The session's own id text and initiator make the message address the session under test rather
  // than a new one.
  t->Receive(kPeer, type, s->id().id_text(), s->id().initiator(), children);
}

TEST_F(SessionStateTest, EventsToStatesAndReplies) {
  // The bad-request text the session sends when a message lacks the rv description child.
  const std::string missing_description =
      "error bad-request element '" + std::string(kNsSession) +
      ":session' missing required child 'http://www.google.com/session/rv:"
      "description'";
  // The reply to a known message type that the current state refuses, such as initiate in state 1
  // or accept and reject on a received session.
  const std::string not_allowed =
      "error not-allowed message not allowed in current state";
  StateCase cases[] = {
      // An initiated session (state 1).
      {"accept", true,
       [&](SessionStateTest* t, Session* s) {
         // A valid accept moves the initiated session to STATE_INPROGRESS and is acked.
         PeerSends(t, s, "accept", kRvDescription);
       },
       Session::STATE_INPROGRESS, {"ack"}},
      {"accept without description", true,
       [&](SessionStateTest* t, Session* s) { PeerSends(t, s, "accept", ""); },
       Session::STATE_SENTINITIATE, {missing_description}},
      {"reject", true,
       [](SessionStateTest* t, Session* s) { PeerSends(t, s, "reject", ""); },
       kGone, {"ack"}},
      {"terminate with reasons", true,
       [](SessionStateTest* t, Session* s) {
         // Reason children, nested or not, do not stop the terminate: it is acked and the session
         // is destroyed.
         PeerSends(t, s, "terminate", "<busy/><other><why/></other>");
       },
       kGone, {"ack"}},
      {"redirect to another resource of the peer", true,
       [](SessionStateTest* t, Session* s) {
         // The session stays in STATE_SENTINITIATE, and the new initiate to kPeer2 is sent before
         // the ack of the redirect.
         PeerSends(t, s, "redirect",
                   "<target name=\"" + std::string(kPeer2) +
                       "\"/><cookie><regarding name=\"x\"/></cookie>");
       },
       Session::STATE_SENTINITIATE,
       {"initiate to " + std::string(kPeer2), "ack"}},
      {"redirect without target", true,
       [](SessionStateTest* t, Session* s) {
         // A redirect with no target child is refused with bad-request and the state does not
         // change.
         PeerSends(t, s, "redirect", "<cookie/>");
       },
       Session::STATE_SENTINITIATE,
       {"error bad-request element '" + std::string(kNsSession) +
        ":session' missing required child '" + kNsSession + ":target'"}},
      {"redirect target without name", true,
       [](SessionStateTest* t, Session* s) {
         // A target without a name attribute is refused the same way, naming the attribute.
         PeerSends(t, s, "redirect", "<target/>");
       },
       Session::STATE_SENTINITIATE,
       {"error bad-request element '" + std::string(kNsSession) +
        ":target' missing required attribute 'name'"}},
      {"initiate for the same session", true,
       [](SessionStateTest* t, Session* s) {
         // An initiate for a session that already exists is not allowed.
         PeerSends(t, s, "initiate", kRvDescription);
       },
       Session::STATE_SENTINITIATE, {not_allowed}},
      {"unknown message type", true,
       [](SessionStateTest* t, Session* s) { PeerSends(t, s, "result", ""); },
       Session::STATE_SENTINITIATE,
       {"error bad-request unknown session message type"}},
      {"session iq of type get", true,
       [](SessionStateTest* t, Session* s) {
         // The sixth argument makes the session iq of type get; nothing is sent and the state does
         // not change.
         t->Receive(kPeer, "accept", s->id().id_text(), s->id().initiator(),
                    kRvDescription, "get");
       },
       Session::STATE_SENTINITIATE, {}},
      {"transport-accept of an unknown transport", true,
       [](SessionStateTest* t, Session* s) {
         // A transport in a namespace the session does not support is refused.
         PeerSends(t, s, "transport-accept", "<transport xmlns=\"urn:x\"/>");
       },
       Session::STATE_SENTINITIATE,
       {"error not-allowed no supported transport in answer"}},
      {"transport-accept with two answers", true,
       [](SessionStateTest* t, Session* s) {
         // Two p2p transports in one message count as two answers.
         PeerSends(t, s, "transport-accept", kP2pTransport + kP2pTransport);
       },
       Session::STATE_SENTINITIATE,
       {"error bad-request transport-accept has two answers"}},
      {"transport-accept not acceptable", true,
       [](SessionStateTest* t, Session* s) {
         // A p2p transport carrying a candidate child is not acceptable.
         PeerSends(t, s, "transport-accept",
                   "<transport xmlns=\"http://www.google.com/transport/p2p\">"
                   "<candidate/></transport>");
       },
       Session::STATE_SENTINITIATE,
       {"error bad-request transport-accept is not acceptable"}},
      {"transport-accept", true,
       [](SessionStateTest* t, Session* s) {
         PeerSends(t, s, "transport-accept", kP2pTransport);
       },
       Session::STATE_SENTINITIATE, {"ack"}},
      {"info", true,
       [](SessionStateTest* t, Session* s) {
         PeerSends(t, s, "info", "<a/><b/><c/>");
       },
       Session::STATE_SENTINITIATE, {"ack"}},
      {"Terminate", true,
       [](SessionStateTest* t, Session* s) { EXPECT_TRUE(s->Terminate()); },
       kGone, {"terminate"}},
      {"Initiate again", true,
       [](SessionStateTest* t, Session* s) {
         // Initiating an initiated session fails and sends nothing.
         EXPECT_FALSE(s->Initiate(kPeer, nullptr, nullptr));
       },
       Session::STATE_SENTINITIATE, {}},
      {"Accept while initiating", true,
       [](SessionStateTest* t, Session* s) {
         // Accepting one's own initiate fails and sends nothing.
         EXPECT_FALSE(s->Accept(nullptr));
       },
       Session::STATE_SENTINITIATE, {}},
      {"error reply of type wait to the initiate", true,
       [](SessionStateTest* t, Session* s) {
         // An error reply of type wait leaves the session waiting; type cancel makes it send
         // terminate and be destroyed.
         t->ReplyToLast("wait");
       },
       Session::STATE_SENTINITIATE, {}},
      {"error reply of type cancel to the initiate", true,
       [](SessionStateTest* t, Session* s) { t->ReplyToLast("cancel"); },
       kGone, {"terminate"}, Session::ERROR_RESPONSE},
      {"no answer to the initiate", true,
       [](SessionStateTest* t, Session* s) { t->NoAnswerToLast(); },
       kGone, {"terminate"}, Session::ERROR_RESPONSE},

      // A received session (state 2); its transport is chosen already.
      {"Accept", false,
       [](SessionStateTest* t, Session* s) {
         // The answer is built from the peer's offer, so the accept carries what the offer asked
         // for.
         EXPECT_TRUE(s->Accept(cricket::MediaSessionClient::CreateAnswer(
             s->remote_description())));
       },
       Session::STATE_INPROGRESS, {"accept"}},
      {"Reject", false,
       [](SessionStateTest* t, Session* s) { EXPECT_TRUE(s->Reject()); },
       kGone, {"reject"}},
      {"Redirect", false,
       [](SessionStateTest* t, Session* s) { EXPECT_TRUE(s->Redirect(kPeer2)); },
       kGone, {"redirect"}},
      {"Terminate before answering", false,
       [](SessionStateTest* t, Session* s) { EXPECT_TRUE(s->Terminate()); },
       kGone, {"terminate"}},
      {"accept from the peer", false,
       [](SessionStateTest* t, Session* s) {
         // The initiator's messages to the receiving side are not allowed before it answers.
         PeerSends(t, s, "accept", kRvDescription);
       },
       Session::STATE_RECEIVEDINITIATE, {not_allowed}},
      {"reject from the peer", false,
       [](SessionStateTest* t, Session* s) { PeerSends(t, s, "reject", ""); },
       Session::STATE_RECEIVEDINITIATE, {not_allowed}},
      {"terminate from the peer", false,
       [](SessionStateTest* t, Session* s) {
         PeerSends(t, s, "terminate", "");
       },
       kGone, {"ack"}},
  };

  // Each case gets a fresh session, so no case depends on the one before.
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session* s;
    if (c.outgoing) {
      s = Initiate(kPeer);
      ASSERT_EQ(Session::STATE_SENTINITIATE, s->state());
    } else {
      // A new sid each time keeps the received sessions apart.
      const std::string sid = std::to_string(++next_sid_);
      ReceiveInitiate(kPeer, sid);
      s = Find(sid, kPeer);
      ASSERT_TRUE(s);
      ASSERT_EQ(Session::STATE_RECEIVEDINITIATE, s->state());
      // A received session must already have its transport before the event runs.
      ASSERT_TRUE(s->transport());
    }
    // Drains what the setup sent, so the check below sees only the event's stanzas.
    Sent();  // what the setup sent
    c.event(this, s);
    // Delivers the event's stanzas and whatever their handling posts in turn before anything is
    // checked.
    Settle();
    EXPECT_EQ(c.sent, Sent());
    if (c.state == kGone) {
      EXPECT_FALSE(Alive(s));
      continue;
    }
    ASSERT_TRUE(Alive(s));
    EXPECT_EQ(c.state, s->state());
    EXPECT_EQ(c.error, s->error());
    // A surviving session is ended and settled so the next case starts with nothing outstanding;
    // the last Sent() discards that terminate.
    s->Terminate();
    Settle();
    ASSERT_FALSE(Alive(s));
    Sent();
  }
}

}  // namespace
}  // namespace session_test
