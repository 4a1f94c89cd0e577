#include "cloud/session_send_task.h"

#include "cloud/upnp_address_info.h"
#include "platform/settings.h"
#include "session/session_manager.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace cricket {

SessionSendTask::SessionSendTask(talk_base::Task* parent,
                                 SessionManager* session_manager)
    : buzz::XmppTask(parent, buzz::XmppEngine::HL_SINGLE),
      session_manager_(session_manager) {
  SetTimeoutSeconds(
      static_cast<int>(vexa::settings::session_send_timeout_sec()));
}

SessionSendTask::~SessionSendTask() { SignalDone(this); }

void SessionSendTask::Send(const buzz::XmlElement* stanza) {
  stanza_.reset(new buzz::XmlElement(*stanza));
  if (stanza_->HasAttr(buzz::QN_ID)) {
    id_ = stanza_->Attr(buzz::QN_ID);
  } else {
    id_ = task_id();
    stanza_->SetAttr(buzz::QN_ID, id_);
  }
}

int SessionSendTask::ProcessStart() {
  if (!stanza_) return STATE_DONE;
  SendStanza(stanza_.get());
  // Only a request waits for its answer; an answer of our own is done.
  return stanza_->Attr(buzz::QN_TYPE) == buzz::STR_SET ? STATE_RESPONSE
                                                       : STATE_DONE;
}

bool SessionSendTask::HandleStanza(const buzz::XmlElement* stanza) {
  if (!stanza_) return false;
  if (!MatchResponseIq(stanza, buzz::Jid(stanza_->Attr(buzz::QN_TO)), id_))
    return false;
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  if (type != buzz::STR_RESULT && type != buzz::STR_ERROR) return false;
  // The address exchange's requests and answers are results too, with ids
  // the peer counts on its own: one that happens to carry our id is still
  // no reply of a session, and goes on to the address-list tasks.
  if (stanza->FirstNamed(buzz::QN_UPNP_ADDRESS) != nullptr) return false;
  QueueStanza(stanza);
  return true;
}

int SessionSendTask::ProcessResponse() {
  // A closed stream ends the wait without a word to the manager.
  buzz::XmppClient* client = GetClient();
  if (client == nullptr || client->GetState() != buzz::XmppEngine::STATE_OPEN)
    return STATE_DONE;
  const buzz::XmlElement* reply = NextStanza();
  if (reply == nullptr) return STATE_BLOCKED;
  if (reply->Attr(buzz::QN_TYPE) == buzz::STR_RESULT)
    session_manager_->OnIncomingResponse(stanza_.get(), reply);
  else
    session_manager_->OnFailedSend(stanza_.get(), reply);
  return STATE_DONE;
}

int SessionSendTask::OnTimeout() {
  if (stanza_) session_manager_->OnFailedSend(stanza_.get(), nullptr);
  return STATE_DONE;
}

}  // namespace cricket
