/*
 * Runs one call's signalling exchange. Public calls such as Initiate, Accept, Reject, Redirect and
 * Terminate, and OnIncomingMessage for stanzas from the peer, move a state machine and send
 * session messages through SignalOutgoingMessage. SetState signals at once and posts MSG_STATE to
 * the signalling thread, where OnMessage carries out the follow-up steps, ending in
 * SessionManager::DestroySession. Transport negotiation creates a P2P transport as a potential
 * transport and picks it through an offer (ChooseTransport) or an answer
 * (OnTransportAcceptMessage). SetTransport then attaches every named channel proxy to the chosen
 * transport's channel. A peer that sends no transport element is served in compatibility mode,
 * where candidates travel as legacy "candidates" messages.
 */
#include "session/session.h"

#include "p2p/p2p_transport.h"
#include "p2p/transport.h"
#include "p2p/transport_channel_proxy.h"
#include "session/session_client.h"
#include "session/session_manager.h"
#include "session/session_messages.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace cricket {

namespace {

// Product error codes of the session layer.
const uint32_t kErrSessionResponse = 0xA2000001;
const uint32_t kErrMissingChild = 0xA2000002;
const uint32_t kErrMissingAttribute = 0xA2000004;

// Text that CheckState logs and returns when a peer's message does not fit the session's current
// state.
const char kNotAllowedText[] = "message not allowed in current state";

// An empty transport element in the P2P namespace, owned by the caller; ChooseTransport and
// OnCandidatesMessage build from it the transport offer or answer that an old peer never sends.
buzz::XmlElement* NewP2pTransportElement() {
  return new buzz::XmlElement(kQnP2pTransport, true);
}

}  // namespace

// A value outside the listed states yields "UNKNOWN".
const char* Session::StateName(State state) {
  switch (state) {
    case STATE_INIT: return "INIT";
    case STATE_SENTINITIATE: return "SENTINITIATE";
    case STATE_RECEIVEDINITIATE: return "RECEIVEDINITIATE";
    case STATE_SENTACCEPT: return "SENTACCEPT";
    case STATE_RECEIVEDACCEPT: return "RECEIVEDACCEPT";
    case STATE_SENTMODIFY: return "SENTMODIFY";
    case STATE_RECEIVEDMODIFY: return "RECEIVEDMODIFY";
    case STATE_SENTREJECT: return "SENTREJECT";
    case STATE_RECEIVEDREJECT: return "RECEIVEDREJECT";
    case STATE_SENTREDIRECT: return "SENTREDIRECT";
    case STATE_SENTTERMINATE: return "SENTTERMINATE";
    case STATE_RECEIVEDTERMINATE: return "RECEIVEDTERMINATE";
    case STATE_INPROGRESS: return "INPROGRESS";
    case STATE_DEINIT: return "DEINIT";
    case STATE_FLAGGED: return "FLAGGED";
    case STATE_CHANNEL_WRITABLE: return "CHANNEL_WRITABLE";
  }
  return "UNKNOWN";
}

// A session starts as responder with no transport or descriptions; Initiate or an incoming
// initiate fills them in.
Session::Session(SessionManager* session_manager, const std::string& name,
                 const SessionID& id, const std::string& session_type,
                 SessionClient* client)
    : session_manager_(session_manager),
      name_(name),
      is_initiator_(false),
      id_(id),
      session_type_(session_type),
      client_(client),
      description_(nullptr),
      remote_description_(nullptr),
      state_(STATE_INIT),
      error_(ERROR_NONE),
      transport_(nullptr),
      compatibility_mode_(false) {}

talk_base::Thread* Session::signaling_thread() {
  return session_manager_->signaling_thread();
}

talk_base::Thread* Session::worker_thread() {
  return session_manager_->worker_thread();
}

