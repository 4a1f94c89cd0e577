/*
 * Builds one keep-alive stanza, a ping iq or a heart-beat presence, sends it when started and
 * ends. MakeStanza must run before Start: without a stanza ProcessStart fails. The task handles no
 * incoming stanzas, so a ping's answer is never read.
 */
#include "cloud/package_sender_task.h"

#include "cloud/cloud_constants.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

PackageSenderTask::PackageSenderTask(talk_base::Task* parent,
                                     const std::string& text, int kind)
    : XmppTask(parent, XmppEngine::HL_NONE),
      sent_(false),
      text_(text),
      kind_(kind) {}

void PackageSenderTask::MakeStanza() {
  // Any kind other than these two leaves stanza_ empty, so the task ends in error.
  if (kind_ == KIND_PING)
    stanza_.reset(MakePing());
  else if (kind_ == KIND_HEART_BEAT)
    stanza_.reset(MakeHeartBeat());
}

XmlElement* PackageSenderTask::MakePing() {
  XmlElement* iq = MakeIq(STR_GET, JID_EMPTY, task_id());
  iq->AddElement(new XmlElement(QN_PING, true));
  return iq;
}

XmlElement* PackageSenderTask::MakeHeartBeat() {
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  XmlElement* caps = new XmlElement(QN_CAPS_C, true);
  caps->AddAttr(QN_NODE, kClientCapsNode);
  // The heart beat carries the computer name as the caps version.
  caps->AddAttr(QN_VER, text_);
  caps->AddAttr(QN_EXT, kCapsExtShare);
  presence->AddElement(caps);
  return presence;
}

int PackageSenderTask::ProcessStart() {
  // A missing stanza or a failed send ends the task in error.
  if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK)
    return STATE_ERROR;
  sent_ = true;
  // The task ends right after one send.
  return STATE_DONE;
}

int PackageSenderTask::ProcessResponse() {
  return sent_ ? STATE_DONE : STATE_BLOCKED;
}

}  // namespace buzz
