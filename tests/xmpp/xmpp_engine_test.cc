/*
 * Drives XmppEngine through EngineHarness: Server passes server text to the engine, and Take
 * returns and clears what the engine wrote, with bracketed markers for the close and state changes
 * as the expected strings show. LogIn walks the login script to the open state and empties the
 * output, so tests start clean. Handler and IqHandler record what the engine dispatches, Handler
 * also choosing whether to take a stanza and running a callback during dispatch. The tests cover
 * configuration before connect, closing, dispatch levels, automatic error replies, iq bookkeeping
 * and input limits.
 */
#include "xmpp/xmpp_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/xmpp/engine_harness.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// Takes the harness through a complete login to OPEN.
void LogIn(EngineHarness* h) {
  // The pieces follow the login order: header and TLS features, proceed, a fresh header after TLS,
  // SASL features and success, a third header, then bind and session.
  h->engine()->Connect();
  for (const char* piece :
       {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures,
        kSuccess, kServerHeader, kBindFeatures, kBindResult, kSessionResult})
    h->Server(piece);
  ASSERT_EQ(XmppEngine::STATE_OPEN, h->engine()->GetState());
  EXPECT_EQ("alice@vexa.test/res", h->engine()->FullJid().ToString());
  // Discards the login traffic so a caller's Take sees only its own output.
  h->Take();
}

// A stanza handler that answers as told and records what it saw.
class Handler : public XmppStanzaHandler {
 public:
  // take is returned from HandleStanza, true claiming the stanza; also runs first, letting a test
  // call into the engine in the middle of dispatch.
  explicit Handler(bool take, std::function<void()> also = nullptr)
      : take_(take), also_(also) {}
  bool HandleStanza(const XmlElement* stanza) override {
    seen.push_back(stanza->Name().LocalPart());
    if (also_) also_();
    return take_;
  }
  std::vector<std::string> seen;

 private:
  bool take_;
  std::function<void()> also_;
};

class IqHandler : public XmppIqHandler {
 public:
  // Records each answered cookie with the answer's type, in arrival order.
  void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) override {
    cookies.push_back(cookie);
    responses.push_back(stanza->Attr(QN_TYPE));
  }
  std::vector<XmppIqCookie> cookies;
  std::vector<std::string> responses;
};

TEST(XmppEngineTest, ConfigurationOnlyBeforeConnect) {
  EngineHarness h;
  XmppEngine* e = h.engine();
  EXPECT_EQ(XmppEngine::STATE_START, e->GetState());
  // Input before Connect is refused.
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->HandleInput("<a/>", 4));
  e->SetLanguage("en");
  e->SetTlsServer("override.test", "");
  EXPECT_EQ(XMPP_RETURN_OK, e->Connect());
  // The stream domain override and the language reach the header.
  EXPECT_EQ(
      "<stream:stream to=\"override.test\" xml:lang=\"en\" version=\"1.0\" "
      "xmlns:stream=\"http://etherx.jabber.org/streams\" "
      "xmlns=\"jabber:client\">\r\n[state 2]",
      h.Take());
  EXPECT_EQ(std::vector<int>{XmppEngine::STATE_OPENING}, h.states);
  // Once connecting, user, TLS, resource and output handler are fixed and the user stays alice,
  // while the language may still change.
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SetUser(Jid("bob@vexa.test")));
  EXPECT_EQ("alice@vexa.test", e->GetUser().ToString());
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SetUseTls(false));
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SetRequestedResource("x"));
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SetOutputHandler(nullptr));
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->Connect());
  EXPECT_EQ(XMPP_RETURN_OK, e->SetLanguage("de"));
  // Nothing of the stanzas is sent while the login runs; raw text is
  // refused.
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SendRaw(" "));
  // Ids count up from 0 as decimal strings and can be drawn while the login runs.
  EXPECT_EQ("0", e->NextId());
  EXPECT_EQ("1", e->NextId());
  EXPECT_EQ("2", e->NextId());
}