// DEINIT is signalled first, so listeners hear of the end before the channels, transports and
// descriptions they may reference are deleted.
Session::~Session() {
  state_ = STATE_DEINIT;
  SignalState(this, state_);

  delete description_;
  delete remote_description_;

  // Each proxy is cut from its implementation before SignalDestroyed, in the same order as
  // DestroyChannel.
  for (auto& entry : channels_) {
    entry.second->DisconnectImplementation();
    entry.second->SignalDestroyed(entry.second);
    delete entry.second;
  }
  channels_.clear();

  for (Transport* transport : potential_transports_) delete transport;
  potential_transports_.clear();
  delete transport_;
  transport_ = nullptr;

  for (buzz::XmlElement* elem : candidates_) delete elem;
  candidates_.clear();

  // Drops messages still queued for this session on the signalling thread, such as MSG_STATE or
  // MSG_TIMEOUT, which would otherwise reach the deleted object.
  session_manager_->signaling_thread()->Clear(this);
}

// Works only from INIT, and the session takes ownership of description either way: a refused one
// is deleted. The initiate carries the translated description, one offer per potential transport
// and copies of extra_xml, which the caller keeps.
bool Session::Initiate(const std::string& to, const XmlElements* extra_xml,
                       const SessionDescription* description) {
  if (state_ != STATE_INIT) {
    delete description;
    return false;
  }
  remote_name_ = to;
  is_initiator_ = true;
  delete description_;
  description_ = description;

  // Must come before the offers, which are built from potential_transports_.
  CreateTransports();

  XmlElements children;
  children.push_back(client_->TranslateSessionDescription(description_));
  for (Transport* transport : potential_transports_)
    children.push_back(transport->CreateTransportOffer());
  if (extra_xml) {
    for (const buzz::XmlElement* elem : *extra_xml)
      children.push_back(new buzz::XmlElement(*elem));
  }
  SendSessionMessage(kMsgInitiate, children);
  SetState(STATE_SENTINITIATE);
  // With create true, the P2P transport gets a channel for each proxy already made, so connecting
  // starts before the peer answers.
  ConnectDefaultTransportChannels(true);
  return true;
}

// Ownership of description passes to the session unless it is description_ itself, as when
// ChooseTransport calls Accept(description_); a refused one is deleted.
bool Session::Accept(const SessionDescription* description) {
  if (state_ != STATE_RECEIVEDINITIATE) {
    if (description != description_) delete description;
    return false;
  }
  if (description != description_) {
    delete description_;
    description_ = description;
  }
  is_initiator_ = false;
  // ChooseTransport sends the accept once a transport is chosen.
  if (!transport_) return true;

  SendSessionMessage(kMsgAccept,
                     {client_->TranslateSessionDescription(description_)});
  SetState(STATE_SENTACCEPT);
  return true;
}

// Allowed only after receiving an initiate or modify; MSG_STATE later turns SENTREJECT into a
// terminate that sends no message of its own.
bool Session::Reject() {
  if (state_ != STATE_RECEIVEDINITIATE && state_ != STATE_RECEIVEDMODIFY)
    return false;
  is_initiator_ = false;
  SendSessionMessage(kMsgReject, {});
  SetState(STATE_SENTREJECT);
  return true;
}

// The cookie carries this session's name in a regarding element; OnRedirectMessage copies such a
// cookie into the initiate it sends to the new target.
bool Session::Redirect(const std::string& target) {
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  is_initiator_ = false;

  buzz::XmlElement* target_elem = new buzz::XmlElement(QN_REDIRECT_TARGET);
  target_elem->AddAttr(buzz::QN_NAME, target);
  buzz::XmlElement* cookie = new buzz::XmlElement(QN_REDIRECT_COOKIE);
  buzz::XmlElement* regarding = new buzz::XmlElement(QN_REDIRECT_REGARDING);
  regarding->AddAttr(buzz::QN_NAME, name_);
  cookie->AddElement(regarding);
  SendSessionMessage(kMsgRedirect, {target_elem, cookie});
  SetState(STATE_SENTREDIRECT);
  return true;
}

// Trace after Reject: MSG_STATE sees SENTREJECT and calls Terminate, which sends nothing and sets
// SENTTERMINATE; the next MSG_STATE has the manager destroy the session. A second Terminate
// returns false.
bool Session::Terminate() {
  switch (state_) {
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
      return false;
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
    case STATE_SENTREDIRECT:
      // The reject or redirect already ended the exchange.
      break;
    default:
      SendSessionMessage(kMsgTerminate, {});
      break;
  }
  SetState(STATE_SENTTERMINATE);
  return true;
}

