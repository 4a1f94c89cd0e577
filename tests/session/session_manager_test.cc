// Routing of session stanzas by the manager, and the refusals that keep a
// peer from opening, taking over or moving sessions it has no right to.
#include "session/session_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/session/product_log.h"
#include "tests/session/session_fixture.h"

namespace session_test {
namespace {

using cricket::Session;
using cricket::SessionID;

// SessionID compares the initiator first and the id as text second: for the same initiator "10"
// sorts before "9", an initiator that is a prefix of another sorts first, and an empty initiator
// sorts before all.
TEST(SessionIdTest, OrdersByInitiatorThenIdText) {
  // Each row sorts before the next.
  const SessionID ordered[] = {
      {"9", ""},       {"10", "a@b/c"}, {"9", "a@b/c"},
      {"9", "a@b/cd"}, {"1", "b@b/c"},  {"1", "\xc3\xa9@b/c"},
  };
  // Checks each adjacent pair both ways, so the order is strict as well as ascending.
  for (size_t i = 0; i + 1 < sizeof(ordered) / sizeof(ordered[0]); ++i) {
    EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
    EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
  }
  // A default SessionID's id text is "0".
  EXPECT_EQ("0", SessionID().id_text());
}

// A session message needs an iq of type set holding a session element in the session namespace
// with type, id and initiator attributes; the first case shows that empty values still count.
TEST(SessionManagerStanzaTest, RecognisesSessionMessages) {
  const std::string s = "<session xmlns=\"http://www.google.com/session\" ";
  struct Case {
    std::string xml;
    bool is_session;
  } cases[] = {
      {"<iq type=\"set\">" + s + "type=\"\" id=\"\" initiator=\"\"/></iq>",
       true},
      {"<iq type=\"get\">" + s + "type=\"x\" id=\"1\" initiator=\"a\"/></iq>",
       false},
      {"<iq>" + s + "type=\"x\" id=\"1\" initiator=\"a\"/></iq>", false},
      {"<iq type=\"set\">" + s + "id=\"1\" initiator=\"a\"/></iq>", false},
      {"<iq type=\"set\">" + s + "type=\"x\" initiator=\"a\"/></iq>", false},
      {"<iq type=\"set\">" + s + "type=\"x\" id=\"1\"/></iq>", false},
      {"<iq type=\"set\"><session type=\"x\" id=\"1\" initiator=\"a\"/></iq>",
       false},
      {"<message type=\"set\">" + s +
           "type=\"x\" id=\"1\" initiator=\"a\"/></message>",
       false},
  };
  talk_base::AutoThread thread;
  cricket::SessionManager manager(nullptr, nullptr);
  // Each false case lacks exactly one of those parts: the set type, the type, id or initiator
  // attribute, the namespace, or the iq itself.
  for (const Case& c : cases) {
    std::unique_ptr<buzz::XmlElement> stanza(ParseStreamText(c.xml));
    ASSERT_TRUE(stanza) << c.xml;
    EXPECT_EQ(c.is_session, manager.IsSessionMessage(stanza.get())) << c.xml;
  }
}

// CreateErrorMessage keeps the stanza's id and its child elements in order but drops its text,
// writes an empty to attribute here, and appends an error element of the given type holding the
// condition, the text if any, then the extra element.
TEST(SessionManagerStanzaTest, ErrorReplyLayout) {
  std::unique_ptr<buzz::XmlElement> stanza(ParseStreamText(
      "<iq id=\"7\" type=\"set\"><a xmlns=\"urn:a\"/>text<b/></iq>"));
  const buzz::QName foreign(true, "urn:x", "odd");
  buzz::XmlElement extra(buzz::QName(true, "urn:e", "extra"));
  struct Case {
    const buzz::QName* condition;
    const buzz::XmlElement* extra;
    std::string text;
    std::string xml;
  } cases[] = {
      {&buzz::QN_STANZA_BAD_REQUEST, nullptr, "why",
       "<iq to=\"\" id=\"7\" type=\"error\"><a xmlns=\"urn:a\"/><b/>"
       "<error type=\"modify\"><sta:bad-request xmlns:sta=\"urn:ietf:params:"
       "xml:ns:xmpp-stanzas\"/><sta:text xml:lang=\"en\" xmlns:sta=\"urn:ietf:"
       "params:xml:ns:xmpp-stanzas\">why</sta:text></error></iq>"},
      {&foreign, &extra, "",
       "<iq to=\"\" id=\"7\" type=\"error\"><a xmlns=\"urn:a\"/><b/>"
       "<error type=\"modify\"><sta:undefined-condition xmlns:sta=\"urn:ietf:"
       "params:xml:ns:xmpp-stanzas\"/><x:odd xmlns:x=\"urn:x\"/>"
       "<e:extra xmlns:e=\"urn:e\"/></error></iq>"},
  };
  // In the second case the condition lies outside the stanza namespace, so undefined-condition is
  // written with the foreign element after it, and the empty text adds no text element.
  for (const Case& c : cases) {
    std::unique_ptr<buzz::XmlElement> reply(
        cricket::SessionManager::CreateErrorMessage(
            stanza.get(), *c.condition, "modify", c.text, c.extra));
    EXPECT_EQ(c.xml, StreamText(reply.get()));
  }
}

class SessionManagerTest : public ScriptedPeerTest {};

TEST_F(SessionManagerTest, StanzasForNoKnownSessionAreRefused) {
  ReceiveInitiate(kPeer, "1");
  Session* s = Find("1", kPeer);
  ASSERT_TRUE(s);
  // A supported initiate is acknowledged and its P2P transport accepted before any call accepts
  // it.
  EXPECT_EQ((std::vector<std::string>{"ack", "transport-accept"}), Sent());

  // Wrong id, wrong initiator, or the right key from another sender.
  Receive(kPeer, "accept", "2", kPeer, "");
  Receive(kPeer, "accept", "1", kPeer2, "");
  Receive(kPeer2, "terminate", "1", kPeer, "");
  EXPECT_EQ((std::vector<std::string>{
                "error bad-request unknown session",
                "error bad-request unknown session",
                "error bad-request unknown session to " + std::string(kPeer2)}),
            Sent());
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, s->state());

