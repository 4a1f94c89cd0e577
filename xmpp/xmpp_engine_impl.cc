/*
 * Runs one client XMPP stream. The caller feeds received bytes to HandleInput, and the stanza
 * parser reports stream events through StanzaParseHandler. The engine routes each event first to
 * the login or registration task and, once that task is gone, to iq response tracking and then the
 * stanza handler lists. Outgoing text collects in output_ and reaches the output handler only when
 * a guarded call ends, through CallGuard and LeaveCall, so nested calls produce a single write.
 * Most setters work only in STATE_START; Connect moves to opening, OnBound to open, and
 * CloseWithError or Disconnect to closed, where the state then stays.
 */
#include "xmpp/xmpp_engine_impl.h"

#include <algorithm>
#include <sstream>

#include "talk/base/md5.h"
#include "xmpp/constants.h"
#include "xmpp/sasl_handler.h"
#include "xmpp/sasl_mechanism.h"
#include "xmpp/xml_element.h"
#include "xmpp/xml_printer.h"
#include "xmpp/xmpp_login_task.h"
#include "xmpp/xmpp_register_task.h"

namespace buzz {

namespace {

// Every stanza prints with the stream's prefixes in force: the client
// namespace as default, the streams namespace as "stream".
const std::string* StreamPrefixTable() {
  // The four strings form two prefix-and-namespace pairs, and WriteStanza passes 4 as the table's
  // string count.
  static const std::string table[4] = {"stream", NS_STREAM(), "", NS_CLIENT()};
  return table;
}

// Appended only by Disconnect, and only when the stream had reached STATE_OPEN.
const char kStreamFooter[] = "</stream:stream>";

}  // namespace

XmppEngine* XmppEngine::Create() { return new XmppEngineImpl(); }

// Both tasks are made here, and register_mode_ decides at Connect which one runs.
// stanza_parse_handler_ must be built before stanza_parser_, which takes its address; the
// declaration order in the header keeps that. TLS is required unless SetUseTls(false) is called
// before Connect.
XmppEngineImpl::XmppEngineImpl()
    : stanza_parse_handler_(this),
      stanza_parser_(&stanza_parse_handler_),
      register_mode_(false),
      register_task_(new XmppRegisterTask(this)),
      allow_plain_(false),
      entry_depth_(0),
      tls_needed_(true),
      login_task_(new XmppLoginTask(this)),
      next_id_(0),
      state_(STATE_START),
      encrypted_(false),
      error_code_(ERROR_NONE),
      subcode_(0),
      reset_pending_(false),
      output_handler_(nullptr),
      session_handler_(nullptr) {}

// Frees the outstanding iq entries without calling their handlers; no output or session handler is
// called either.
XmppEngineImpl::~XmppEngineImpl() { DeleteIqEntries(); }

// This and the other state-checked setters return XMPP_RETURN_BADSTATE once Connect has run.
XmppReturnStatus XmppEngineImpl::SetOutputHandler(XmppOutputHandler* handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  output_handler_ = handler;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSessionHandler(
    XmppSessionHandler* handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  session_handler_ = handler;
  return XMPP_RETURN_OK;
}

// Input is accepted only while the state lies between STATE_OPENING and STATE_OPEN in enum order,
// so bytes that arrive before Connect or after close are rejected.
XmppReturnStatus XmppEngineImpl::HandleInput(const char* bytes, size_t len) {
  if (state_ < STATE_OPENING || state_ > STATE_OPEN)
    return XMPP_RETURN_BADSTATE;
  // The guard sends any output written by the parse callbacks in one WriteOutput call after Parse
  // returns, and delays a pending parser reset until Parse has finished.
  CallGuard guard(this);
  stanza_parser_.Parse(bytes, len, false);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::ConnectionClosed(int subcode) {
  if (state_ != STATE_CLOSED) {
    CallGuard guard(this);
    // A nonzero subcode is recorded as a socket error carrying that subcode; zero is recorded as
    // ERROR_CONNECTION_CLOSED.
    if (subcode != 0)
      CloseWithError(ERROR_SOCKET, subcode);
    else
      CloseWithError(ERROR_CONNECTION_CLOSED, 0);
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUser(const Jid& jid) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  user_jid_ = jid;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSaslHandler(SaslHandler* handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  sasl_handler_.reset(handler);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUseTls(bool use_tls) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  tls_needed_ = use_tls;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetTlsServer(const std::string& stream_domain,
                                              const std::string& tls_server) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  stream_domain_ = stream_domain;
  tls_server_ = tls_server;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetRequestedResource(
    const std::string& resource) {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  requested_resource_ = resource;
  return XMPP_RETURN_OK;
}

// Not state-checked; the value matters only when SendStreamHeader runs, where an empty language
// becomes "*".
XmppReturnStatus XmppEngineImpl::SetLanguage(const std::string& lang) {
  lang_ = lang;
  return XMPP_RETURN_OK;
}

void XmppEngineImpl::SetRegisterData(const std::string& user,
                                     const std::string& password,
                                     const std::string& email) {
  register_user_ = user;
  register_password_ = password;
  register_email_ = email;
}

void XmppEngineImpl::SetIdentity(const std::string& platform_id,
                                 const std::string& product_id,
                                 const std::string& oem_id,
                                 const std::string& version) {
  platform_id_ = platform_id;
  product_id_ = product_id;
  oem_id_ = oem_id;
  version_ = version;
}

// Kicks the active task with no element, which makes it write the stream header; the guard then
// flushes that header to the output handler.
XmppReturnStatus XmppEngineImpl::Connect() {
  if (state_ != STATE_START) return XMPP_RETURN_BADSTATE;
  CallGuard guard(this);
  state_ = STATE_OPENING;
  if (register_mode_) {
    if (register_task_) register_task_->IncomingStanza(nullptr, false);
  } else if (login_task_) {
    login_task_->IncomingStanza(nullptr, false);
  }
  // A task that failed at once is dropped here, and later stanzas bypass it.
  DeleteFinishedTasks();
  return XMPP_RETURN_OK;
}

XmppEngine::Error XmppEngineImpl::GetError(int* subcode) {
  if (subcode) *subcode = subcode_;
  return error_code_;
}

// From STATE_OPEN the footer is queued first. The guard then sees the change to closed, flushes
// the footer, closes the connection and reports the new state. No error code is set, so GetError
// stays ERROR_NONE unless an error was recorded earlier.
XmppReturnStatus XmppEngineImpl::Disconnect() {
  if (state_ != STATE_CLOSED) {
    CallGuard guard(this);
    if (state_ == STATE_OPEN) output_ += kStreamFooter;
    state_ = STATE_CLOSED;
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::AddStanzaHandler(XmppStanzaHandler* handler,
                                                  int level) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  if (handler == nullptr || level < 0 || level >= kHandlerLevels)
    return XMPP_RETURN_BADARGUMENT;
  stanza_handlers_[level].push_back(handler);
  return XMPP_RETURN_OK;
}

// Removes every occurrence of the handler at every level; the result is XMPP_RETURN_BADARGUMENT
// only when the handler was at no level.
XmppReturnStatus XmppEngineImpl::RemoveStanzaHandler(
    XmppStanzaHandler* handler) {
  bool found = false;
  for (std::vector<XmppStanzaHandler*>& list : stanza_handlers_) {
    auto end = std::remove(list.begin(), list.end(), handler);
    found = found || end != list.end();
    list.erase(end, list.end());
  }
  return found ? XMPP_RETURN_OK : XMPP_RETURN_BADARGUMENT;
}

XmppReturnStatus XmppEngineImpl::SendStanza(const XmlElement* stanza) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  CallGuard guard(this);
  // While a login task exists it keeps a copy of each stanza and writes the copies only after
  // session setup succeeds; afterwards stanzas go straight to output_.
  if (login_task_)
    login_task_->OutgoingStanza(stanza);
  else
    WriteStanza(stanza);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SendRaw(const std::string& text) {
  // Raw text is refused while the login task exists and is never queued.
  if (state_ == STATE_CLOSED || login_task_) return XMPP_RETURN_BADSTATE;
  CallGuard guard(this);
  output_ += text;
  return XMPP_RETURN_OK;
}

// Ids are decimal counters starting at "0"; the login task also draws its bind and session iq ids
// from here.
std::string XmppEngineImpl::NextId() { return std::to_string(next_id_++); }

// entry_state is the state its guard saw when the call began. Example: Disconnect from STATE_OPEN
// raises the depth from 0 to 1. Here the depth drops back to 0 and the state has moved from open
// to closed, so closing and flushing are both true: the footer is written, the connection is
// closed and the output handler is cleared. A nested call that ends at depth 1 without a close
// leaves output_ for the outer call.
void XmppEngineImpl::LeaveCall(State entry_state) {
  --entry_depth_;
  // Closing is true only for the call during which the state changed to closed, so the connection
  // is closed once.
  bool closing = state_ != entry_state && state_ == STATE_CLOSED;
  bool flushing = closing || entry_depth_ == 0;
  if (flushing && output_handler_) {
    if (!output_.empty()) {
      std::string out;
      out.swap(output_);
      output_handler_->WriteOutput(out.data(), out.size());
    }
    if (closing) {
      output_handler_->CloseConnection();
      output_handler_ = nullptr;
    }
  }
  // Only the outermost call resets the parser and reports the state, so nothing changes under a
  // Parse that is still running.
  if (entry_depth_ > 0) return;
  if (reset_pending_) {
    stanza_parser_.Reset();
    reset_pending_ = false;
  }
  // Last: the handler may destroy the engine.
  if (session_handler_ && state_ != entry_state)
    session_handler_->OnStateChange(state_);
}

void XmppEngineImpl::StanzaParseHandler::StartStream(const XmlElement* header) {
  if (!outer_->Stopped()) outer_->OnStreamStart(header);
}

void XmppEngineImpl::StanzaParseHandler::Stanza(const XmlElement* stanza) {
  if (!outer_->Stopped()) outer_->OnStanza(stanza);
}

void XmppEngineImpl::StanzaParseHandler::EndStream() {
  if (!outer_->Stopped()) outer_->OnStreamEnd(false);
}

void XmppEngineImpl::StanzaParseHandler::XmlError() {
  if (!outer_->Stopped()) outer_->OnStreamEnd(true);
}

// Any end of the received document closes the stream: malformed XML records ERROR_XML, and a clean
// end records ERROR_DOCUMENT_CLOSED.
void XmppEngineImpl::OnStreamEnd(bool is_error) {
  CloseWithError(is_error ? ERROR_XML : ERROR_DOCUMENT_CLOSED, 0);
}

// Tasks mark themselves done on success or failure. Once the login task is gone, SendStanza writes
// directly and OnStanza routes stanzas to iq tracking and the handlers.
void XmppEngineImpl::DeleteFinishedTasks() {
  if (login_task_ && login_task_->IsDone()) login_task_.reset();
  if (register_task_ && register_task_->IsDone()) register_task_.reset();
}

// A stream header that no task is left to take, such as a restart after login has finished, closes
// the stream with ERROR_XML.
void XmppEngineImpl::OnStreamStart(const XmlElement* header) {
  if (register_mode_) {
    if (register_task_) {
      register_task_->IncomingStanza(header, true);
      DeleteFinishedTasks();
      return;
    }
  } else if (login_task_) {
    login_task_->IncomingStanza(header, true);
    DeleteFinishedTasks();
    return;
  }
  CloseWithError(ERROR_XML, 0);
}

void XmppEngineImpl::OnStanza(const XmlElement* stanza) {
  // A stream error is kept for GetStreamError and closes the stream, whatever phase is running.
  if (stanza->Name() == QN_STREAM_ERROR) {
    if (state_ != STATE_CLOSED) {
      stream_error_.reset(new XmlElement(*stanza));
      CloseWithError(ERROR_STREAM, 0);
    }
    return;
  }

  // In register mode, stanzas go only to the register task; when it finishes, the stream is closed
  // here without an error code.
  if (register_mode_) {
    if (register_task_) {
      register_task_->IncomingStanza(stanza, false);
      if (register_task_->IsDone()) {
        register_task_.reset();
        state_ = STATE_CLOSED;
        if (session_handler_) session_handler_->OnStateChange(state_);
      }
    }
    return;
  }

  if (login_task_) {
    login_task_->IncomingStanza(stanza, false);
    DeleteFinishedTasks();
    return;
  }

  // Results and errors that answer an outstanding SendIq go to that request's handler and nowhere
  // else.
  if (HandleIqResponse(stanza)) return;

  // Level 1 sees everything and takes nothing. Handlers may remove
  // themselves while they run, so each list is walked over a copy.
  std::vector<XmppStanzaHandler*> peek = stanza_handlers_[HL_PEEK];
  for (XmppStanzaHandler* handler : peek) handler->HandleStanza(stanza);

  // Levels from HL_SINGLE to HL_ALL are tried in order, and within a level in the order handlers
  // were added; the first handler that returns true ends dispatch.
  for (int level = HL_SINGLE; level <= HL_ALL; ++level) {
    std::vector<XmppStanzaHandler*> list = stanza_handlers_[level];
    for (XmppStanzaHandler* handler : list)
      if (handler->HandleStanza(stanza)) return;
  }

  // Nobody took it: a request is answered; anything else is dropped.
  if (stanza->Name() == QN_IQ) {
    // Only an unhandled get or set iq gets a feature-not-implemented error reply; unclaimed
    // results and errors are never answered.
    const std::string& type = stanza->Attr(QN_TYPE);
    if (type != STR_ERROR && type != STR_RESULT)
      SendStanzaError(stanza, XSE_FEATURE_NOT_IMPLEMENTED, "");
  }
}

// Each stanza is printed on its own and appended to output_; nothing reaches the output handler
// until the guarded call ends.
void XmppEngineImpl::WriteStanza(const XmlElement* stanza) {
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, stanza, StreamPrefixTable(), 4);
  output_ += out.str();
}

// The target is stream_domain_ when it is set, otherwise the domain passed in, which the login
// task takes from the user's JID.
void XmppEngineImpl::SendStreamHeader(const std::string& domain) {
  output_ += "<stream:stream to=\"";
  output_ += stream_domain_.empty() ? domain : stream_domain_;
  output_ += "\" xml:lang=\"";
  output_ += lang_.empty() ? std::string("*") : lang_;
  output_ += "\" version=\"1.0\" xmlns:stream=\"";
  output_ += NS_STREAM();
  output_ += "\" xmlns=\"";
  output_ += NS_CLIENT();
  output_ += "\">\r\n";
}

// Skipped when the server host equals STR_PUBLIC_TALK_SERVER. Otherwise the element carries the
// user JID, the four identity strings from SetIdentity and, as code, the MD5 of those four strings
// joined in that order.
void XmppEngineImpl::SendIdentity() {
  if (server_host_ == STR_PUBLIC_TALK_SERVER) return;
  static const QName kIdentity(true, NS_CLIENT(), "tessaline");
  static const QName kJid(true, NS_CLIENT(), "JID");
  static const QName kPlatform(true, NS_CLIENT(), "platformID");
  static const QName kProduct(true, NS_CLIENT(), "productID");
  static const QName kOem(true, NS_CLIENT(), "OEMID");
  static const QName kVersion(true, NS_CLIENT(), "version");
  static const QName kCode(true, NS_CLIENT(), "code");
  XmlElement identity(kIdentity);
  const struct {
    const QName& name;
    std::string text;
  } children[] = {
      {kJid, user_jid_.ToString()},
      {kPlatform, platform_id_},
      {kProduct, product_id_},
      {kOem, oem_id_},
      {kVersion, version_},
      {kCode, talk_base::MD5(platform_id_ + product_id_ + oem_id_ + version_)},
  };
  // Each child is a heap element holding its text and is handed to identity through AddElement.
  for (const auto& child : children) {
    XmlElement* e = new XmlElement(child.name);
    e->AddText(child.text);
    identity.AddElement(e);
  }
  WriteStanza(&identity);
}

// The TLS server name overrides the domain, and encrypted_ becomes true only when the output
// handler reports that TLS started.
bool XmppEngineImpl::StartTls(const std::string& domain) {
  if (output_handler_ == nullptr) return false;
  if (!output_handler_->StartTls(tls_server_.empty() ? domain : tls_server_))
    return false;
  encrypted_ = true;
  return true;
}

// Only the opening state moves to open, so a stream already closed by an error stays closed.
void XmppEngineImpl::OnBound(const Jid& full_jid) {
  if (state_ != STATE_OPENING) return;
  bound_jid_ = full_jid;
  state_ = STATE_OPEN;
}

// The first error wins: once the stream is closed, later codes and subcodes are ignored. Setting
// error_code_ makes Stopped() true, so parser events from the rest of the input are dropped.
void XmppEngineImpl::CloseWithError(int code, int subcode) {
  if (state_ == STATE_CLOSED) return;
  state_ = STATE_CLOSED;
  error_code_ = static_cast<Error>(code);
  subcode_ = subcode;
}

// Without a SASL handler this returns an empty name, which the login task treats as an
// authentication failure.
std::string XmppEngineImpl::SelectSaslMechanism(
    const std::vector<std::string>& mechanisms, bool encrypted) {
  if (!sasl_handler_) return std::string();
  return sasl_handler_->SelectMechanism(mechanisms, encrypted);
}

SaslMechanism* XmppEngineImpl::MakeSaslMechanism(const std::string& mechanism) {
  if (!sasl_handler_) return nullptr;
  return sasl_handler_->MakeMechanism(mechanism);
}

}  // namespace buzz