void Session::SendInfoMessage(const XmlElements& elements) {
  SendSessionMessage(kMsgInfo, elements);
}

// Only flag 1 moves the session to FLAGGED; other values are ignored.
void Session::SetFlaggedState(void* unused, int flag) {
  if (flag == 1) SetState(STATE_FLAGGED);
}

// Setting the current state again does nothing, so there is no duplicate signal or MSG_STATE;
// follow-up transitions run later in OnMessage, not inside the caller.
void Session::SetState(State state) {
  if (state == state_) return;
  state_ = state;
  SignalState(this, state_);
  session_manager_->signaling_thread()->Post(this, MSG_STATE);
}

// A non-NONE error posts MSG_ERROR, whose handler terminates the session; a return to NONE only
// signals.
void Session::SetError(Error error) {
  if (error == error_) return;
  error_ = error;
  SignalError(this, error_);
  if (error_ != ERROR_NONE)
    session_manager_->signaling_thread()->Post(this, MSG_ERROR);
}

void Session::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    // Trace: ERROR_TIME posts MSG_ERROR, Terminate sends terminate and sets SENTTERMINATE, and
    // MSG_STATE then destroys the session.
    case MSG_TIMEOUT:
      SetError(ERROR_TIME);
      break;
    case MSG_ERROR:
      Terminate();
      break;
    case MSG_CHANNEL_WRITABLE:
      // Reported to listeners only; state_ keeps its value.
      SignalState(this, STATE_CHANNEL_WRITABLE);
      break;
    case MSG_STATE:
      switch (state_) {
        case STATE_SENTACCEPT:
        case STATE_RECEIVEDACCEPT:
          // The MSG_STATE posted by this step hits the default case and stops.
          SetState(STATE_INPROGRESS);
          break;
        case STATE_SENTREJECT:
        case STATE_RECEIVEDREJECT:
        case STATE_SENTREDIRECT:
          Terminate();
          break;
        case STATE_SENTTERMINATE:
        case STATE_RECEIVEDTERMINATE:
          // Deletes this session.
          session_manager_->DestroySession(this);
          // Nothing may touch members after this call.
          return;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// ---- transports --------------------------------------------------------------

void Session::CreateTransports() {
  // Adds the P2P transport only when no potential transport exists yet, so repeated calls before a
  // choice add no second one.
  if (potential_transports_.empty()) SetPotentialTransports({kNsP2pTransport});
}

// Only the P2P namespace is understood; other names are skipped. The session owns each transport
// made and routes its signals to its own handlers.
void Session::SetPotentialTransports(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name != kNsP2pTransport) continue;
    Transport* transport = new P2PTransport(
        session_manager_->signaling_thread(),
        session_manager_->worker_thread(), session_manager_->port_allocator());
    potential_transports_.push_back(transport);
    transport->SignalConnecting.connect(this, &Session::OnTransportConnecting);
    transport->SignalWritableState.connect(this,
                                           &Session::OnTransportWritable);
    transport->SignalRequestSignaling.connect(
        this, &Session::OnTransportRequestSignaling);
    transport->SignalTransportMessage.connect(
        this, &Session::OnTransportSendMessage);
    transport->SignalTransportError.connect(this,
                                            &Session::OnTransportSendError);
    transport->SignalChannelGone.connect(this,
                                         &Session::OnTransportChannelGone);
  }
}

// Once a transport is chosen, only it answers, and only for its own type; until then, the first
// potential transport of that type answers. Example: after P2P is chosen, any other namespace
// yields null, so the handlers skip its elements.
Transport* Session::GetTransport(const std::string& name) {
  if (transport_) return transport_->type() == name ? transport_ : nullptr;
  for (Transport* transport : potential_transports_)
    if (transport->type() == name) return transport;
  return nullptr;
}

// The other potential transports are deleted. Each existing proxy is then attached to the
// transport's channel of its name, created here if none was made early, before the transport
// connects them.
void Session::SetTransport(Transport* transport) {
  // A peer that answers twice does not restart the channels.
  if (transport == transport_) return;
  transport_ = transport;
  for (Transport* other : potential_transports_)
    if (other != transport) delete other;
  potential_transports_.clear();

  for (auto& entry : channels_) {
    TransportChannelImpl* impl = transport_->GetChannel(entry.first);
    if (!impl) impl = transport_->CreateChannel(entry.first, session_type_);
    entry.second->SetImplementation(impl);
  }
  transport_->ConnectChannels();
}

