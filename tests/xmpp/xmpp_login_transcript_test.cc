// Scripted servers against the engine's login and registration: each row
// is what the server sends, piece by piece, and exactly what the client
// writes (and asks of its connection) after each piece.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/xmpp/engine_harness.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// A server piece, or one of the actions below.
const char kConnect[] = "CONNECT";
const char kQueue[] = "QUEUE";  // the client sends kQueued during login
const char kQueued[] =
    "<message to=\"bob@vexa.test\"><body>hi</body></message>";

// One scripted exchange. `server` is either text fed to the engine as if read from the socket, or
// one of the action names `kConnect`/`kQueue`. `client` is exactly what the harness hands back
// from `Take()` after that step, including bracketed markers for calls the engine made on its
// connection.
struct Step {
  std::string server;
  std::string client;
};

// A whole scripted run. `options` builds the harness, `steps` run in order, and `state`/`error`
// are the values `GetState()` and `GetError()` must return once the last step has run.
struct Transcript {
  std::string name;
  EngineHarness::Options options;
  std::vector<Step> steps;
  // When this is `STATE_CLOSED`, `RunTranscript` also requires exactly one close and a last
  // reported state of closed.
  int state;
  int error;
};

// Defaults describe a client that insists on TLS, refuses PLAIN on an unencrypted stream and
// connects to xmpp.vexa.test. The "TLS required" and "not required" transcripts differ only in
// `use_tls`.
EngineHarness::Options Opts(bool use_tls = true, bool allow_plain = false,
                            std::string host = "xmpp.vexa.test") {
  EngineHarness::Options o;
  o.use_tls = use_tls;
  o.allow_plain = allow_plain;
  o.server_host = host;
  return o;
}

// Registration does not set `use_tls`. It still runs STARTTLS whenever the server offers it,
// because its transcripts build on `UpToSasl()`. Without TLS and without `allow_plain`, it closes
// with `ERROR_TLS` before sending a form request.
EngineHarness::Options Register(bool allow_plain = false,
                                std::string host = "xmpp.vexa.test") {
  EngineHarness::Options o = Opts(false, allow_plain, host);
  o.register_mode = true;
  return o;
}

// Joins two C string constants, which cannot be added with `+` directly. `b` defaults to empty so
// one argument is also accepted.
std::string S(const char* a, const char* b = "") { return std::string(a) + b; }

// The tail every failing transcript expects: the close marker followed by the state marker the
// harness records.
const std::string kClosed = "[close][state 4]";
const std::string kHeader = kClientHeader;
// After `<proceed/>` the client asks for TLS naming vexa.test, not the configured server host
// xmpp.vexa.test. It then writes a fresh stream header for the restarted stream.
const std::string kTlsHeader = "[tls vexa.test]" + kHeader;

// Connect and take STARTTLS up to the restarted stream's SASL features.
std::vector<Step> UpToSasl() {
  // Three steps: connect, STARTTLS offered, and proceed. `kProceedStep` in the restart test relies
  // on proceed being at index 2.
  return {{kConnect, kHeader + "[state 2]"},
          {S(kServerHeader, kTlsFeatures), kStartTls},
          {kProceed, kTlsHeader}};
}

// Then authenticate and restart for binding.
std::vector<Step> UpToBind() {
  // Continues with three more steps at indexes 3 to 5: auth, success with its stream restart, and
  // the bind request. `kSuccessStep` relies on success being at index 4. Auth carries
  // `IdentityElement()` because the host is not the public talk server.
  std::vector<Step> steps = UpToSasl();
  steps.push_back({S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()});
  steps.push_back({kSuccess, kHeader});
  steps.push_back({S(kServerHeader, kBindFeatures), kBind});
  return steps;
}

// Drops the connect step so a transcript can put its own connect row, followed by a `kQueue`
// action, in front of the rest.
std::vector<Step> WithoutConnect(std::vector<Step> steps) {
  steps.erase(steps.begin());
  return steps;
}

