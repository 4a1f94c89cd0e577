// Sends one session stanza for the session manager and waits for the peer's
// answer: a "result" goes back to the manager as a response, an "error" or
// no answer within the send time-out (SESSION_SEND_TIMEOUT, 15 s) as a
// failed send. A stanza that is itself an answer ("result" or "error") is
// sent and the task ends at once. A stanza of the address exchange (an iq
// result with an address child) is never taken as the answer, whatever its
// id: the peer numbers those on its own, and they can meet ours.
//
// Threads: the login thread, under the login's XMPP client, like every
// stanza task. The task keeps its own copy of the stanza; the task runner
// deletes the task once it is done.
#ifndef CLOUD_SESSION_SEND_TASK_H_
#define CLOUD_SESSION_SEND_TASK_H_

#include "talk/base/scoped_ptr.h"
#include "talk/base/sigslot.h"
#include "xmpp/xmpp_task.h"

namespace cricket {

class SessionManager;

class SessionSendTask : public buzz::XmppTask {
 public:
  SessionSendTask(talk_base::Task* parent, SessionManager* session_manager);
  ~SessionSendTask() override;

  // Takes a copy of the stanza; its "id" becomes the task's, or the task's
  // own id is written into the copy. Called once, before Start.
  void Send(const buzz::XmlElement* stanza);

  bool HandleStanza(const buzz::XmlElement* stanza) override;

  // Emitted by the destructor.
  sigslot::signal1<SessionSendTask*> SignalDone;

  // The id the answer must carry.
  const std::string& id() const { return id_; }

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  SessionManager* session_manager_;
  talk_base::scoped_ptr<buzz::XmlElement> stanza_;
  std::string id_;
};

}  // namespace cricket

#endif  // CLOUD_SESSION_SEND_TASK_H_
