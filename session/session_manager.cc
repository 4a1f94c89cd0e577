/*
 * Keeps the session clients by session type and the live sessions by SessionID, and routes session
 * traffic between them and the XMPP layer. An incoming session iq goes to the session whose key
 * and peer match it; an unmatched initiate that passes the sender, duplicate, type and client
 * checks creates a new session. Each session's outgoing messages, error replies and signalling
 * requests are forwarded through the manager's own signals. Sessions are created only through
 * CreateSession, which connects those signals first. They are deleted only through DestroySession,
 * which notifies the listeners and the client before deleting.
 */
#include "session/session_manager.h"

#include <vector>

#include "platform/settings.h"
#include "session/session_client.h"
#include "session/session_messages.h"
#include "talk/base/helpers.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace cricket {

// The signalling thread is the thread that constructs the manager, and a null worker makes the
// worker thread that same thread. The time-out is read from the settings once, here.
SessionManager::SessionManager(PortAllocator* allocator,
                               talk_base::Thread* worker)
    : allocator_(allocator),
      signaling_thread_(talk_base::Thread::Current()),
      worker_thread_(worker ? worker : talk_base::Thread::Current()),
      timeout_(static_cast<int>(vexa::settings::session_timeout_sec())) {}

SessionManager::~SessionManager() {
  // Only logs: sessions still in the map are not deleted here.
  if (!session_map_.empty())
    LOG(LS_ERROR) << "SessionManager: deleted with " << session_map_.size()
                  << " sessions alive";
}

void SessionManager::AddClient(const std::string& session_type,
                               SessionClient* client) {
  // Registering a type again replaces the earlier client for new sessions; sessions already
  // created keep the client they were given.
  client_map_[session_type] = client;
}

void SessionManager::RemoveClient(const std::string& session_type) {
  client_map_.erase(session_type);
}

SessionClient* SessionManager::GetClient(const std::string& session_type) {
  auto it = client_map_.find(session_type);
  return it == client_map_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string& name,
                                       const std::string& session_type) {
  // Checked first because the other overload calls the client's OnSessionCreate without testing it
  // for null.
  if (!GetClient(session_type)) {
    LOG(LS_ERROR) << "SessionManager: no client for " << session_type;
    return nullptr;
  }
  // A fresh key: an existing session is never replaced.
  SessionID id;
  // The key pairs a random id text with the local name as initiator. If that pair is already in
  // the map, another number is drawn, so an existing entry is never overwritten.
  do {
    id = SessionID(std::to_string(CreateRandomId()), name);
  } while (session_map_.count(id));
  return CreateSession(name, id, session_type, false);
}

Session* SessionManager::CreateSession(const std::string& name,
                                       const SessionID& id,
                                       const std::string& session_type,
                                       bool received_initiate) {
  SessionClient* client = GetClient(session_type);
  Session* session = new Session(this, name, id, session_type, client);
  // Stored before anyone is notified, so GetSession finds the new session from inside the creation
  // callbacks.
  session_map_[id] = session;
  // Connected before the creation signals, so anything the session emits from inside those
  // callbacks (for example an Initiate) is already forwarded.
  session->SignalRequestSignaling.connect(this,
                                          &SessionManager::OnRequestSignaling);
  session->SignalOutgoingMessage.connect(this,
                                         &SessionManager::OnOutgoingMessage);
  session->SignalErrorMessage.connect(this, &SessionManager::OnErrorMessage);
  SignalSessionCreate(session, received_initiate);
  client->OnSessionCreate(session, received_initiate);
  return session;
}

void SessionManager::DestroySession(Session* session) {
  if (!session) return;
  auto it = session_map_.find(session->id());
  // Returns without deleting when the map does not hold this very object under its id.
  if (it == session_map_.end() || it->second != session) return;
  // Listeners and the client are told while the session is still whole; only then is it erased and
  // deleted.
  SignalSessionDestroy(session);
  if (session->client()) session->client()->OnSessionDestroy(session);
  session_map_.erase(it);
  delete session;
}

