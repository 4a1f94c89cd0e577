/*
 * Implements XmppClient as a task that ties an AsyncSocket, an XmppEngine and an optional
 * PreXmppAuth together. Connect wires the socket's signals to the Private part and configures the
 * engine. ProcessStart then either installs a PLAIN SASL handler or starts the pre-login
 * authenticator, PreAuthStep waits for the authenticator, and StartLoginStep connects the socket,
 * after which the engine drives the stream through the socket signals. Private relays engine
 * output to the socket, socket reads to the engine and engine state changes to the client's
 * signals, with the closed state reported once through ReportClosedOnce.
 */
#include "xmpp/xmpp_client.h"

#include <deque>
#include <utility>

#include "xmpp/async_socket.h"
#include "xmpp/constants.h"
#include "xmpp/plain_sasl_handler.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

// The client's inner part: the engine's output and session handler and the
// socket's receiver.
class XmppClient::Private : public sigslot::has_slots,
                            public XmppSessionHandler,
                            public XmppOutputHandler {
 public:
  explicit Private(XmppClient* client)
      : client_(client),
        socket_(nullptr),
        engine_(nullptr),
        pre_auth_(nullptr),
        proxy_port_(0),
        pre_engine_error_(XmppEngine::ERROR_NONE),
        pre_engine_subcode_(0),
        signal_closed_(false),
        allow_plain_(false),
        register_mode_(false) {}

  // Private owns the socket, the engine and any authenticator still held; an accepted
  // authenticator is handed to the engine and pre_auth_ nulled, so it is not deleted here as well.
  ~Private() override {
    delete pre_auth_;
    delete engine_;
    delete socket_;
  }

  void OnStateChange(int state) override {
    // Wakes the task so a blocked step runs again; the closed state goes through ReportClosedOnce,
    // so it is signalled once whether it comes from the engine or from a failed login step.
    client_->Wake();
    if (state == XmppEngine::STATE_CLOSED)
      client_->ReportClosedOnce();
    else
      client_->SignalStateChange(static_cast<XmppEngine::State>(state));
  }

  void OnServerListChange(const std::vector<std::string>& servers) override {
    client_->SignalServerListChange(servers);
  }

  void WriteOutput(const char* bytes, size_t len) override {
    // Every outgoing chunk is logged before it is written to the socket.
    client_->SignalLogOutput(bytes, static_cast<int>(len));
    socket_->Write(bytes, len);
  }

  bool StartTls(const std::string& domain) override {
    return socket_->StartTls(domain);
  }

  // The socket stays open until the client goes.
  void CloseConnection() override {}

  // Once the socket connects, the engine opens the stream.
  void OnSocketConnected() { engine_->Connect(); }

  void OnSocketRead() {
    char bytes[4096];
    size_t len = 0;
    // Drains the socket in chunks of up to 4096 bytes until Read fails or returns nothing, feeding
    // each chunk to the engine in order.
    while (socket_->Read(bytes, sizeof(bytes), &len) && len > 0) {
      client_->SignalLogInput(bytes, static_cast<int>(len));
      engine_->HandleInput(bytes, len);
    }
  }

  // The socket's error becomes the subcode, so a non-zero error yields ERROR_SOCKET and zero
  // yields ERROR_CONNECTION_CLOSED.
  void OnSocketClosed() { engine_->ConnectionClosed(socket_->GetError()); }

  XmppClient* client_;
  AsyncSocket* socket_;
  XmppEngine* engine_;
  PreXmppAuth* pre_auth_;
  talk_base::CryptString pass_;
  std::string auth_cookie_;
  talk_base::SocketAddress server_;
  std::string proxy_host_;
  int proxy_port_;
  // Set by a failed pre-login; while it is not ERROR_NONE, GetError reports it and its subcode
  // instead of the engine's.
  XmppEngine::Error pre_engine_error_;
  int pre_engine_subcode_;
  PreAuthChallenge challenge_;
  bool signal_closed_;
  bool allow_plain_;
  bool register_mode_;
  // The addressees and ids of the last iq requests sent, oldest first.
  std::deque<std::pair<Jid, std::string>> sent_requests_;
};

XmppClient::XmppClient(talk_base::Task* parent)
    : Task(parent), d_(new Private(this)) {}

XmppClient::~XmppClient() {
  // Only the closed signal is cut, so a close raised while Private destroys the socket does not
  // reach OnSocketClosed, which uses the engine deleted just before the socket.
  if (d_->socket_) d_->socket_->SignalClosed.disconnect_all();
}