// OnRedirectMessage passes false: after ResetChannels, the channels already made are reused and
// only reconnected.
void Session::ConnectDefaultTransportChannels(bool create) {
  Transport* transport = GetTransport(kNsP2pTransport);
  if (!transport) return;
  if (create) {
    for (auto& entry : channels_)
      transport->CreateChannel(entry.first, session_type_);
  }
  transport->ConnectChannels();
}

void Session::CreateDefaultTransportChannel(const std::string& name) {
  if (Transport* transport = GetTransport(kNsP2pTransport))
    transport->CreateChannel(name, session_type_);
}

// Goes to the chosen transport, or to every potential one before a choice.
void Session::OnSignalingReady() {
  if (transport_) {
    transport_->OnSignalingReady();
    return;
  }
  for (Transport* transport : potential_transports_)
    transport->OnSignalingReady();
}

// Responder side of the transport offer. The first transport element whose namespace has a
// transport that accepts the offer wins, and later ones are not read. With none, an error is sent;
// otherwise a transport-accept follows (except in compatibility mode), and if the local
// description is already set, Accept sends the session accept now.
bool Session::ChooseTransport(const buzz::XmlElement* stanza) {
  CreateTransports();
  const buzz::XmlElement* session = stanza->FirstNamed(QN_SESSION);
  bool offered = false;
  for (const buzz::XmlElement* child = session ? session->FirstElement()
                                               : nullptr;
       child; child = child->NextElement()) {
    if (child->Name().LocalPart() != "transport") continue;
    offered = true;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (transport && transport->OnTransportOffer(child)) {
      SetTransport(transport);
      break;
    }
  }

  // Only a session element with no transport child at all gets here: an offer naming only unknown
  // transports sets offered, chooses nothing and ends in the error below.
  if (!offered) {
    // An old peer: candidates come as "candidates" in the session
    // namespace and no transport-accept is expected.
    compatibility_mode_ = true;
    Transport* transport = GetTransport(kNsP2pTransport);
    buzz::XmlElement* offer = NewP2pTransportElement();
    if (transport && transport->OnTransportOffer(offer))
      SetTransport(transport);
    delete offer;
  }

  if (!transport_) {
    SendError(stanza, buzz::QN_STANZA_NOT_ACCEPTABLE, "modify",
              "no supported transport in offer");
    return false;
  }
  if (!compatibility_mode_)
    SendSessionMessage(kMsgTransportAccept,
                       {transport_->CreateTransportAnswer()});
  if (description_) Accept(description_);
  return true;
}

// Treated as a writability change so that the time-out is re-armed.
void Session::OnTransportConnecting(Transport* transport) {
  OnTransportWritable(transport);
}

// Any pending time-out is cancelled and is re-armed only while the transport has channels and is
// not writable: a session_timeout of 30 gives 30000 ms, and becoming writable before then cancels
// it.
void Session::OnTransportWritable(Transport* transport) {
  talk_base::Thread* thread = session_manager_->signaling_thread();
  thread->Clear(this, MSG_TIMEOUT);
  if (transport->HasChannels() && !transport->writable())
    thread->PostDelayed(session_manager_->session_timeout() * 1000, this,
                        MSG_TIMEOUT);
}

void Session::OnTransportRequestSignaling(Transport* transport) {
  SignalRequestSignaling(this);
}

// In compatibility mode, the children of each transport element are copied, renamed to the legacy
// candidate name and sent in one candidates message, and the original elements are deleted here.
// Otherwise the elements go into a transport-info message.
void Session::OnTransportSendMessage(
    Transport* transport, const std::vector<buzz::XmlElement*>& elements) {
  if (compatibility_mode_) {
    XmlElements candidates;
    for (buzz::XmlElement* elem : elements) {
      for (const buzz::XmlElement* child = elem->FirstElement(); child;
           child = child->NextElement()) {
        buzz::XmlElement* copy = new buzz::XmlElement(*child);
        copy->SetName(kQnLegacyCandidate);
        candidates.push_back(copy);
      }
      delete elem;
    }
    SendSessionMessage(kMsgCandidates, candidates);
    return;
  }
  // Before a choice, P2P transport-info is also kept in candidates_; OnTransportAcceptMessage
  // resends it in legacy form if the peer turns out to be old, or drops it.
  if (!transport_ && transport->type() == kNsP2pTransport) {
    for (buzz::XmlElement* elem : elements)
      candidates_.push_back(new buzz::XmlElement(*elem));
  }
  SendSessionMessage(kMsgTransportInfo, elements);
}