Session* SessionManager::GetSession(const SessionID& id) {
  auto it = session_map_.find(id);
  return it == session_map_.end() ? nullptr : it->second;
}

void SessionManager::TerminateAll() {
  // Takes a snapshot of the pointers so that the loop does not walk session_map_ itself while
  // Terminate runs; an erase from the map during the walk would invalidate the iterator.
  std::vector<Session*> sessions;
  for (auto& entry : session_map_) sessions.push_back(entry.second);
  for (Session* session : sessions) session->Terminate();
}

bool SessionManager::IsSessionMessage(const buzz::XmlElement* stanza) {
  // A session message is an iq of type "set" whose session child carries type, id and initiator
  // attributes; anything else is rejected.
  if (stanza->Name() != buzz::QN_IQ) return false;
  if (!stanza->HasAttr(buzz::QN_TYPE) ||
      stanza->Attr(buzz::QN_TYPE) != buzz::STR_SET)
    return false;
  const buzz::XmlElement* session = stanza->FirstNamed(QN_SESSION);
  return session && session->HasAttr(buzz::QN_TYPE) &&
         session->HasAttr(buzz::QN_ID) && session->HasAttr(QN_INITIATOR);
}

Session* SessionManager::FindSessionForStanza(const buzz::XmlElement* stanza,
                                              bool incoming) {
  const buzz::XmlElement* session_elem = stanza->FirstNamed(QN_SESSION);
  if (!session_elem) return nullptr;
  auto it = session_map_.find(SessionID(session_elem->Attr(buzz::QN_ID),
                                        session_elem->Attr(QN_INITIATOR)));
  if (it == session_map_.end()) return nullptr;
  // Beyond the key, the stanza's peer (its "from" when incoming, its "to" when outgoing) must
  // equal the session's remote name. For example, a stanza from c@x/r for a session with b@x/r
  // returns null, and a session with no valid remote name never matches.
  buzz::Jid remote(it->second->remote_name());
  buzz::Jid peer(stanza->Attr(incoming ? buzz::QN_FROM : buzz::QN_TO));
  return remote.IsValid() && remote == peer ? it->second : nullptr;
}

std::string SessionManager::FindClientType(
    const buzz::XmlElement* session) {
  // Returns the namespace of the first "description" child that has a registered client. Later
  // description children are ignored, and the result is empty when none qualifies.
  for (const buzz::XmlElement* child = session->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name().LocalPart() == "description" &&
        GetClient(child->Name().Namespace()))
      return child->Name().Namespace();
  }
  return std::string();
}

void SessionManager::OnIncomingMessage(const buzz::XmlElement* stanza) {
  Session* session = FindSessionForStanza(stanza, true);
  if (session) {
    session->OnIncomingMessage(stanza);
    return;
  }

  const buzz::XmlElement* session_elem = stanza->FirstNamed(QN_SESSION);
  // Any unmatched stanza other than an initiate is answered with bad-request, including one from
  // the wrong peer for an existing key.
  if (!session_elem || session_elem->Attr(buzz::QN_TYPE) != kMsgInitiate) {
    SendErrorMessage(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                     "unknown session", nullptr);
    return;
  }

  const buzz::Jid sender(stanza->Attr(buzz::QN_FROM));
  const SessionID id(session_elem->Attr(buzz::QN_ID),
                     session_elem->Attr(QN_INITIATOR));
  // The key names the initiator; only the initiator itself may use it.
  if (!sender.IsValid() || buzz::Jid(id.initiator()) != sender) {
    LOG(LS_WARNING) << "SessionManager: initiate from " << sender.ToString()
                    << " names another initiator";
    SendErrorMessage(stanza, buzz::QN_STANZA_FORBIDDEN, "cancel",
                     "initiator is not the sender", nullptr);
    return;
  }
  // A repeated initiate for a live key is refused and leaves the existing session untouched.
  if (session_map_.count(id)) {
    LOG(LS_WARNING) << "SessionManager: initiate for a session that exists";
    SendErrorMessage(stanza, buzz::QN_STANZA_CONFLICT, "cancel",
                     "session exists", nullptr);
    return;
  }
  const std::string session_type = FindClientType(session_elem);
  if (session_type.empty()) {
    SendErrorMessage(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                     "unknown session description type", nullptr);
    return;
  }
  // GetClient cannot be null here, since FindClientType returns only a type with a registered
  // client.
  if (!GetClient(session_type)->AllowsIncomingSession(sender)) {
    LOG(LS_WARNING) << "SessionManager: initiate from " << sender.ToString()
                    << " refused";
    SendErrorMessage(stanza, buzz::QN_STANZA_FORBIDDEN, "cancel",
                     "session not allowed", nullptr);
    return;
  }

  // The stanza's "to" address becomes the local session name.
  session = CreateSession(stanza->Attr(buzz::QN_TO), id, session_type, true);
  session->OnIncomingMessage(stanza);
  if (session->state() == Session::STATE_INIT) {
    // The initiate was refused (and answered): nothing to keep.
    DestroySession(session);
    return;
  }
  // The client may have rejected it while the initiate was handled.
  if (session->state() != Session::STATE_SENTREJECT && !session->transport())
    session->ChooseTransport(stanza);
}

