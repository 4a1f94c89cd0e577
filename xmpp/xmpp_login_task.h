// Takes a fresh client stream from the stream header to an open session:
// features, STARTTLS, SASL and the identity element, stream restarts,
// resource binding with the server-list check, and the session request.
//
// The engine creates the task with itself, feeds it every element until it
// reports done (success or failure), and then deletes it. Stanzas the
// engine is asked to send meanwhile are queued here and written, in order,
// once the session is open; a failed login drops them unsent.
#ifndef XMPP_XMPP_LOGIN_TASK_H_
#define XMPP_XMPP_LOGIN_TASK_H_

#include <deque>
#include <string>

#include "talk/base/scoped_ptr.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_engine.h"

namespace buzz {

class QName;
class SaslMechanism;
class XmlElement;
class XmppEngineImpl;

class XmppLoginTask {
 public:
  explicit XmppLoginTask(XmppEngineImpl* engine);
  ~XmppLoginTask();
  XmppLoginTask(const XmppLoginTask&) = delete;
  XmppLoginTask& operator=(const XmppLoginTask&) = delete;

  bool IsDone() const { return state_ == LOGINSTATE_DONE; }
  // element is null when the stream is being opened; is_start marks the
  // server's stream header.
  void IncomingStanza(const XmlElement* element, bool is_start);
  // Keeps a copy to send once logged in.
  void OutgoingStanza(const XmlElement* element);

 private:
  enum LoginState {
    LOGINSTATE_INIT = 0,
    LOGINSTATE_STREAMSTART_SENT = 1,
    LOGINSTATE_STARTED_XMPP = 2,
    LOGINSTATE_TLS_INIT = 3,
    LOGINSTATE_AUTH_INIT = 4,
    LOGINSTATE_BIND_INIT = 5,
    LOGINSTATE_TLS_REQUESTED = 6,
    LOGINSTATE_SASL_RUNNING = 7,
    LOGINSTATE_BIND_REQUESTED = 8,
    LOGINSTATE_SESSION_REQUESTED = 9,
    LOGINSTATE_DONE = 10,
  };

  bool Advance();
  const XmlElement* NextStanza();
  bool HandleStartStream(const XmlElement* element);
  bool HandleFeatures(const XmlElement* element);
  const XmlElement* GetFeature(const QName& name);
  bool Failure(XmppEngine::Error reason);
  void FlushQueuedStanzas();
  // A server list during binding: true when it names this server.
  bool HandleServerList(const XmlElement* element);

  XmppEngineImpl* engine_;
  bool auth_needed_;
  int state_;
  const XmlElement* pending_stanza_;
  bool is_start_;
  std::string iq_id_;
  talk_base::scoped_ptr<XmlElement> features_;
  Jid full_jid_;
  std::deque<XmlElement*> queued_stanzas_;
  talk_base::scoped_ptr<SaslMechanism> sasl_mechanism_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_LOGIN_TASK_H_