TEST(XmppEngineTest, ConnectionClosedAndDisconnect) {
  struct Case {
    int subcode;
    int error;
  } cases[] = {{0, XmppEngine::ERROR_CONNECTION_CLOSED},
               {104, XmppEngine::ERROR_SOCKET}};
  for (const Case& c : cases) {
    EngineHarness h;
    h.engine()->Connect();
    h.Take();
    // Subcode 0 reports the peer closing; any other value is a socket error carrying that subcode.
    EXPECT_EQ(XMPP_RETURN_OK, h.engine()->ConnectionClosed(c.subcode));
    EXPECT_EQ("[close][state 4]", h.Take());
    int subcode = -1;
    EXPECT_EQ(c.error, h.engine()->GetError(&subcode));
    EXPECT_EQ(c.subcode, subcode);
    // A second report changes nothing.
    h.engine()->ConnectionClosed(5);
    EXPECT_EQ(c.error, h.engine()->GetError(&subcode));
    EXPECT_EQ(c.subcode, subcode);
    // No second close or state marker is written.
    EXPECT_EQ("", h.Take());
  }

  // While opening: no footer.
  EngineHarness opening;
  opening.engine()->Connect();
  opening.Take();
  // Disconnecting before the stream is open sends no footer and leaves the error at none.
  EXPECT_EQ(XMPP_RETURN_OK, opening.engine()->Disconnect());
  EXPECT_EQ("[close][state 4]", opening.Take());
  EXPECT_EQ(XmppEngine::ERROR_NONE, opening.engine()->GetError(nullptr));

  // While open: the footer leaves in the same write as what a handler
  // buffered during the call.
  EngineHarness open;
  LogIn(&open);
  int writes = open.writes();
  std::unique_ptr<XmlElement> presence = ClientStanza("<presence/>");
  // The callback runs inside dispatch; the presence and the footer it causes leave together as one
  // write.
  Handler sender(false, [&] {
    open.engine()->SendStanza(presence.get());
    open.engine()->Disconnect();
  });
  open.engine()->AddStanzaHandler(&sender, XmppEngine::HL_PEEK);
  open.Server("<message/>");
  EXPECT_EQ("<presence/></stream:stream>[close][state 4]", open.Take());
  EXPECT_EQ(writes + 1, open.writes());
  // Disconnect may be repeated once closed, but sending and adding handlers are refused.
  EXPECT_EQ(XMPP_RETURN_OK, open.engine()->Disconnect());
  EXPECT_EQ(XMPP_RETURN_BADSTATE, open.engine()->SendStanza(presence.get()));
  EXPECT_EQ(XMPP_RETURN_BADSTATE,
            open.engine()->AddStanzaHandler(&sender, XmppEngine::HL_ALL));
  EXPECT_EQ("", open.Take());
}

TEST(XmppEngineTest, DispatchByLevel) {
  EngineHarness h;
  LogIn(&h);
  XmppEngine* e = h.engine();
  Handler never(true), peek(true), single_no(false), single_yes(true),
      all(true);
  // HL_NONE registers a handler that is never called.
  e->AddStanzaHandler(&never, XmppEngine::HL_NONE);
  e->AddStanzaHandler(&peek, XmppEngine::HL_PEEK);
  e->AddStanzaHandler(&all, XmppEngine::HL_ALL);
  e->AddStanzaHandler(&single_no, XmppEngine::HL_SINGLE);
  e->AddStanzaHandler(&single_yes, XmppEngine::HL_SINGLE);
  // A level outside the known values is refused.
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->AddStanzaHandler(&all, 6));
  h.Server("<message/>");
  EXPECT_TRUE(never.seen.empty());
  // The peek handler returns true, yet the stanza still reaches the single handlers: claiming at
  // this level does not stop dispatch.
  EXPECT_EQ(std::vector<std::string>{"message"}, peek.seen);
  EXPECT_EQ(std::vector<std::string>{"message"}, single_no.seen);
  // single_no declines, so single_yes, added after it, is asked and takes the stanza.
  EXPECT_EQ(std::vector<std::string>{"message"}, single_yes.seen);
  EXPECT_TRUE(all.seen.empty());  // taken at level 2
  EXPECT_EQ(XMPP_RETURN_OK, e->RemoveStanzaHandler(&single_yes));
  // Removing a handler that is no longer registered is refused.
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->RemoveStanzaHandler(&single_yes));
  h.Server("<presence/>");
  // With single_yes gone nothing at HL_SINGLE takes presence, so it falls through to HL_ALL.
  EXPECT_EQ(std::vector<std::string>{"presence"}, all.seen);
  EXPECT_EQ("", h.Take());
}

