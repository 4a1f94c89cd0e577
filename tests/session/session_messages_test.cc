// Every session message as it goes on the wire, written by real sessions
// of one manager and read by the other's through the router.
#include "session/session_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "p2p/p2p_transport.h"
#include "session/media_content_description.h"
#include "tests/session/session_pair.h"

namespace session_test {
namespace {

using cricket::Session;

class SessionMessagesTest : public ::testing::Test {
 protected:
  SessionMessagesTest() : pair_(nullptr, nullptr, nullptr, nullptr) {}
  ~SessionMessagesTest() override { pair_.TerminateAll(); }

  // A's new session of that type, initiated to B, once B has answered.
  Session* Initiate(const std::string& type, const std::string& channel) {
    cricket::MediaCall* call = pair_.client_a.CreateCall(false, false);
    Session* s = pair_.client_a.CreateSession(call, type);
    s->Initiate(kServerJid, nullptr,
                cricket::MediaSessionClient::CreateOffer(type, false, channel));
    Flush();
    return s;
  }
  // B's session of the same key.
  Session* Peer(Session* s) { return pair_.b.GetSession(s->id()); }
  void Flush() {
    RunUntil(
        [this] {
          Settle();
          return pair_.router.in_flight() == 0;
        },
        10000);
  }

  // The first stanza from `from` whose text holds `marker`.
  std::string Find(const std::string& from, const std::string& marker) {
    for (const RoutedStanza& s : pair_.router.transcript())
      if (s.from == from && s.text.find(marker) != std::string::npos)
        return s.text;
    return "";
  }