XmppReturnStatus XmppClient::Connect(const XmppClientSettings& settings,
                                     const std::string& lang,
                                     AsyncSocket* socket, PreXmppAuth* pre_auth,
                                     bool register_mode) {
  if (socket == nullptr) return XMPP_RETURN_BADARGUMENT;
  // The socket, once attached, is never replaced, so a second Connect is refused.
  if (d_->socket_) return XMPP_RETURN_BADSTATE;

  d_->socket_ = socket;
  socket->SignalConnected.connect(d_.get(), &Private::OnSocketConnected);
  socket->SignalRead.connect(d_.get(), &Private::OnSocketRead);
  socket->SignalClosed.connect(d_.get(), &Private::OnSocketClosed);

  d_->engine_ = XmppEngine::Create();
  d_->engine_->SetSessionHandler(d_.get());
  d_->engine_->SetOutputHandler(d_.get());
  if (!settings.resource.empty())
    d_->engine_->SetRequestedResource(settings.resource);
  d_->engine_->SetUseTls(settings.use_tls);
  d_->engine_->SetAllowPlain(settings.allow_plain);
  if (register_mode) {
    d_->register_mode_ = true;
    d_->engine_->SetRegisterMode();
    d_->engine_->SetRegisterData(settings.user, settings.register_password,
                                 settings.register_email);
  }

  std::string server_host = settings.server.HostAsString();
  // With a pre-login authenticator and a server host equal to either public server constant, the
  // stream domain and the TLS name both become STR_MAIL_DOMAIN instead of the user's domain.
  if ((server_host == STR_PUBLIC_TALK_SERVER ||
       server_host == STR_PUBLIC_TALK_SERVER_ALT) &&
      pre_auth)
    d_->engine_->SetTlsServer(STR_MAIL_DOMAIN, STR_MAIL_DOMAIN);
  d_->engine_->SetLanguage(lang);
  d_->engine_->SetUser(Jid(settings.user, settings.host, ""));

  // Credentials and server details are kept for the login steps; the password is cleared once
  // ProcessStart has handed it on.
  d_->pass_ = settings.pass;
  d_->auth_cookie_ = settings.auth_cookie;
  d_->server_ = settings.server;
  d_->proxy_host_ = settings.proxy_host;
  d_->proxy_port_ = settings.proxy_port;
  d_->allow_plain_ = settings.allow_plain;
  // The client owns the authenticator from here: PreAuthStep deletes it on failure, the engine
  // takes it on acceptance, and otherwise Private's destructor deletes it.
  d_->pre_auth_ = pre_auth;

  d_->engine_->SetIdentity(settings.platform_id, settings.product_id,
                           settings.oem_id, settings.version);
  d_->engine_->SetServerDomain(server_host);
  return XMPP_RETURN_OK;
}

int XmppClient::ProcessStart() {
  // Registration skips authentication and goes straight to connecting the socket.
  if (d_->register_mode_) return STATE_START_REGISTER;
  if (d_->pre_auth_ == nullptr) {
    d_->engine_->SetSaslHandler(new PlainSaslHandler(
        d_->engine_->GetUser(), d_->pass_, d_->allow_plain_));
    d_->pass_.Clear();
    return STATE_START_XMPP_LOGIN;
  }
  // OnAuthDone only wakes the task; PreAuthStep then reads the result.
  d_->pre_auth_->SignalDone.connect(this, &XmppClient::OnAuthDone);
  d_->pre_auth_->StartAuth(d_->engine_->GetUser(), d_->server_, d_->pass_,
                           d_->auth_cookie_);
  d_->pass_.Clear();
  return STATE_PRE_XMPP_LOGIN;
}

int XmppClient::Process(int state) {
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return PreAuthStep();
    case STATE_START_XMPP_LOGIN:
    case STATE_START_REGISTER:
      return StartLoginStep();
  }
  return Task::Process(state);
}

int XmppClient::PreAuthStep() {
  if (d_->pre_auth_ == nullptr) {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH;
    ReportClosedOnce();
    return STATE_ERROR;
  }
  // Blocks until the authenticator finishes; its SignalDone wakes the task through OnAuthDone.
  if (!d_->pre_auth_->IsFinished()) return STATE_BLOCKED;
  if (d_->pre_auth_->IsAccepted()) {
    d_->auth_cookie_ = d_->pre_auth_->Cookie();
    // The engine owns its SASL handler, so the accepted authenticator is handed over and pre_auth_
    // nulled to keep it from being deleted again.
    d_->engine_->SetSaslHandler(d_->pre_auth_);
    d_->pre_auth_ = nullptr;
    return STATE_START_XMPP_LOGIN;
  }
  // A failure with an error reports ERROR_AUTH with the authenticator's code; a plain refusal
  // reports ERROR_UNAUTHORIZED and keeps the challenge for GetPreAuthChallenge.
  if (d_->pre_auth_->HasError()) {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH;
    d_->pre_engine_subcode_ = d_->pre_auth_->ErrorCode();
  } else {
    d_->pre_engine_error_ = XmppEngine::ERROR_UNAUTHORIZED;
    d_->pre_engine_subcode_ = 0;
    d_->challenge_ = d_->pre_auth_->Challenge();
  }
  delete d_->pre_auth_;
  d_->pre_auth_ = nullptr;
  ReportClosedOnce();
  return STATE_ERROR;
}

int XmppClient::StartLoginStep() {
  // After a successful connect the task sits in STATE_RESPONSE, whose ProcessResponse blocks,
  // while the engine proceeds through the socket signals.
  if (d_->socket_->Connect(d_->server_)) return STATE_RESPONSE;
  ReportClosedOnce();
  return STATE_ERROR;
}