void Session::OnTransportSendError(Transport* transport,
                                   const buzz::XmlElement* stanza,
                                   const buzz::QName& name,
                                   const std::string& type,
                                   const std::string& text,
                                   const buzz::XmlElement* extra_info) {
  SignalErrorMessage(this, stanza, name, type, text, extra_info);
}

void Session::OnTransportChannelGone(Transport* transport,
                                     const std::string& name) {
  SignalChannelGone(this, name);
}

// ---- channels ------------------------------------------------------------------

TransportChannel* Session::CreateChannel(const std::string& name) {
  // A duplicate name yields null and leaves the existing proxy in place.
  if (channels_.count(name)) {
    LOG(LS_ERROR) << "Session: channel " << name << " exists already";
    return nullptr;
  }
  TransportChannelProxy* proxy = new TransportChannelProxy(name, session_type_);
  channels_[name] = proxy;
  proxy->SignalWritableState.connect(this, &Session::OnChannelWritableState);
  // With a chosen transport, the proxy is attached now; otherwise SetTransport attaches it later.
  if (transport_) {
    TransportChannelImpl* impl = transport_->GetChannel(name);
    if (!impl) impl = transport_->CreateChannel(name, session_type_);
    proxy->SetImplementation(impl);
  } else if (state_ == STATE_SENTINITIATE) {
    // Starts connecting early; the proxy is attached when the transport is
    // chosen.
    CreateDefaultTransportChannel(name);
  }
  return proxy;
}

TransportChannel* Session::GetChannel(const std::string& name) {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

// A channel that is not the registered proxy of its name is ignored.
void Session::DestroyChannel(TransportChannel* channel) {
  auto it = channels_.find(channel->name());
  if (it == channels_.end() || it->second != channel) return;
  TransportChannelProxy* proxy = it->second;
  channels_.erase(it);
  // The worker raises the proxy's packet and state signals: they stop there
  // first, so that the listeners told of the destruction may go at once.
  proxy->DisconnectImplementation();
  proxy->SignalDestroyed(proxy);
  delete proxy;
}

// Null when no proxy has that name.
TransportChannelImpl* Session::GetImplementation(TransportChannel* channel) {
  auto it = channels_.find(channel->name());
  return it == channels_.end() ? nullptr : it->second->impl();
}

// Only becoming writable is posted; a proxy that turns unwritable posts nothing here.
void Session::OnChannelWritableState(TransportChannel* channel) {
  // Worker thread: the session's listeners live on the signalling thread.
  if (channel->writable())
    session_manager_->signaling_thread()->Post(this, MSG_CHANNEL_WRITABLE);
}

// ---- outgoing messages ---------------------------------------------------------

void Session::SendSessionMessage(const std::string& type,
                                 const XmlElements& children) {
  // Wraps the children in the session element of an iq to remote_name_ that carries this session's
  // id and initiator. The iq goes out through SignalOutgoingMessage and is deleted with its
  // children right after, so listeners must copy what they keep.
  buzz::XmlElement* iq =
      NewSessionMessage(remote_name_, type, id_.id_text(), id_.initiator());
  buzz::XmlElement* session = iq->FirstElement();
  for (buzz::XmlElement* child : children) session->AddElement(child);
  SignalOutgoingMessage(this, iq);
  delete iq;
}

void Session::SendAcknowledgementMessage(const buzz::XmlElement* stanza,
                                         const std::string& to) {
  // The acknowledgement reuses the stanza's id so that the peer can match it.
  buzz::XmlElement* ack = NewAcknowledgement(to, stanza->Attr(buzz::QN_ID));
  SignalOutgoingMessage(this, ack);
  delete ack;
}

void Session::SendError(const buzz::XmlElement* stanza,
                        const buzz::QName& condition, const std::string& type,
                        const std::string& text) {
  // No stanza is built here; SignalErrorMessage listeners form the error reply.
  SignalErrorMessage(this, stanza, condition, type, text, nullptr);
}

// ---- incoming messages ---------------------------------------------------------

void Session::OnIncomingMessage(const buzz::XmlElement* stanza) {
  // Only set iqs with a session element are handled; results, errors and other stanzas are dropped
  // silently.
  if (stanza->Attr(buzz::QN_TYPE) != buzz::STR_SET) return;
  const buzz::XmlElement* session = stanza->FirstNamed(QN_SESSION);
  if (!session) return;

  // A redirect replaces the remote name; its sender gets the answer.
  const std::string sender = remote_name_;
  const std::string& type = session->Attr(buzz::QN_TYPE);
  bool handled;
  if (type == kMsgInitiate) {
    handled = OnInitiateMessage(stanza, session);
  } else if (type == kMsgAccept) {
    handled = OnAcceptMessage(stanza, session);
  } else if (type == kMsgReject) {
    handled = OnRejectMessage(stanza, session);
  } else if (type == kMsgRedirect) {
    handled = OnRedirectMessage(stanza, session);
  } else if (type == kMsgInfo) {
    handled = OnInfoMessage(stanza, session);
  } else if (type == kMsgTransportAccept) {
    handled = OnTransportAcceptMessage(stanza, session);
  } else if (type == kMsgTransportInfo) {
    handled = OnTransportInfoMessage(stanza, session);
  } else if (type == kMsgTerminate) {
    handled = OnTerminateMessage(stanza, session);
  } else if (type == kMsgCandidates) {
    handled = OnCandidatesMessage(stanza, session);
  } else {
    SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
              "unknown session message type");
    return;
  }
  // A handler that returns false gets no acknowledgement; most have already sent an error.
  if (handled)
    SendAcknowledgementMessage(stanza,
                               type == kMsgRedirect ? sender : remote_name_);
}