TEST(XmppEngineTest, UnhandledRequestsGetFeatureNotImplemented) {
  EngineHarness h;
  LogIn(&h);
  Handler peek(false);
  h.engine()->AddStanzaHandler(&peek, XmppEngine::HL_PEEK);
  h.Server(
      "<iq type='get' id='7' from='bob@vexa.test/x' to='alice@vexa.test/res' "
      "xml:lang='en'><query xmlns='urn:x'>t<y/></query></iq>");
  // The reply to an unclaimed get is addressed to the sender, carries no from, keeps id, xml:lang
  // and the request's children, and appends a 501 cancel error.
  EXPECT_EQ(
      "<iq type=\"error\" id=\"7\" to=\"bob@vexa.test/x\" xml:lang=\"en\">"
      "<query xmlns=\"urn:x\">t<y/></query><error code=\"501\" "
      "type=\"cancel\"><feature-not-implemented "
      "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
      h.Take());
  // Results, errors, messages and presence nobody took are dropped.
  h.Server(
      "<iq type='result' id='1'/><iq type='error' id='2'/><message/>"
      "<presence/>");
  EXPECT_EQ("", h.Take());
  // peek saw all five stanzas: the get and the four dropped ones.
  EXPECT_EQ(5u, peek.seen.size());
}