// Successful responses need no handling.
void SessionManager::OnIncomingResponse(
    const buzz::XmlElement* orig_stanza,
    const buzz::XmlElement* response_stanza) {}

void SessionManager::OnFailedSend(const buzz::XmlElement* orig_stanza,
                                  const buzz::XmlElement* error_stanza) {
  // Matches on the original stanza's "to", since it was outgoing.
  Session* session = FindSessionForStanza(orig_stanza, false);
  if (!session) return;
  buzz::XmlElement* synthetic = nullptr;
  // A null error stanza means no reply arrived. An item-not-found error is made up so the session
  // handles it like a real reply; it is owned here and deleted right after the call.
  if (!error_stanza) {
    synthetic =
        CreateErrorMessage(orig_stanza, buzz::QN_STANZA_ITEM_NOT_FOUND,
                           "cancel", "Recipient did not respond", nullptr);
  }
  session->OnFailedSend(orig_stanza, error_stanza ? error_stanza : synthetic);
  delete synthetic;
}

void SessionManager::OnSignalingReady() {
  for (auto& entry : session_map_) entry.second->OnSignalingReady();
}

buzz::XmlElement* SessionManager::CreateErrorMessage(
    const buzz::XmlElement* stanza, const buzz::QName& name,
    const std::string& type, const std::string& text,
    const buzz::XmlElement* extra) {
  // The caller owns the returned stanza.
  return NewErrorMessage(stanza, name, type, text, extra);
}

void SessionManager::SendErrorMessage(const buzz::XmlElement* stanza,
                                      const buzz::QName& name,
                                      const std::string& type,
                                      const std::string& text,
                                      const buzz::XmlElement* extra_info) {
  buzz::XmlElement* reply =
      CreateErrorMessage(stanza, name, type, text, extra_info);
  // The reply is deleted right after the emission, so a listener copies what it keeps.
  SignalOutgoingMessage(reply);
  delete reply;
}

void SessionManager::OnRequestSignaling(Session* session) {
  // Drops the session argument: one request serves every session.
  SignalRequestSignaling();
}

void SessionManager::OnOutgoingMessage(Session* session,
                                       const buzz::XmlElement* stanza) {
  // Forwarded unchanged; the session still owns the stanza and deletes it after its own emission.
  SignalOutgoingMessage(stanza);
}

void SessionManager::OnErrorMessage(Session* session,
                                    const buzz::XmlElement* stanza,
                                    const buzz::QName& name,
                                    const std::string& type,
                                    const std::string& text,
                                    const buzz::XmlElement* extra_info) {
  // A session's error replies leave through the same path as the manager's own.
  SendErrorMessage(stanza, name, type, text, extra_info);
}

}  // namespace cricket