  // An initiate without a description this side serves creates nothing.
  Receive(kPeer, "initiate", "3", kPeer,
          "<description xmlns=\"urn:unknown\"/>" + std::string("<transport "
                                                               "xmlns=\"") +
              kNsP2p + "\"/>");
  EXPECT_EQ(
      (std::vector<std::string>{"error bad-request unknown session "
                                "description type"}),
      Sent());
  // An unserved description type is refused before any session exists.
  EXPECT_EQ(nullptr, Find("3", kPeer));

  // A result answer changes nothing.
  std::unique_ptr<buzz::XmlElement> sent(LastSent());
  // The last stanza sent, passed as both request and response, leaves the session untouched.
  manager_.OnIncomingResponse(sent.get(), sent.get());
  EXPECT_TRUE(Alive(s));
}

TEST_F(SessionManagerTest, FirstServedDescriptionDecidesTheType) {
  // The unknown description is skipped and the DC one comes before the RV one, so DC becomes the
  // session type.
  Receive(kPeer, "initiate", "5", kPeer,
          "<description xmlns=\"urn:unknown\"/><description xmlns=\"" +
              cricket::NS_GOOGLE_SESSION_DC + "\"/><description xmlns=\"" +
              cricket::NS_GOOGLE_SESSION_RV + "\"/><transport xmlns=\"" +
              kNsP2p + "\"/>");
  Session* s = Find("5", kPeer);
  ASSERT_TRUE(s);
  EXPECT_EQ(cricket::NS_GOOGLE_SESSION_DC, s->session_type());
  EXPECT_TRUE(cricket::GetFirstControlContent(s->remote_description()));
  // name is this side and remote_name the sender; the session was received, so this side is not
  // its initiator.
  EXPECT_EQ(kMe, s->name());
  EXPECT_EQ(kPeer, s->remote_name());
  EXPECT_FALSE(s->is_initiator());
}

TEST_F(SessionManagerTest, OfferOfUnknownTransportsOnly) {
  Receive(kPeer, "initiate", "6", kPeer,
          "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_RV +
              "\"/><transport xmlns=\"urn:other-transport\"/>");
  Session* s = Find("6", kPeer);
  ASSERT_TRUE(s);
  // The initiate itself is acknowledged; the unsupported transport then gets its own
  // not-acceptable error, and no transport is made.
  EXPECT_EQ((std::vector<std::string>{
                "ack", "error not-acceptable no supported transport in offer"}),
            Sent());
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, s->state());
  EXPECT_EQ(nullptr, s->transport());
  // Accept keeps the answer and sends nothing without a transport.
  EXPECT_TRUE(s->Accept(cricket::MediaSessionClient::CreateAnswer(
      s->remote_description())));
  Settle();
  // Accept returns true and keeps the answer, but without a transport nothing is sent and the
  // state stays.
  EXPECT_EQ(std::vector<std::string>(), Sent());
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, s->state());
}

