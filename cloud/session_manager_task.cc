/*
 * Bridges the session manager and the XMPP client. HandleStanza queues the stanzas the manager
 * recognises, and ProcessStart feeds them to it one per pass. OnOutgoingMessage starts a fresh
 * SessionSendTask for each stanza the manager emits.
 */
#include "cloud/session_manager_task.h"

#include "cloud/session_send_task.h"
#include "session/session_manager.h"

namespace cricket {

SessionManagerTask::SessionManagerTask(talk_base::Task* parent,
                                       SessionManager* session_manager)
    : buzz::XmppTask(parent, buzz::XmppEngine::HL_SINGLE),
      session_manager_(session_manager) {}

SessionManagerTask::~SessionManagerTask() {}

void SessionManagerTask::EnableOutgoingMessages() {
  session_manager_->SignalOutgoingMessage.connect(
      this, &SessionManagerTask::OnOutgoingMessage);
  session_manager_->SignalRequestSignaling.connect(
      session_manager_, &SessionManager::OnSignalingReady);
}

void SessionManagerTask::OnOutgoingMessage(const buzz::XmlElement* stanza) {
  // Each stanza gets its own sender under this task's parent, so it waits for its own answer and
  // times out independently of the others.
  SessionSendTask* sender = new SessionSendTask(parent(), session_manager_);
  sender->Send(stanza);
  sender->Start();
}

bool SessionManagerTask::HandleStanza(const buzz::XmlElement* stanza) {
  if (!session_manager_->IsSessionMessage(stanza)) return false;
  QueueStanza(stanza);
  return true;
}

int SessionManagerTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  session_manager_->OnIncomingMessage(stanza);
  // Again at once, for the next stanza in the queue.
  return STATE_START;
}

}  // namespace cricket