TEST(XmppEngineTest, StanzaErrorReplies) {
  EngineHarness h;
  LogIn(&h);
  std::unique_ptr<XmlElement> presence =
      ClientStanza("<presence from='b@x' type='subscribe' xml:lang='en'/>");
  struct Case {
    XmppStanzaError code;
    std::string text;
    std::string reply;
  } cases[] = {
      {XSE_BAD_REQUEST, "",
       "<presence type=\"error\" to=\"b@x\" xml:lang=\"en\"><error "
       "code=\"400\" type=\"modify\"><bad-request "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></presence>"},
      {XSE_UNEXPECTED_REQUEST, "why",
       "<presence type=\"error\" to=\"b@x\" xml:lang=\"en\"><error "
       "code=\"400\" type=\"wait\"><unexpected-request "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/><text "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">why</text></error>"
       "</presence>"},
      {static_cast<XmppStanzaError>(21), "lost",
       "<presence type=\"error\" to=\"b@x\" xml:lang=\"en\"/>"},
  };
  // Each reply is typed error and addressed to the original's from; text adds a text element only
  // when non-empty, and an unknown code such as 21 yields a reply without any error child.
  for (const Case& c : cases) {
    EXPECT_EQ(XMPP_RETURN_OK,
              h.engine()->SendStanzaError(presence.get(), c.code, c.text));
    EXPECT_EQ(c.reply, h.Take());
  }
  EXPECT_EQ("b@x", presence->Attr(QN_FROM));  // unchanged
}

TEST(XmppEngineTest, IqRequestsAndResponses) {
  EngineHarness h;
  h.engine()->Connect();
  IqHandler iqs;
  XmppEngine* e = h.engine();
  std::unique_ptr<XmlElement> result =
      ClientStanza("<iq type='result' id='a'/>");
  std::unique_ptr<XmlElement> no_id = ClientStanza("<iq type='get'/>");
  std::unique_ptr<XmlElement> message =
      ClientStanza("<message type='get' id='a'/>");
  std::unique_ptr<XmlElement> get1 = ClientStanza("<iq type='get' id='a'/>");
  std::unique_ptr<XmlElement> get2 = ClientStanza("<iq type='get' id='a'/>");
  std::unique_ptr<XmlElement> to_full =
      ClientStanza("<iq type='set' id='b' to='bob@vexa.test/r'/>");
  // SendIq refuses an iq of type result, one without id, and a missing handler.
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->SendIq(result.get(), &iqs, nullptr));
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->SendIq(no_id.get(), &iqs, nullptr));
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->SendIq(get1.get(), nullptr, nullptr));
  XmppIqCookie c1 = nullptr, c2 = nullptr, c3 = nullptr;
  // Before login: recorded at once, written once the session is open.
  EXPECT_EQ(XMPP_RETURN_OK, e->SendIq(get1.get(), &iqs, &c1));
  h.Take();
  for (const char* piece :
       {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures,
        kSuccess, kServerHeader, kBindFeatures, kBindResult})
    h.Server(piece);
  h.Take();
  h.Server(kSessionResult);
  EXPECT_EQ("<iq type=\"get\" id=\"a\"/>[state 3]", h.Take());
  EXPECT_EQ(XMPP_RETURN_OK, e->SendIq(get2.get(), &iqs, &c2));
  EXPECT_EQ(XMPP_RETURN_OK, e->SendIq(to_full.get(), &iqs, &c3));
  h.Take();

  Handler rest(true);
  e->AddStanzaHandler(&rest, XmppEngine::HL_ALL);
  // The bare form of the full address the request went to does not match.
  h.Server("<iq type='result' id='b' from='bob@vexa.test'/>");
  // The unmatched result goes to the stanza handlers.
  EXPECT_EQ(1u, rest.seen.size());
  // Same id and address: the first request sent gets the first answer.
  h.Server("<iq type='error' id='a'/>");
  h.Server("<iq type='result' id='a'/>");
  // The two requests with id a wait in sending order, so the error goes to c1 and the result to
  // c2.
  EXPECT_EQ((std::vector<XmppIqCookie>{c1, c2}), iqs.cookies);
  EXPECT_EQ((std::vector<std::string>{"error", "result"}), iqs.responses);
  // Matched answers are not passed on to the stanza handlers.
  EXPECT_EQ(1u, rest.seen.size());

  XmppIqHandler* removed = nullptr;
  // c1 was dropped when answered, so it is unknown now; c3 still waits and hands back its handler.
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT, e->RemoveIqHandler(c1, &removed));
  EXPECT_EQ(XMPP_RETURN_OK, e->RemoveIqHandler(c3, &removed));
  EXPECT_EQ(&iqs, removed);
  // With c3's handler removed, its answer falls to the stanza handlers.
  h.Server("<iq type='result' id='b' from='bob@vexa.test/r'/>");
  EXPECT_EQ(2u, rest.seen.size());
  // A request left unanswered goes with the engine, its handler untold.
  EXPECT_EQ(XMPP_RETURN_OK, e->SendIq(get2.get(), &iqs, nullptr));
  e->Disconnect();
  EXPECT_EQ(XMPP_RETURN_BADSTATE, e->SendIq(get2.get(), &iqs, nullptr));
  EXPECT_EQ(XMPP_RETURN_BADSTATE,
            e->SendStanzaError(get2.get(), XSE_CONFLICT, ""));
  EXPECT_EQ(2u, iqs.responses.size());
}

TEST(XmppEngineTest, FailedLoginDropsQueuedStanzas) {
  EngineHarness h;
  h.engine()->Connect();
  h.Take();
  std::unique_ptr<XmlElement> m = ClientStanza("<message/>");
  h.engine()->SendStanza(m.get());
  h.Server(kServerHeader);
  h.Server(kSaslFeatures);  // TLS required, not offered
  // The engine closes without ever writing the queued message.
  EXPECT_EQ("[close][state 4]", h.Take());
}