TEST_F(SessionManagerTest, OldPeerWithoutTransportElements) {
  ReceiveInitiate(kPeer, "8", /*offer_transport=*/false);
  Session* s = Find("8", kPeer);
  ASSERT_TRUE(s);
  // An initiate with no transport element puts the session in compatibility mode, where a
  // transport is still created.
  EXPECT_TRUE(s->compatibility_mode());
  ASSERT_TRUE(s->transport());
  // No transport-accept; the accept follows at once.
  EXPECT_TRUE(s->Accept(cricket::MediaSessionClient::CreateAnswer(
      s->remote_description())));
  Settle();
  // Only ack and accept: no transport-accept is sent in this mode.
  EXPECT_EQ((std::vector<std::string>{"ack", "accept"}), Sent());
  EXPECT_EQ(Session::STATE_INPROGRESS, s->state());
}

TEST_F(SessionManagerTest, AcceptBeforeTheTransportIsChosen) {
  // The client accepts while the initiate is being handled, before the
  // manager asks the session to choose its transport.
  calls_.accept_incoming = true;
  // With accept_incoming the call accepts while the initiate is handled, yet transport-accept
  // still goes out before accept.
  ReceiveInitiate(kPeer, "9");
  Session* s = Find("9", kPeer);
  ASSERT_TRUE(s);
  EXPECT_EQ((std::vector<std::string>{"ack", "transport-accept", "accept"}),
            Sent());
  EXPECT_EQ((std::vector<int>{Session::STATE_RECEIVEDINITIATE,
                              Session::STATE_SENTACCEPT,
                              Session::STATE_INPROGRESS}),
            states_[s]);
}

TEST_F(SessionManagerTest, MissingAnswerEndsASessionWithALoggedError) {
  ProductLog log;
  Session* s = Initiate(kPeer);
  // Clears the initiate from the transcript so only the terminate shows.
  Sent();
  // A failed send with no response stanza ends the session, sends terminate and logs one session
  // error naming the missing answer.
  NoAnswerToLast();
  EXPECT_FALSE(Alive(s));
  EXPECT_EQ((std::vector<std::string>{"terminate"}), Sent());
  EXPECT_EQ(1, log.Count("0xa2000001:Session error:"));
  EXPECT_EQ(1, log.Count("Recipient did not respond"));
}

TEST_F(SessionManagerTest, ErrorOnTransportInfoIsLoggedWithoutCredentials) {
  ProductLog log;
  Session* s = Initiate(kPeer);
  Sent();
  // An error reply (without a transport verdict) to a transport-info that
  // carried a candidate: logged, not fatal, secrets left out.
  std::unique_ptr<buzz::XmlElement> info(ParseStreamText(
      "<iq to=\"" + std::string(kPeer) + "\" type=\"set\" id=\"x1\">"
      "<session xmlns=\"" + kNsSession + "\" type=\"transport-info\" id=\"" +
      s->id().id_text() + "\" initiator=\"" + kMe + "\"><transport xmlns=\"" +
      kNsP2p + "\"><candidate name=\"rtp\" username=\"secretuser\" "
      "password=\"secretpass\"/></transport></session></iq>"));
  // The transport-info is built by hand and never routed; only the failure path sees it.
  std::unique_ptr<buzz::XmlElement> reply(cricket::NewErrorMessage(
      info.get(), buzz::QN_STANZA_BAD_REQUEST, "cancel", "", nullptr));
  // An error reply without a transport verdict is logged once but keeps the session alive with its
  // error at ERROR_NONE.
  manager_.OnFailedSend(info.get(), reply.get());
  Settle();
  EXPECT_TRUE(Alive(s));
  EXPECT_EQ(Session::ERROR_NONE, s->error());
  ASSERT_EQ(1, log.Count("0xa2000001:Session error:"));
  // Neither secret value appears in any line; the username is logged as [redacted] and the
  // password attribute name is still there.
  EXPECT_EQ(0, log.Count("secret"));
  EXPECT_EQ(1, log.Count("<candidate name=\"rtp\" username=\"[redacted]\" "
                         "password="));
}

TEST_F(SessionManagerTest, ClientsAndSessionsOutsideTheMapAreIgnored) {
  EXPECT_EQ(&client_, manager_.GetClient(cricket::NS_COMMON_SESSION));
  // Removing a client never added, and destroying a null session, change nothing.
  manager_.RemoveClient("urn:never-added");
  EXPECT_EQ(nullptr, manager_.CreateSession(kMe, "urn:never-added"));
  manager_.DestroySession(nullptr);

  // Ids are fresh per session.
  Session* a = Initiate(kPeer);
  Session* b = Initiate(kPeer);
  // Two outgoing sessions to the same peer get different ids, each with this side as initiator and
  // found again by its id.
  EXPECT_FALSE(a->id() == b->id());
  EXPECT_EQ(kMe, a->id().initiator());
  EXPECT_EQ(a, manager_.GetSession(a->id()));
}