// Example: an accept arriving in INIT fails here with a not-allowed error and gets no
// acknowledgement.
bool Session::CheckState(const buzz::XmlElement* stanza, State state) {
  if (state_ == state) return true;
  ZLOG_ERROR_CODE(kErrMissingChild) << kNotAllowedText;
  SendError(stanza, buzz::QN_STANZA_NOT_ALLOWED, "modify", kNotAllowedText);
  return false;
}

// The description element is sought in the session type's namespace; when it is missing, a
// bad-request error names both the session element and the child sought.
const buzz::XmlElement* Session::RequireDescription(
    const buzz::XmlElement* stanza, const buzz::XmlElement* session) {
  // Looked up, not interned: the type is a registered namespace anyway.
  const buzz::QName name(session_type_, "description");
  const buzz::XmlElement* description = session->FirstNamed(name);
  if (description) return description;
  const std::string text = "element '" + session->Name().Merged() +
                           "' missing required child '" + name.Merged() + "'";
  ZLOG_ERROR_CODE(kErrMissingChild) << text;
  SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", text);
  return nullptr;
}

// Only from INIT: the client builds the remote description, the stanza's from address becomes the
// remote name, and the session becomes responder.
bool Session::OnInitiateMessage(const buzz::XmlElement* stanza,
                                const buzz::XmlElement* session) {
  if (!CheckState(stanza, STATE_INIT)) return false;
  const buzz::XmlElement* description = RequireDescription(stanza, session);
  if (!description) return false;
  delete remote_description_;
  remote_description_ = client_->CreateSessionDescription(description);
  is_initiator_ = false;
  remote_name_ = stanza->Attr(buzz::QN_FROM);
  SetState(STATE_RECEIVEDINITIATE);
  return true;
}

// Only while the initiate is outstanding; the new remote description replaces any earlier one.
bool Session::OnAcceptMessage(const buzz::XmlElement* stanza,
                              const buzz::XmlElement* session) {
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  const buzz::XmlElement* description = RequireDescription(stanza, session);
  if (!description) return false;
  delete remote_description_;
  remote_description_ = client_->CreateSessionDescription(description);
  SetState(STATE_RECEIVEDACCEPT);
  return true;
}