// Hostile peers: every one ends the stream with an XML error after a
// bounded amount of input, whatever it sends.
TEST(XmppEngineTest, HostileInputEndsTheStream) {
  const size_t kMB = 1 << 20;
  struct Case {
    const char* name;
    std::string head;    // sent once
    std::string repeat;  // then sent again and again
  } cases[] = {
      {"a million nested elements", "", "<a>"},
      {"billion laughs",
       "<?xml version='1.0'?><!DOCTYPE s [<!ENTITY l 'lol'>"
       "<!ENTITY l2 '&l;&l;&l;&l;&l;&l;&l;&l;&l;&l;'>]>",
       "<!ENTITY l3 '&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;'>"},
      {"a 100 MB stanza", "<message><body>", "x"},
      {"a 100 MB attribute", "<message to='", "x"},
      {"a 100 MB element name", "<", "x"},
      {"an endless stream header", "<stream:stream ", "a='b' "},
      {"an entity declaration in the stream", "<!ENTITY e 'x'>", "x"},
      {"a processing instruction", "<?target data?>", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.engine()->Connect();
    // Unless the head starts with its own declaration or stream header, the server header goes
    // first so the input lands inside an open stream.
    bool header_first = c.head.compare(0, 5, "<?xml") != 0 &&
                        c.head.compare(0, 15, "<stream:stream ") != 0;
    if (header_first) h.Server(kServerHeader);
    std::string chunk = c.head;
    while (chunk.size() < 4096) chunk += c.repeat;
    size_t fed = 0;
    std::string more;
    while (more.size() < 4096) more += c.repeat;
    // The first round feeds chunk and later rounds feed more, until 100 MB or until HandleInput
    // refuses.
    for (bool first = true; fed < 100 * kMB; first = false) {
      const std::string& piece = first ? chunk : more;
      if (h.engine()->HandleInput(piece.data(), piece.size()) != XMPP_RETURN_OK)
        break;
      // Only accepted pieces count, so fed measures what the engine took before failing.
      fed += piece.size();
    }
    EXPECT_EQ(XmppEngine::STATE_CLOSED, h.engine()->GetState());
    EXPECT_EQ(XmppEngine::ERROR_XML, h.engine()->GetError(nullptr));
    // Ended within the stanza limit (1 MB) and a slice of reading.
    EXPECT_LT(fed, 2 * kMB);
  }
}

TEST(XmppEngineTest, StanzaLimitIsASetting) {
  // The limit is read when the engine is built, so it can be unset at once.
  setenv("VEXA_XMPP_MAX_STANZA_BYTES", "100", 1);
  EngineHarness h;
  unsetenv("VEXA_XMPP_MAX_STANZA_BYTES");
  LogIn(&h);
  Handler all(true);
  h.engine()->AddStanzaHandler(&all, XmppEngine::HL_ALL);
  // Whitespace keepalives between stanzas do not count towards a stanza.
  std::string spaces(300, ' ');
  h.Server(spaces);
  // 15 + 50 + 17 = 82 bytes, within the 100-byte limit.
  h.Server("<message><body>" + std::string(50, 'x') + "</body></message>");
  h.Server(spaces);
  EXPECT_EQ(1u, all.seen.size());
  EXPECT_EQ(XmppEngine::STATE_OPEN, h.engine()->GetState());
  // 15 + 100 = 115 bytes before any end tag is already over the limit, so the stream ends with an
  // XML error.
  h.Server("<message><body>" + std::string(100, 'x'));
  EXPECT_EQ(XmppEngine::STATE_CLOSED, h.engine()->GetState());
  EXPECT_EQ(XmppEngine::ERROR_XML, h.engine()->GetError(nullptr));
}

}  // namespace
}  // namespace buzz