// What a peer may not do: in each case the stanza is refused with an error
// and no session is created, replaced or moved.
class SessionSecurityTest : public ScriptedPeerTest {};

// Same routing, with the client in viewer mode.
class ViewerModeSecurityTest : public ScriptedPeerTest {
 protected:
  ViewerModeSecurityTest()
      : ScriptedPeerTest(cricket::MediaSessionClient::kViewerMode) {}
};

TEST_F(ViewerModeSecurityTest, EveryIncomingInitiateIsRefused) {
  // In viewer mode even the own account is refused and no call is made; Sent(from) leaves the
  // reply to the sender without a suffix.
  for (const char* from : {kStranger, kPeer}) {
    ReceiveInitiate(from, "21");
    EXPECT_EQ(nullptr, Find("21", from)) << from;
    EXPECT_EQ((std::vector<std::string>{"error forbidden session not allowed"}),
              Sent(from))
        << from;
  }
  EXPECT_TRUE(calls_.live.empty());
}

TEST_F(SessionSecurityTest, StrangersCannotCallTheServer) {
  // A sender outside this side's account is forbidden; the same sid from the own account then
  // makes a session, the key differing by initiator.
  ReceiveInitiate(kStranger, "22");
  EXPECT_EQ(nullptr, Find("22", kStranger));
  EXPECT_EQ((std::vector<std::string>{"error forbidden session not allowed"}),
            Sent(kStranger));
  // The own account may.
  ReceiveInitiate(kPeer, "22");
  EXPECT_TRUE(Find("22", kPeer));
}

TEST_F(SessionSecurityTest, InitiatorMustBeTheSender) {
  // The own account's other resource claims the peer's key, and a stranger
  // claims this side's own.
  Receive(kPeer2, "initiate", "23", kPeer,
          "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_RV + "\"/>");
  // The sender differs from the claimed initiator, so the initiate is forbidden and no session
  // appears under the claimed key.
  EXPECT_EQ((std::vector<std::string>{"error forbidden initiator is not the "
                                      "sender"}),
            Sent(kPeer2));
  EXPECT_EQ(nullptr, Find("23", kPeer));
  Receive(kStranger, "initiate", "24", kMe,
          "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_RV + "\"/>");
  EXPECT_EQ((std::vector<std::string>{"error forbidden initiator is not the "
                                      "sender"}),
            Sent(kStranger));
  EXPECT_EQ(nullptr, Find("24", kMe));
}

TEST_F(SessionSecurityTest, ExistingKeyIsNeverReplaced) {
  ReceiveInitiate(kPeer, "25");
  Session* first = Find("25", kPeer);
  ASSERT_TRUE(first);
  Sent();
  // The same key again from its owner reaches the session, which refuses
  // it in its state.
  ReceiveInitiate(kPeer, "25");
  // A repeated initiate on an existing key reaches that session, which refuses it in its state;
  // the key still maps to the first session.
  EXPECT_EQ((std::vector<std::string>{
                "error not-allowed message not allowed in current state"}),
            Sent());
  EXPECT_EQ(first, Find("25", kPeer));

  // This side's own outgoing session, claimed by a peer whose from the
  // server did not stamp as this side: refused, still the same session.
  Session* mine = Initiate(kPeer);
  Sent();
  // This side's outgoing key claimed by a stanza whose sender is this side gets a conflict error
  // sent back to that sender; the session keeps its state and remote peer.
  Receive(kMe, "initiate", mine->id().id_text(), kMe,
          "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_RV + "\"/>");
  EXPECT_EQ((std::vector<std::string>{"error conflict session exists to " +
                                      std::string(kMe)}),
            Sent());
  EXPECT_EQ(mine, manager_.GetSession(mine->id()));
  EXPECT_EQ(Session::STATE_SENTINITIATE, mine->state());
  EXPECT_EQ(kPeer, mine->remote_name());
}

TEST_F(SessionSecurityTest, RedirectToAnotherAccountIsRefused) {
  Session* s = Initiate(kPeer);
  Sent();
  // A redirect to a target outside the account is refused, then the session is terminated.
  Receive(kPeer, "redirect", s->id().id_text(), kMe,
          "<target name=\"" + std::string(kStranger) + "\"/>");
  // Refused and ended; nothing went to the stranger.
  EXPECT_EQ((std::vector<std::string>{
                "error not-allowed redirect to another address refused",
                "terminate"}),
            Sent());
  // The router counts no text addressed to the stranger.
  EXPECT_EQ(0, router_.Count("to=\"" + std::string(kStranger)));
  EXPECT_FALSE(Alive(s));
}

}  // namespace
}  // namespace session_test