void XmppClient::ReportClosedOnce() {
  // Later calls return at once, so the closed state and SignalDisconnected are each raised at most
  // once.
  if (d_->signal_closed_) return;
  d_->signal_closed_ = true;
  SignalStateChange(XmppEngine::STATE_CLOSED);
  // Stanza tasks waiting for answers would wait for ever otherwise.
  SignalDisconnected();
}

void XmppClient::OnAuthDone() { Wake(); }

XmppReturnStatus XmppClient::Disconnect() {
  if (d_->socket_ == nullptr) return XMPP_RETURN_BADSTATE;
  // The engine closes the stream; the closed state then reaches the client through OnStateChange.
  d_->engine_->Disconnect();
  return XMPP_RETURN_OK;
}

XmppEngine::State XmppClient::GetState() const {
  return d_->engine_ ? d_->engine_->GetState() : XmppEngine::STATE_NONE;
}

XmppEngine::Error XmppClient::GetError(int* subcode) const {
  // The subcode is zeroed first, so callers see 0 whenever none applies; an error from before the
  // engine took over wins over the engine's own.
  if (subcode) *subcode = 0;
  if (d_->engine_ == nullptr) return XmppEngine::ERROR_NONE;
  if (d_->pre_engine_error_ != XmppEngine::ERROR_NONE) {
    if (subcode) *subcode = d_->pre_engine_subcode_;
    return d_->pre_engine_error_;
  }
  return d_->engine_->GetError(subcode);
}

const XmlElement* XmppClient::GetStreamError() const {
  return d_->engine_ ? d_->engine_->GetStreamError() : nullptr;
}

bool XmppClient::IsRegisterMode() const { return d_->register_mode_; }

std::string XmppClient::GetAuthCookie() const {
  // After an accepted pre-login this is the authenticator's cookie, otherwise the one from the
  // settings.
  return d_->engine_ ? d_->auth_cookie_ : std::string();
}

PreAuthChallenge XmppClient::GetPreAuthChallenge() const {
  return d_->engine_ ? d_->challenge_ : PreAuthChallenge();
}

XmppEngine* XmppClient::engine() { return d_->engine_; }

const Jid& XmppClient::jid() const {
  return d_->engine_ ? d_->engine_->FullJid() : JID_EMPTY;
}

std::string XmppClient::NextId() {
  return d_->engine_ ? d_->engine_->NextId() : std::string();
}

XmppReturnStatus XmppClient::SendStanza(const XmlElement* stanza) {
  if (d_->engine_ == nullptr) return XMPP_RETURN_BADSTATE;
  XmppReturnStatus status = d_->engine_->SendStanza(stanza);
  // Only stanzas the engine accepted are remembered, and only iq stanzas of type set or get that
  // carry an id.
  if (status == XMPP_RETURN_OK && stanza->Name() == QN_IQ && stanza->HasAttr(QN_ID)) {
    const std::string& type = stanza->Attr(QN_TYPE);
    if (type == STR_SET || type == STR_GET) {
      auto& sent = d_->sent_requests_;
      // At most kRememberedRequests entries are kept by dropping the oldest, so a request followed
      // by 256 newer ones no longer matches.
      if (sent.size() == kRememberedRequests) sent.pop_front();
      sent.emplace_back(Jid(stanza->Attr(QN_TO)), stanza->Attr(QN_ID));
    }
  }
  return status;
}

bool XmppClient::SentRequest(const Jid& to, const std::string& id) const {
  // An empty id never matches; otherwise both the id and the addressee must match an entry.
  if (id.empty()) return false;
  for (const auto& sent : d_->sent_requests_)
    if (sent.second == id && sent.first == to) return true;
  return false;
}

XmppReturnStatus XmppClient::SendRaw(const std::string& text) {
  if (d_->engine_ == nullptr) return XMPP_RETURN_BADSTATE;
  return d_->engine_->SendRaw(text);
}

XmppReturnStatus XmppClient::SendStanzaError(const XmlElement* original,
                                             XmppStanzaError code,
                                             const std::string& text) {
  if (d_->engine_ == nullptr) return XMPP_RETURN_BADSTATE;
  return d_->engine_->SendStanzaError(original, code, text);
}

XmppReturnStatus XmppClient::AddTask(XmppTask* task, int level) {
  if (d_->engine_ == nullptr) return XMPP_RETURN_BADSTATE;
  return d_->engine_->AddStanzaHandler(task, level);
}

XmppReturnStatus XmppClient::RemoveTask(XmppTask* task) {
  if (d_->engine_ == nullptr) return XMPP_RETURN_BADSTATE;
  return d_->engine_->RemoveStanzaHandler(task);
}

talk_base::Task* XmppClient::GetParent(int code) {
  // Stanza tasks below the client find it by this code; every other code goes up the task tree.
  if (code == kClientTaskCode) return this;
  return Task::GetParent(code);
}

std::string XmppClient::GetStateName(int state) const {
  // Names the client's own states; all others are named by Task.
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return "PRE_XMPP_LOGIN";
    case STATE_START_XMPP_LOGIN:
      return "START_XMPP_LOGIN";
  }
  return Task::GetStateName(state);
}

}  // namespace buzz
