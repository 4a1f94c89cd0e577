/*
 * Ties a talk_base::Task to its XmppClient. The constructor finds the client among the parents,
 * draws a task id, registers as a stanza handler at the given level and listens for disconnects.
 * QueueStanza copies stanzas into stanza_queue_, and NextStanza drains them one at a time while
 * next_stanza_ owns the current one. Detach, run by both Stop and the destructor, frees what is
 * queued and unregisters; after that, sends answer XMPP_RETURN_BADSTATE. Static and member helpers
 * build iq elements and match requests and responses by type, child, id and sender.
 */
#include "xmpp/xmpp_task.h"

#include "xmpp/constants.h"
#include "xmpp/rate_limit_manager.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace buzz {

XmppTask::XmppTask(talk_base::Task* parent, int level)
    : Task(parent), client_(nullptr) {
  client_ =
      static_cast<XmppClient*>(parent->GetParent(XmppClient::kClientTaskCode));
  id_ = client_->NextId();
  client_->AddTask(this, level);
  client_->SignalDisconnected.connect(this, &XmppTask::OnDisconnect);
}

XmppTask::~XmppTask() { Detach(); }

void XmppTask::Stop() {
  Detach();
  Task::Stop();
}

void XmppTask::Detach() {
  // Draining through NextStanza frees each queued copy: each pop moves ownership into
  // next_stanza_, and the next call resets it, including a final call that finds the queue empty.
  while (NextStanza() != nullptr) {
  }
  // A null client_ marks the task as detached, so the second Detach (from Stop and then the
  // destructor) skips this block.
  if (client_) {
    client_->RemoveTask(this);
    client_->SignalDisconnected.disconnect(this);
    client_ = nullptr;
  }
}

void XmppTask::OnDisconnect() { Error(); }

XmppReturnStatus XmppTask::SendStanza(const XmlElement* stanza) {
  if (client_ == nullptr) return XMPP_RETURN_BADSTATE;
  return client_->SendStanza(stanza);
}

XmppReturnStatus XmppTask::SendStanzaError(const XmlElement* original,
                                           XmppStanzaError code,
                                           const std::string& text) {
  if (client_ == nullptr) return XMPP_RETURN_BADSTATE;
  return client_->SendStanzaError(original, code, text);
}

void XmppTask::QueueStanza(const XmlElement* stanza) {
  stanza_queue_.push_back(new XmlElement(*stanza));
  Wake();
}

const XmlElement* XmppTask::NextStanza() {
  // The previous stanza is freed on every call, so any pointer returned earlier is invalid once
  // this runs again.
  next_stanza_.reset();
  if (stanza_queue_.empty()) return nullptr;
  next_stanza_.reset(stanza_queue_.front());
  stanza_queue_.pop_front();
  return next_stanza_.get();
}

XmlElement* XmppTask::MakeIq(const std::string& type, const Jid& to,
                             const std::string& id) {
  XmlElement* iq = new XmlElement(QN_IQ);
  if (!type.empty()) iq->AddAttr(QN_TYPE, type);
  if (to != JID_EMPTY) iq->AddAttr(QN_TO, to.ToString());
  if (!id.empty()) iq->AddAttr(QN_ID, id);
  return iq;
}

XmlElement* XmppTask::MakeIqResult(const XmlElement* query) {
  XmlElement* result = new XmlElement(QN_IQ);
  result->AddAttr(QN_TYPE, STR_RESULT);
  // The result is addressed back to the requester, or to no one when the query had no from; the id
  // is copied as is.
  if (query->HasAttr(QN_FROM)) result->AddAttr(QN_TO, query->Attr(QN_FROM));
  result->AddAttr(QN_ID, query->Attr(QN_ID));
  return result;
}

bool XmppTask::MatchRequestIq(const XmlElement* stanza, const std::string& type,
                              const QName& child) {
  return stanza->Name() == QN_IQ && stanza->Attr(QN_TYPE) == type &&
         stanza->FirstNamed(child) != nullptr;
}

bool XmppTask::FromOwnServerOr(const XmlElement* stanza,
                               const Jid& sender) const {
  Jid from(stanza->Attr(QN_FROM));
  // For example, with sender JID_EMPTY and own JID u@d/r, a stanza from d or from u@d matches,
  // while one from u@d/r does not.
  if (from == sender) return true;
  // A named sender must match exactly. Without a client the own server is unknown, so nothing else
  // matches.
  if (sender != JID_EMPTY || client_ == nullptr) return false;
  const Jid& own = client_->jid();
  return from == Jid("", own.Domain(), "") || from == own.BareJid();
}

bool XmppTask::MatchRequestIqFrom(const XmlElement* stanza,
                                  const std::string& type, const QName& child,
                                  const Jid& sender) const {
  return MatchRequestIq(stanza, type, child) && FromOwnServerOr(stanza, sender);
}

bool XmppTask::MatchResponseIq(const XmlElement* stanza, const Jid& to,
                               const std::string& id) const {
  // The name and id are checked first; the sender rule is the same as for requests.
  if (stanza->Name() != QN_IQ || stanza->Attr(QN_ID) != id) return false;
  return FromOwnServerOr(stanza, to);
}

bool XmppTask::CheckRateLimit(const std::string& event, int max_count,
                              int per_seconds) {
  // The manager is used from a static function, so one record keyed by event name is shared by all
  // tasks.
  return task_rate_manager.CheckAndRecord(event, max_count, per_seconds);
}

}  // namespace buzz