  talk_base::AutoThread thread_;
  SessionPair pair_;
};

std::string Head(const std::string& to, const std::string& type,
                 const cricket::SessionID& id) {
  return "<iq to=\"" + to + "\" type=\"set\"><session xmlns=\"http://www." +
         "google.com/session\" type=\"" + type + "\" id=\"" + id.id_text() +
         "\" initiator=\"" + id.initiator() + "\">";
}

const char kTail[] = "</session></iq>";

// One transport element with one candidate, as the P2P transport writes it.
buzz::XmlElement* CandidateElement() {
  cricket::Candidate c;
  c.name = "rtp";
  c.protocol = "udp";
  c.address = talk_base::SocketAddress("127.0.0.1", 5000);
  c.preference = 1.0f;
  c.username = "user0";
  c.password = "pass0";
  c.type = "local";
  c.network_name = "lo";
  buzz::XmlElement* transport =
      new buzz::XmlElement(cricket::kQnP2pTransport, true);
  cricket::P2PTransport writer(talk_base::Thread::Current(),
                               talk_base::Thread::Current(), nullptr);
  transport->AddElement(writer.WriteCandidate(c));
  return transport;
}

const char kCandidate[] =
    "name=\"rtp\" address=\"127.0.0.1\" port=\"5000\" preference=\"1\" "
    "username=\"user0\" protocol=\"udp\" generation=\"0\" "
    "password=\"pass0\" type=\"local\" network=\"lo\"/>";

// A message without children.
std::string Empty(const std::string& head) {
  return head.substr(0, head.size() - 1) + "/></iq>";
}
const char kP2p[] = "<transport xmlns=\"http://www.google.com/transport/p2p\"/>";

TEST_F(SessionMessagesTest, GoldenStanzasOfEveryMessageType) {
  // The sessions end on the way; their keys stay for the expectations.
  Session* rv_session = Initiate(cricket::NS_GOOGLE_SESSION_RV, "");
  const cricket::SessionID rv = rv_session->id();
  Session* rv_peer = Peer(rv_session);
  ASSERT_TRUE(rv_peer);
  rv_peer->Accept(cricket::MediaSessionClient::CreateAnswer(
      rv_peer->remote_description()));
  Flush();
  rv_session->SendInfoMessage(
      {new buzz::XmlElement(buzz::QName(true, "urn:note", "note"))});
  Flush();
  // A candidate of A's channel, as its transport hands it over.
  cricket::Transport* rv_transport = rv_session->transport();
  ASSERT_TRUE(rv_transport);
  rv_transport->SignalTransportMessage(rv_transport, {CandidateElement()});
  Flush();
  rv_session->Terminate();
  Flush();

  Session* dc_session = Initiate(cricket::NS_GOOGLE_SESSION_DC, "");
  const cricket::SessionID dc = dc_session->id();
  ASSERT_TRUE(Peer(dc_session));
  Peer(dc_session)->Reject();
  Flush();

  Session* common_session = Initiate("Common session", "data");
  const cricket::SessionID common = common_session->id();
  ASSERT_TRUE(Peer(common_session));
  EXPECT_TRUE(Peer(common_session)->Redirect("me@example.com/zelother"));
  Flush();

  // An old peer's initiate (no transport element): B answers in the old
  // candidates form.
  pair_.router.filter = [](buzz::XmlElement* stanza) {
    if (buzz::XmlElement* session = stanza->FirstNamed(cricket::QN_SESSION))
      session->ClearNamedChildren(cricket::kQnP2pTransport);
    return true;
  };
  Session* pv_session = Initiate(cricket::NS_GOOGLE_SESSION_PV, "");
  const cricket::SessionID pv = pv_session->id();
  pair_.router.filter = nullptr;
  Session* pv_peer = Peer(pv_session);
  ASSERT_TRUE(pv_peer && pv_peer->transport());
  pv_peer->transport()->SignalTransportMessage(pv_peer->transport(),
                                               {CandidateElement()});
  Flush();

  // A session message for no session: B's error reply echoes it.
  std::unique_ptr<buzz::XmlElement> stray(ParseStreamText(
      "<iq to=\"" + std::string(kServerJid) + "\" type=\"set\" id=\"x1\">"
      "<session xmlns=\"http://www.google.com/session\" type=\"accept\" "
      "id=\"1\" initiator=\"" + kViewerJid + "\"/></iq>"));
  pair_.router.Inject(kViewerJid, stray.get());
  Flush();

  const std::string rv_desc =
      "<rv:description xmlns:rv=\"http://www.google.com/session/rv\"/>";
  struct Golden {
    const char* what;
    std::string from;
    std::string marker;
    std::string text;
  } goldens[] = {
      {"initiate", kViewerJid, "\"initiate\" id=\"" + rv.id_text(),
       Head(kServerJid, "initiate", rv) + rv_desc + kP2p + kTail},
      {"transport-accept", kServerJid, "transport-accept",
       Head(kViewerJid, "transport-accept", rv) + kP2p + kTail},
      {"accept", kServerJid, "\"accept\"",
       Head(kViewerJid, "accept", rv) + rv_desc + kTail},
      {"info", kViewerJid, "\"info\"",
       Head(kServerJid, "info", rv) +
           "<note:note xmlns:note=\"urn:note\"/>" + kTail},
      {"transport-info", kViewerJid, "transport-info",
       Head(kServerJid, "transport-info", rv) +
           "<transport xmlns=\"http://www.google.com/transport/p2p\">"
           "<candidate " + kCandidate + "</transport>" + kTail},
      {"candidates", kServerJid, "\"candidates\"",
       Head(kViewerJid, "candidates", pv) + "<candidate " + kCandidate +
           kTail},
      {"terminate", kViewerJid, "\"terminate\"",
       Empty(Head(kServerJid, "terminate", rv))},
      {"reject", kServerJid, "\"reject\"",
       Empty(Head(kViewerJid, "reject", dc))},
      {"Common initiate", kViewerJid, "Common session",
       Head(kServerJid, "initiate", common) +
           "<ses:description xmlns:ses=\"Common session\"><name:data "
           "xmlns:name=\"Channel Name\"/></ses:description>" + kP2p + kTail},
      {"redirect", kServerJid, "\"redirect\"",
       Head(kViewerJid, "redirect", common) +
           "<target name=\"me@example.com/zelother\"/><cookie><regarding "
           "name=\"me@example.com/zelserver\"/></cookie>" + kTail},
      {"initiate after the redirect", kViewerJid, "zelother\" type=\"set\"",
       Head("me@example.com/zelother", "initiate", common) +
           "<ses:description xmlns:ses=\"Common session\"><name:data "
           "xmlns:name=\"Channel Name\"/></ses:description><cookie>"
           "<regarding name=\"me@example.com/zelserver\"/></cookie>" + kTail},
      {"acknowledgement", kServerJid, "type=\"result\"",
       "<iq to=\"" + std::string(kViewerJid) + "\" id=\"r1\" type=\"result\"/>"},
      {"error reply", kServerJid, "id=\"x1\"",
       "<iq to=\"" + std::string(kViewerJid) + "\" id=\"x1\" type=\"error\">"
       "<session xmlns=\"http://www.google.com/session\" type=\"accept\" "
       "id=\"1\" initiator=\"" + kViewerJid + "\"/><error type=\"modify\">"
       "<sta:bad-request xmlns:sta=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
       "<sta:text xml:lang=\"en\" xmlns:sta=\"urn:ietf:params:xml:ns:"
       "xmpp-stanzas\">unknown session</sta:text></error></iq>"},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.what);
    EXPECT_EQ(g.text, Find(g.from, g.marker));
    // Read back as the stream delivers it, it prints the same.
    std::unique_ptr<buzz::XmlElement> parsed(ParseStreamText(g.text));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(g.text, StreamText(parsed.get()));
  }
  // Every session message was read by the other side as one; the two
  // candidates were read down to their channel name, which neither side
  // holds (the transport's own answer, not fatal for the session).
  EXPECT_EQ(0, pair_.router.Count("unknown session message type"));
  EXPECT_EQ(2, pair_.router.Count("channel named in candidate does not exist"));
}

}  // namespace
}  // namespace session_test