// Both vectors are taken by value, so callers can nest `Plus` around freshly built step lists
// without naming temporaries.
std::vector<Step> Plus(std::vector<Step> steps, std::vector<Step> more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

const char kSaslFailure[] =
    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
    "</failure>";
const char kRegisterFeatures[] =
    "<stream:features><register "
    "xmlns='http://jabber.org/features/iq-register'/>"
    "</stream:features>";
// Its id `'0'` answers `kFormRequest`, whose id is "0". This is what moves the client on to
// `kSubmission`.
const char kForm[] =
    "<iq type='result' id='0'><query xmlns='jabber:iq:register'>"
    "<x xmlns='jabber:x:data' type='form'/></query></iq>";

// The client writes double-quoted attributes while the scripted server uses single quotes.
// Expectations are compared as exact strings, so quoting, attribute order and ids must match the
// engine's output.
const std::string kFormRequest =
    "<iq xmlns=\"jabber:client\" type=\"get\" id=\"0\" to=\"vexa.test\">"
    "<query xmlns=\"jabber:iq:register\"/></iq>";
// Sent with id "1". Only a reply with that id ends registration, as the "only the answer with the
// submission's id counts" transcript checks.
const std::string kSubmission =
    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"1\" to=\"vexa.test\">"
    "<query xmlns=\"jabber:iq:register\"><x xmlns=\"jabber:x:data\">"
    "<field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:register</value>"
    "</field><field type=\"text-single\" var=\"username\"><value>alice</value>"
    "</field><field type=\"text-single\" var=\"name\"><value>alice</value>"
    "</field><field type=\"text-single\" var=\"email\"><value>alice@mail.test"
    "</value></field><field type=\"text-private\" var=\"password\"><value>"
    "secret</value></field></x></query></iq>";
// A finished registration reports one more state before the usual close sequence. The final state
// is closed even when registration succeeded with `ERROR_NONE`.
const std::string kRegisterEnd = "[state 4]" + kClosed;

// Registration up to the submitted form.
std::vector<Step> UpToSubmission() {
  // After the TLS restart the server offers the register feature instead of SASL mechanisms. The
  // client then sends the identity element and the form request rather than an auth element.
  return Plus(UpToSasl(), {{S(kServerHeader, kRegisterFeatures),
                            IdentityElement() + kFormRequest},
                           {kForm, kSubmission}});
}

// Transcripts that use the public talk server as host expect no identity element after `kAuth` and
// no server list on refusal. The other hosts get both.
std::vector<Transcript> Transcripts() {
  const std::string pub = STR_PUBLIC_TALK_SERVER;
  return {
      {"login over TLS, queued stanza written after the session", Opts(),
       Plus({{kConnect, kHeader + "[state 2]"}, {kQueue, ""}},
            Plus(WithoutConnect(UpToBind()),
                 {{kBindResult, kSession},
                  {kSessionResult, S(kQueued) + "[state 3]"}})),
       XmppEngine::STATE_OPEN, XmppEngine::ERROR_NONE},
      {"no identity element on the public talk server", Opts(true, false, pub),
       Plus(UpToSasl(), {{S(kServerHeader, kSaslFeatures), kAuth}}),
       XmppEngine::STATE_OPENING, XmppEngine::ERROR_NONE},
      {"TLS required but STARTTLS not offered",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kSaslFeatures), kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_TLS},
      {"STARTTLS refused",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kTlsFeatures), kStartTls},
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_TLS},
      {"STARTTLS offered and taken although not required",
       Opts(false),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kTlsFeatures), kStartTls},
        {kProceed, kTlsHeader}},
       XmppEngine::STATE_OPENING,
       XmppEngine::ERROR_NONE},
      {"PLAIN without TLS refused",
       Opts(false),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kSaslFeatures), kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_AUTH},
      {"PLAIN without TLS when explicitly allowed",
       Opts(false, true),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()}},
       XmppEngine::STATE_OPENING,
       XmppEngine::ERROR_NONE},
      {"no mechanism in common", Opts(),
       Plus(UpToSasl(),
            {{S(kServerHeader,
                "<stream:features><mechanisms "
                "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>"
                "SCRAM-SHA-1</mechanism><mechanism>plain</mechanism>"
                "</mechanisms></stream:features>"),
              kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_AUTH},
      {"no mechanisms feature", Opts(),
       Plus(UpToSasl(), {{S(kServerHeader, "<stream:features/>"), kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_AUTH},
      {"SASL challenge aborted, then refused: the server list is this host",
       Opts(),
       Plus(UpToSasl(),
            {{S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()},
             {"<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AAAA"
              "</challenge>",
              "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>"},
             {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><aborted/>"
              "</failure>",
              "[servers xmpp.vexa.test]" + kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_UNAUTHORIZED},
      {"refused on the public talk server: no server list",
       Opts(true, false, pub),
       Plus(UpToSasl(), {{S(kServerHeader, kSaslFeatures), kAuth},
                         {kSaslFailure, kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_UNAUTHORIZED},
      {"missing user name", Opts(),
       Plus(UpToSasl(),
            {{S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()},
             {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
              "<missing-username xmlns='google:auth'/></failure>",
              kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_MISSING_USERNAME},
      {"a non-SASL element during SASL", Opts(),
       Plus(UpToSasl(),
            {{S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()},
             {"<message/>", kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_AUTH},
      {"a server list naming this server lets the login go on", Opts(),
       Plus(UpToBind(),
            {{"<serverlist><server ip='a.test'/><x ip='xmpp.vexa.test'/>"
              "</serverlist>",
              "[servers a.test,xmpp.vexa.test]"},
             {"<iq type='get' id='0'/><iq type='result' id='9'/>", ""},
             {kBindResult, kSession},
             {kSessionResult, "[state 3]"}}),
       XmppEngine::STATE_OPEN, XmppEngine::ERROR_NONE},
      {"a server list without this server", Opts(),
       Plus(UpToBind(), {{"<serverlist><s ip='a.test'/><s/></serverlist>",
                          "[servers a.test,]" + kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"an empty server list", Opts(),
       Plus(UpToBind(), {{"<serverlist/>", "[servers]" + kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"bound address without a resource", Opts(),
       Plus(UpToBind(),
            {{"<iq type='result' id='0'><bind "
              "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@vexa.test"
              "</jid></bind></iq>",
              kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"binding refused", Opts(),
       Plus(UpToBind(), {{"<iq type='error' id='0'/>", kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"session refused", Opts(),
       Plus(UpToBind(),
            {{kBindResult, kSession}, {"<iq type='error' id='1'/>", kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"session feature missing", Opts(),
       Plus(UpToSasl(),
            {{S(kServerHeader, kSaslFeatures), kAuth + IdentityElement()},
             {kSuccess, kHeader},
             {S(kServerHeader,
                "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-"
                "bind'/></stream:features>"),
              kClosed}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_BIND},
      {"features before the stream header",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {"<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
         "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
         "</stream:features>",
         kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_VERSION},
      {"stream header of another version",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {"<stream:stream xmlns='jabber:client' xmlns:stream="
         "'http://etherx.jabber.org/streams' id='1' version='2.0'>",
         kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_VERSION},
      {"stream header without id",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {"<stream:stream xmlns='jabber:client' xmlns:stream="
         "'http://etherx.jabber.org/streams' version='1.0'>",
         kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_VERSION},
      {"stream header in the server namespace",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {"<stream:stream xmlns='jabber:server' xmlns:stream="
         "'http://etherx.jabber.org/streams' id='1' version='1.0'>",
         kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_VERSION},
      {"stream error",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader,
           "<stream:error><host-unknown "
           "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"),
         kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_STREAM},
      {"the server ends the stream",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, "</stream:stream>"), kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_DOCUMENT_CLOSED},
      {"malformed XML",
       Opts(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, "<a><b></a>"), kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_XML},
      {"TLS that cannot start: nothing more is written",
       [] {
         // Same as the default options, except TLS fails to start. After `<proceed/>` the TLS
         // marker is followed directly by the close, with no new stream header.
         EngineHarness::Options o = Opts();
         o.tls_fails = true;
         return o;
       }(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kTlsFeatures), kStartTls},
        {kProceed, "[tls vexa.test]" + kClosed}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_TLS},

      {"registration over TLS", Register(),
       Plus(UpToSubmission(), {{"<iq type='result' id='1'/>", kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_NONE},
      {"registration: only the answer with the submission's id counts",
       Register(),
       Plus(
           UpToSubmission(),
           {{"<iq type='result' id='7'/><iq type='get' id='1'/><message/>", ""},
            {"<iq type='result' id='1'/>", kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_NONE},
      {"registration: an error reply carrying the query is the form",
       Register(),
       Plus(UpToSasl(),
            {{S(kServerHeader, kRegisterFeatures),
              IdentityElement() + kFormRequest},
             {"<iq type='error' id='0'><query xmlns='jabber:iq:register'/>"
              "<error type='cancel'/></iq>",
              kSubmission}}),
       XmppEngine::STATE_OPENING, XmppEngine::ERROR_NONE},
      {"registration: user exists (legacy code)", Register(),
       Plus(UpToSubmission(),
            {{"<iq type='error' id='1'><error code='409' type='cancel'/></iq>",
              kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_REGISTER_USER_EXISTS},
      {"registration: user exists (conflict condition)", Register(),
       Plus(UpToSubmission(),
            {{"<iq type='error' id='1'><error type='cancel'><conflict "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
              kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_REGISTER_USER_EXISTS},
      {"registration: e-mail exists", Register(),
       Plus(UpToSubmission(),
            {{"<iq type='error' id='1'><error code='410'/></iq>",
              kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_REGISTER_EMAIL_EXISTS},
      {"registration: other refusal", Register(),
       Plus(UpToSubmission(),
            {{"<iq type='error' id='1'><error code='406'/></iq>",
              kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_REGISTER_FAILED},
      {"registration: the first matching error child decides", Register(),
       Plus(UpToSubmission(),
            {{"<iq type='error' id='1'><error code='500'/><error code='409'/>"
              "</iq>",
              kRegisterEnd}}),
       XmppEngine::STATE_CLOSED, XmppEngine::ERROR_REGISTER_USER_EXISTS},
      {"registration: no password on a stream without TLS",
       Register(),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kRegisterFeatures), kRegisterEnd}},
       XmppEngine::STATE_CLOSED,
       XmppEngine::ERROR_TLS},
      {"registration without TLS when explicitly allowed, public server",
       Register(true, pub),
       {{kConnect, kHeader + "[state 2]"},
        {S(kServerHeader, kRegisterFeatures), kFormRequest}},
       XmppEngine::STATE_OPENING,
       XmppEngine::ERROR_NONE},
  };
}

// Drives one transcript through a fresh harness. Each step performs an action or feeds server
// text, then compares everything taken from the harness since the previous step. Finally it checks
// state, error and the close bookkeeping. `byte_by_byte` splits each server piece into
// one-character `Server()` calls.
void RunTranscript(const Transcript& t, bool byte_by_byte) {
  EngineHarness h(t.options);
  for (const Step& step : t.steps) {
    // Failures name the step's server text, so a mismatch points at the piece that caused it.
    SCOPED_TRACE("after: " + step.server);
    int writes_before = h.writes();
    // Actions are matched before any feeding, so the strings "CONNECT" and "QUEUE" are never
    // passed to the engine as server bytes.
    if (step.server == kConnect) {
      EXPECT_EQ(XMPP_RETURN_OK, h.engine()->Connect());
    } else if (step.server == kQueue) {
      // Builds the same message that `kQueued` spells out. The engine's serialization of this
      // element must equal `kQueued` exactly for the first transcript's last step to match.
      XmlElement m(QN_MESSAGE);
      m.AddAttr(QN_TO, "bob@vexa.test");
      m.AddElement(new XmlElement(QN_BODY));
      m.AddText("hi", 1);
      EXPECT_EQ(XMPP_RETURN_OK, h.engine()->SendStanza(&m));
    } else if (byte_by_byte) {
      // Each character is a separate input call. Elements must therefore be recognised however
      // they are cut, and the expected output stays the same as for whole pieces.
      for (char c : step.server) h.Server(std::string(1, c));
    } else {
      h.Server(step.server);
    }
    // Only what was written during this step is compared. Anything left over from an earlier step
    // would have failed that earlier comparison.
    EXPECT_EQ(step.client, h.Take());
    // Each engine call writes at most once.
    if (!byte_by_byte) {
      // Skipped when feeding byte by byte, because one step then makes many engine calls and may
      // legitimately cause several writes.
      EXPECT_LE(h.writes() - writes_before, 1);
    }
  }
  EXPECT_EQ(t.state, h.engine()->GetState());
  // Starting at -1 makes the check against 0 prove that `GetError` actually wrote the subcode.
  int subcode = -1;
  EXPECT_EQ(t.error, h.engine()->GetError(&subcode));
  EXPECT_EQ(0, subcode);
  if (t.state == XmppEngine::STATE_CLOSED) {
    // A failing login must close its connection exactly once, even when several errors could be
    // seen.
    EXPECT_EQ(1, h.closes());
    EXPECT_EQ(XmppEngine::STATE_CLOSED, h.states.back());
  }
}

TEST(XmppLoginTranscriptTest, ScriptedServers) {
  for (const Transcript& t : Transcripts()) {
    SCOPED_TRACE(t.name);
    RunTranscript(t, false);
  }
}

TEST(XmppLoginTranscriptTest, ServerBytesOneAtATime) {
  // The stream reader reports each complete element at once, however the
  // bytes are cut.
  for (const Transcript& t : Transcripts()) {
    SCOPED_TRACE(t.name);
    RunTranscript(t, true);
  }
}

// Bytes a server (or a man in the middle) sends after <proceed/> or SASL
// <success/> in the same read belong to the stream that just ended: the
// engine drops them and reads the restarted stream from scratch. Each tail
// comes in the same call as the element before it; fed byte by byte it would
// be a legitimate start of the new stream.
TEST(XmppLoginTranscriptTest, BytesAfterAStreamRestartInTheSameReadAreDropped) {
  // Each tail is appended to either the proceed step or the success step. The expected client
  // output for every step stays that of the clean login, so any effect of the tail shows up as a
  // mismatch.
  const struct {
    const char* name;
    std::string tail;
  } tails[] = {
      {"forged features offering only PLAIN",
       "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
       "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"},
      {"a SASL success", kSuccess},
      {"a stanza", "<message from='bob@vexa.test'><body>hi</body></message>"},
      {"a second stream header", S(kServerHeader, kBindFeatures)},
  };
  // The clean login, with the tail after the element of step at.
  auto login_with_tail = [](const std::string& tail, size_t at) {
    // The clean login is `UpToBind()` plus bind and session results, ending open. Only the server
    // text of step `at` changes.
    std::vector<Step> steps = Plus(
        UpToBind(), {{kBindResult, kSession}, {kSessionResult, "[state 3]"}});
    steps[at].server += tail;
    return steps;
  };
  // Indexes into the steps built by `UpToSasl()` and `UpToBind()`. The two asserts below stop the
  // test if those helpers are reordered and the tails would land on the wrong element.
  const size_t kProceedStep = 2;
  const size_t kSuccessStep = 4;
  ASSERT_EQ(kProceed, login_with_tail("", kProceedStep)[kProceedStep].server);
  ASSERT_EQ(kSuccess, login_with_tail("", kSuccessStep)[kSuccessStep].server);
  for (const auto& t : tails) {
    for (size_t at : {kProceedStep, kSuccessStep}) {
      // Every combination must still end open without error, for four tails at two positions:
      // eight runs.
      Transcript transcript{
          std::string(t.name) +
              (at == kProceedStep ? " after proceed" : " after success"),
          Opts(), login_with_tail(t.tail, at), XmppEngine::STATE_OPEN,
          XmppEngine::ERROR_NONE};
      SCOPED_TRACE(transcript.name);
      RunTranscript(transcript, false);
    }
  }
}

// A stream error stays readable after the engine closes, and its first child names the condition,
// here conflict.
TEST(XmppLoginTranscriptTest, StreamErrorIsKept) {
  EngineHarness h;
  h.engine()->Connect();
  h.Server(S(kServerHeader,
             "<stream:error><conflict "
             "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"));
  // Asserted rather than expected so the test stops before dereferencing a missing error element.
  ASSERT_TRUE(h.engine()->GetStreamError());
  EXPECT_EQ(QN_XSTREAM_CONFLICT,
            h.engine()->GetStreamError()->FirstElementName());
  // Closed: more input is refused.
  EXPECT_EQ(XMPP_RETURN_BADSTATE, h.engine()->HandleInput("<a/>", 4));
}

}  // namespace
}  // namespace buzz
