// The owner of the Jingle sessions of one logged-in XMPP client and the
// router of their stanzas.
//
// Incoming session stanzas enter through IsSessionMessage and
// OnIncomingMessage; every stanza a session sends, and every error reply,
// leaves through SignalOutgoingMessage (the stanza belongs to the emitter
// and is deleted right after the emission, so a listener copies it).
// Answers to sent stanzas come back through OnIncomingResponse and
// OnFailedSend. Session clients register per session type (the namespace
// of the description element).
//
// An initiate opens a new session only when its initiator is its sender,
// its session key (id, initiator) is not in use, a client serves its
// description type and that client accepts the sender; anything else is
// answered with an error and creates nothing.
//
// Threads: everything here runs on the signalling thread, the thread that
// constructed the manager (the cloud login thread), which also runs the
// XMPP client. The worker thread is only handed to the transports. No lock
// is taken. Sessions must all be destroyed before the manager; clients are
// not owned.
#ifndef SESSION_SESSION_MANAGER_H_
#define SESSION_SESSION_MANAGER_H_

#include <map>
#include <string>

#include "session/session.h"
#include "talk/base/sigslot.h"
#include "xmpp/qname.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace talk_base {
class Thread;
}  // namespace talk_base

namespace cricket {

class PortAllocator;
class SessionClient;

class SessionManager : public sigslot::has_slots {
 public:
  // On the thread that becomes the signalling thread. Without a worker
  // thread the transports work on the signalling thread.
  SessionManager(PortAllocator* allocator, talk_base::Thread* worker);
  ~SessionManager() override;

  talk_base::Thread* signaling_thread() const { return signaling_thread_; }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  PortAllocator* port_allocator() const { return allocator_; }
  // Seconds a session's transport may stay unwritable.
  int session_timeout() const { return timeout_; }

  // Replaces any earlier client of that type.
  void AddClient(const std::string& session_type, SessionClient* client);
  void RemoveClient(const std::string& session_type);
  SessionClient* GetClient(const std::string& session_type);

  // An outgoing session with a fresh id; null when no client is registered
  // for the type.
  Session* CreateSession(const std::string& name,
                         const std::string& session_type);
  // Deletes a session of this manager; null or an unknown session is
  // ignored.
  void DestroySession(Session* session);
  Session* GetSession(const SessionID& id);
  // Terminates every session; they leave when their state messages run.
  void TerminateAll();

  // An iq "set" with a session child carrying "type", "id" and "initiator".
  bool IsSessionMessage(const buzz::XmlElement* stanza);
  void OnIncomingMessage(const buzz::XmlElement* stanza);
  // A "result" answer to a sent session message: nothing to do.
  void OnIncomingResponse(const buzz::XmlElement* orig_stanza,
                          const buzz::XmlElement* response_stanza);
  // Any other answer, or null when none came in time.
  void OnFailedSend(const buzz::XmlElement* orig_stanza,
                    const buzz::XmlElement* error_stanza);
  // Tells every session that signalling may proceed.
  void OnSignalingReady();

  // The error reply to a received stanza (owned by the caller).
  static buzz::XmlElement* CreateErrorMessage(const buzz::XmlElement* stanza,
                                              const buzz::QName& name,
                                              const std::string& type,
                                              const std::string& text,
                                              const buzz::XmlElement* extra);
  void SendErrorMessage(const buzz::XmlElement* stanza,
                        const buzz::QName& name, const std::string& type,
                        const std::string& text,
                        const buzz::XmlElement* extra_info);

  // received_initiate is true for a session made for a peer's initiate.
  sigslot::signal2<Session*, bool> SignalSessionCreate;
  sigslot::signal1<Session*> SignalSessionDestroy;
  sigslot::signal1<const buzz::XmlElement*> SignalOutgoingMessage;
  sigslot::signal0<> SignalRequestSignaling;

 private:
  typedef std::map<SessionID, Session*> SessionMap;
  typedef std::map<std::string, SessionClient*> ClientMap;

  Session* CreateSession(const std::string& name, const SessionID& id,
                         const std::string& session_type,
                         bool received_initiate);
  // The session of the stanza's key whose peer is the stanza's sender
  // (incoming) or addressee (outgoing).
  Session* FindSessionForStanza(const buzz::XmlElement* stanza, bool incoming);
  // The namespace of the first description child that has a client.
  std::string FindClientType(const buzz::XmlElement* session);

  void OnRequestSignaling(Session* session);
  void OnOutgoingMessage(Session* session, const buzz::XmlElement* stanza);
  void OnErrorMessage(Session* session, const buzz::XmlElement* stanza,
                      const buzz::QName& name, const std::string& type,
                      const std::string& text,
                      const buzz::XmlElement* extra_info);

  PortAllocator* allocator_;
  talk_base::Thread* signaling_thread_;
  talk_base::Thread* worker_thread_;
  int timeout_;
  SessionMap session_map_;
  ClientMap client_map_;
};

}  // namespace cricket

#endif  // SESSION_SESSION_MANAGER_H_
