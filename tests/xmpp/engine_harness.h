// An XMPP engine driven in memory: what it writes, asks for and reports is
// recorded as one log string, so a test compares whole transcripts.
#ifndef TESTS_XMPP_ENGINE_HARNESS_H_
#define TESTS_XMPP_ENGINE_HARNESS_H_

#include <memory>
#include <string>
#include <vector>

#include "talk/base/crypt_string.h"
#include "talk/base/md5.h"
#include "xmpp/plain_sasl_handler.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine.h"

namespace buzz {

// Server-side pieces of the transcripts.
const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
    "from='vexa.test' version='1.0'>";
// Marks STARTTLS as required; kProceed is the server's go-ahead after the client's kStartTls.
const char kTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'>"
    "<required/></starttls></stream:features>";
const char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
const char kSaslFeatures[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism>"
    "</mechanisms></stream:features>";
const char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
const char kBindFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/>"
    "</session></stream:features>";
// The ids '0' and '1' here must match the ids in kBind and kSession, which the engine writes in
// that order.
const char kBindResult[] =
    "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>alice@vexa.test/res</jid></bind></iq>";
const char kSessionResult[] = "<iq type='result' id='1'/>";

// Client-side pieces: exactly what the engine writes.
const char kClientHeader[] =
    "<stream:stream to=\"vexa.test\" xml:lang=\"*\" version=\"1.0\" "
    "xmlns:stream=\"http://etherx.jabber.org/streams\" "
    "xmlns=\"jabber:client\">\r\n";
const char kStartTls[] =
    "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
// NUL alice NUL secret
const char kAuth[] =
    "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">"
    "AGFsaWNlAHNlY3JldA==</auth>";
const char kBind[] =
    "<iq type=\"set\" id=\"0\"><bind "
    "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">"
    "<resource>res</resource></bind></iq>";
const char kSession[] =
    "<iq type=\"set\" id=\"1\"><session "
    "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>";

// Serves as the engine's output handler and session handler at once, and each callback appends to
// one log, so writes, TLS requests, closes, state reports and server-list reports keep their
// relative order.
class EngineHarness : public XmppOutputHandler, public XmppSessionHandler {
 public:
  // The defaults match the transcripts above: TLS on, the server domain handed to the engine, and
  // resource "res" as in kBind.
  struct Options {
    bool use_tls = true;
    bool allow_plain = false;
    bool register_mode = false;
    // Makes StartTls report failure while still logging the request.
    bool tls_fails = false;
    std::string server_host = "xmpp.vexa.test";
    std::string resource = "res";
  };

  EngineHarness() : EngineHarness(Options()) {}
  explicit EngineHarness(const Options& options);
  ~EngineHarness() override;

  // Feeds the server's bytes in one call.
  void Server(const std::string& bytes);
  // Everything recorded since the last call: writes as they are, and
  // "[tls D]", "[close]", "[state N]", "[servers a,b]" markers.
  std::string Take();

  // Owned by the harness; the pointer is good only as long as the harness lives.
  XmppEngine* engine() { return engine_.get(); }
  // Counts WriteOutput calls, not bytes, so a test can tell how many writes a transcript took.
  int writes() const { return writes_; }
  int closes() const { return closes_; }
  std::vector<int> states;

  // XmppOutputHandler and XmppSessionHandler.
  void WriteOutput(const char* bytes, size_t len) override;
  bool StartTls(const std::string& server_name) override;
  void CloseConnection() override;
  void OnStateChange(int state) override;
  void OnServerListChange(const std::vector<std::string>& servers) override;

 private:
  Options options_;
  std::unique_ptr<XmppEngine> engine_;
  std::string log_;
  int writes_ = 0;
  int closes_ = 0;
};

// A stanza as received: in the client namespace, without a declaration of
// its own.
inline std::unique_ptr<XmlElement> ClientStanza(const std::string& text) {
  // Parses the text inside a wrapper that declares jabber:client, so the stanza inherits that
  // namespace, then copies out the first child; the wrapper is freed when stream leaves scope.
  std::unique_ptr<XmlElement> stream(
      XmlElement::FromString("<s xmlns='jabber:client'>" + text + "</s>"));
  return std::unique_ptr<XmlElement>(new XmlElement(*stream->FirstElement()));
}

// The identity element for alice@vexa.test and the identity p1/p2/p3/p4.
inline std::string IdentityElement() {
  // The code is the MD5 of the four identity parts joined in order, matching what the constructor
  // passes to SetIdentity.
  return "<tessaline><JID>alice@vexa.test</JID><platformID>p1</platformID>"
         "<productID>p2</productID><OEMID>p3</OEMID><version>p4</version>"
         "<code>" +
         talk_base::MD5("p1p2p3p4") + "</code></tessaline>";
}

inline EngineHarness::EngineHarness(const Options& options)
    : options_(options), engine_(XmppEngine::Create()) {
  // Both handler roles are this harness; engine_ is a member, so the engine is destroyed before
  // the handler it points at.
  engine_->SetOutputHandler(this);
  engine_->SetSessionHandler(this);
  engine_->SetUser(Jid("alice@vexa.test"));
  engine_->SetUseTls(options.use_tls);
  engine_->SetAllowPlain(options.allow_plain);
  if (!options.resource.empty())
    engine_->SetRequestedResource(options.resource);
  talk_base::InsecureCryptStringImpl secret("secret");
  // The SASL handler gets the same user and allow_plain flag as the engine, with the password
  // wrapped in a CryptString.
  engine_->SetSaslHandler(new PlainSaslHandler(Jid("alice@vexa.test"),
                                               talk_base::CryptString(secret),
                                               options.allow_plain));
  engine_->SetIdentity("p1", "p2", "p3", "p4");
  engine_->SetServerDomain(options.server_host);
  // Register mode adds fixed account data: user alice, password secret and an e-mail address.
  if (options.register_mode) {
    engine_->SetRegisterMode();
    engine_->SetRegisterData("alice", "secret", "alice@mail.test");
  }
}

inline EngineHarness::~EngineHarness() {}

// The whole string goes to the engine in one call; a test splits input by calling Server more than
// once.
inline void EngineHarness::Server(const std::string& bytes) {
  engine_->HandleInput(bytes.data(), bytes.size());
}

inline std::string EngineHarness::Take() {
  std::string out;
  // Swapping leaves log_ empty, so the next Take returns only what is recorded after this one.
  out.swap(log_);
  return out;
}

inline void EngineHarness::WriteOutput(const char* bytes, size_t len) {
  ++writes_;
  log_.append(bytes, len);
}

// The request is logged before the outcome is decided, so a failing TLS start still shows in the
// transcript.
inline bool EngineHarness::StartTls(const std::string& server_name) {
  log_ += "[tls " + server_name + "]";
  return !options_.tls_fails;
}

inline void EngineHarness::CloseConnection() {
  ++closes_;
  log_ += "[close]";
}

inline void EngineHarness::OnStateChange(int state) {
  states.push_back(state);
  log_ += "[state " + std::to_string(state) + "]";
}

inline void EngineHarness::OnServerListChange(
    const std::vector<std::string>& servers) {
  log_ += "[servers";
  for (size_t i = 0; i < servers.size(); ++i)
    log_ += (i ? "," : " ") + servers[i];
  log_ += "]";
}

}  // namespace buzz

#endif  // TESTS_XMPP_ENGINE_HARNESS_H_