// Only while the initiate is outstanding; MSG_STATE then terminates without a terminate message.
bool Session::OnRejectMessage(const buzz::XmlElement* stanza,
                              const buzz::XmlElement* session) {
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  SetState(STATE_RECEIVEDREJECT);
  return true;
}

// Example: with remote name a@x/r1, a target of a@x/r2 shares the bare address and is followed,
// while b@x/r is refused, answered with an error, and the session terminates.
bool Session::OnRedirectMessage(const buzz::XmlElement* stanza,
                                const buzz::XmlElement* session) {
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  const buzz::XmlElement* target = session->FirstNamed(QN_REDIRECT_TARGET);
  if (!target) {
    const std::string text = "element '" + session->Name().Merged() +
                             "' missing required child '" +
                             QN_REDIRECT_TARGET.Merged() + "'";
    ZLOG_ERROR_CODE(kErrMissingChild) << text;
    SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", text);
    return false;
  }
  if (!target->HasAttr(buzz::QN_NAME)) {
    const std::string text = "element '" + target->Name().Merged() +
                             "' missing required attribute '" +
                             buzz::QN_NAME.Merged() + "'";
    ZLOG_ERROR_CODE(kErrMissingAttribute) << text;
    SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", text);
    return false;
  }
  const std::string& new_remote = target->Attr(buzz::QN_NAME);
  // Following a redirect to somebody else would hand this session (and
  // later its candidates) to a party the user never called.
  if (!buzz::Jid(new_remote).BareEquals(buzz::Jid(remote_name_)) ||
      !buzz::Jid(new_remote).IsValid()) {
    LOG(LS_WARNING) << "Session " << id_.id_text()
                    << ": redirect to another address refused";
    SendError(stanza, buzz::QN_STANZA_NOT_ALLOWED, "cancel",
              "redirect to another address refused");
    Terminate();
    return false;
  }

  // The new initiate reuses the description and echoes the peer's cookie. The state stays
  // SENTINITIATE, the time-out is cleared, and the transports are reset and reconnected without
  // new channels.
  remote_name_ = new_remote;
  XmlElements children;
  children.push_back(client_->TranslateSessionDescription(description_));
  if (const buzz::XmlElement* cookie = session->FirstNamed(QN_REDIRECT_COOKIE))
    children.push_back(new buzz::XmlElement(*cookie));
  SendSessionMessage(kMsgInitiate, children);

  session_manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  for (Transport* transport : potential_transports_)
    transport->ResetChannels();
  ConnectDefaultTransportChannels(false);
  return true;
}

// Accepted in any state; listeners get copies that are deleted after the signal, so they must copy
// what they keep.
bool Session::OnInfoMessage(const buzz::XmlElement* stanza,
                            const buzz::XmlElement* session) {
  XmlElements copies = CloneXmlChildren(session);
  SignalInfoMessage(this, copies);
  for (buzz::XmlElement* copy : copies) delete copy;
  return true;
}

// Exactly one element in a known transport namespace must be an acceptable answer. Unknown
// namespaces are skipped, a second known one or a refused answer is a bad request, and having none
// is not allowed.
bool Session::OnTransportAcceptMessage(const buzz::XmlElement* stanza,
                                       const buzz::XmlElement* session) {
  const buzz::XmlElement* accepted = nullptr;
  for (const buzz::XmlElement* child = session->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name().LocalPart() != "transport") continue;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (!transport) continue;
    if (accepted) {
      SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                "transport-accept has two answers");
      return false;
    }
    if (!transport->OnTransportAnswer(child)) {
      SendError(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                "transport-accept is not acceptable");
      return false;
    }
    SetTransport(transport);
    accepted = child;
  }
  if (!accepted) {
    SendError(stanza, buzz::QN_STANZA_NOT_ALLOWED, "modify",
              "no supported transport in answer");
    return false;
  }

  // Candidates saved before the answer are resent in legacy form only to an old peer; a current
  // peer already has them as transport-info.
  XmlElements saved;
  saved.swap(candidates_);
  if (compatibility_mode_ && !saved.empty()) {
    OnTransportSendMessage(transport_, saved);  // consumes them
  } else {
    for (buzz::XmlElement* elem : saved) delete elem;
  }
  return true;
}

