// Connects the session manager to the login's XMPP client: every incoming
// session stanza goes to the manager (and to no later stanza handler), and
// every stanza the manager emits goes out through a SessionSendTask of its
// own, which brings the peer's answer, or its absence, back to the manager.
//
// Threads: the login thread. The call client creates the task when the
// stream opens; the client's task tree owns it until the login ends. The
// session manager is not owned and must outlive the stepping of the task
// (the call client deletes it only after the login's loop has ended).
#ifndef CLOUD_SESSION_MANAGER_TASK_H_
#define CLOUD_SESSION_MANAGER_TASK_H_

#include "xmpp/xmpp_task.h"

namespace cricket {

class SessionManager;

class SessionManagerTask : public buzz::XmppTask {
 public:
  SessionManagerTask(talk_base::Task* parent, SessionManager* session_manager);
  ~SessionManagerTask() override;

  // From now on the manager's outgoing stanzas are sent, and its requests
  // for signalling are answered by the manager itself.
  void EnableOutgoingMessages();
  // One stanza of the manager; the caller keeps it, a copy is sent.
  void OnOutgoingMessage(const buzz::XmlElement* stanza);

  bool HandleStanza(const buzz::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;

 private:
  SessionManager* session_manager_;
};

}  // namespace cricket

#endif  // CLOUD_SESSION_MANAGER_TASK_H_