// Each transport element in a known namespace goes to its transport; the first refusal stops the
// loop and withholds the acknowledgement.
bool Session::OnTransportInfoMessage(const buzz::XmlElement* stanza,
                                     const buzz::XmlElement* session) {
  for (const buzz::XmlElement* child = session->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name().LocalPart() != "transport") continue;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (transport && !transport->OnTransportMessage(child, stanza))
      return false;
  }
  return true;
}

// Accepted in any state: each child's local name is reported as a reason and its first child is
// logged; SetState ignores a repeat.
bool Session::OnTerminateMessage(const buzz::XmlElement* stanza,
                                 const buzz::XmlElement* session) {
  for (const buzz::XmlElement* reason = session->FirstElement(); reason;
       reason = reason->NextElement()) {
    SignalReceivedTerminateReason(this, reason->Name().LocalPart());
    if (const buzz::XmlElement* debug = reason->FirstElement())
      LOG(LS_VERBOSE) << "Received error on call: "
                      << debug->Name().LocalPart();
  }
  SetState(STATE_RECEIVEDTERMINATE);
  return true;
}

// With no transport yet, compatibility mode is set first and an empty P2P answer is run through
// OnTransportAcceptMessage, so any saved candidates are resent in legacy form. Each legacy
// candidate is then copied, renamed to a P2P candidate and handed to the transport in one P2P
// element.
bool Session::OnCandidatesMessage(const buzz::XmlElement* stanza,
                                  const buzz::XmlElement* session) {
  if (!transport_) {
    compatibility_mode_ = true;
    buzz::XmlElement accept(QN_SESSION, true);
    accept.AddAttr(buzz::QN_TYPE, kMsgTransportAccept);
    accept.AddElement(NewP2pTransportElement());
    OnTransportAcceptMessage(stanza, &accept);
    if (!transport_) return false;
  }

  buzz::XmlElement candidates(kQnP2pTransport, true);
  for (const buzz::XmlElement* child = session->FirstNamed(kQnLegacyCandidate);
       child; child = child->NextNamed(kQnLegacyCandidate)) {
    buzz::XmlElement* copy = new buzz::XmlElement(*child);
    copy->SetName(kQnP2pCandidate);
    candidates.AddElement(copy);
  }
  return transport_->OnTransportMessage(&candidates, stanza);
}

// Called with the stanza that failed and the error reply, which may be null; without an error
// element, the error type stays "cancel".
void Session::OnFailedSend(const buzz::XmlElement* orig_stanza,
                           const buzz::XmlElement* error_stanza) {
  const buzz::XmlElement* session = orig_stanza->FirstNamed(QN_SESSION);
  std::string error_type = "cancel";
  const buzz::XmlElement* error =
      error_stanza ? error_stanza->FirstNamed(buzz::QN_ERROR) : nullptr;
  if (error) {
    error_type = error->Attr(buzz::QN_TYPE);
    ZLOG_ERROR_CODE(kErrSessionResponse)
        << "Session error:\n" << RedactedXml(error) << "\n"
        << "in response to:\n"
        << (session ? RedactedXml(session) : std::string());
  }

  const std::string type = session ? session->Attr(buzz::QN_TYPE) : "";
  if (type == kMsgTransportInfo || type == kMsgCandidates) {
    // Transport messages never end the session themselves: a lasting loss
    // of writability does, through the time-out.
    for (const buzz::XmlElement* child = error ? error->FirstElement()
                                               : nullptr;
         child; child = child->NextElement()) {
      // Each child of the error element is offered to the transport of its namespace; only a
      // transport that refuses it sets ERROR_RESPONSE.
      Transport* transport = GetTransport(child->Name().Namespace());
      if (transport && !transport->OnTransportError(session, child)) {
        SetError(ERROR_RESPONSE);
        return;
      }
    }
    return;
  }
  // Example: type "wait" keeps the session, while "cancel", or no error element at all, sets
  // ERROR_RESPONSE and, through MSG_ERROR, terminates it.
  if (error_type != "continue" && error_type != "wait")
    SetError(ERROR_RESPONSE);
}

}  // namespace cricket
