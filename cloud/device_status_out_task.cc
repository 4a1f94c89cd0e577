/*
 * Turns a DeviceStatus into a presence stanza with one capabilities element, holds it until the
 * task runs, then sends it when the task starts.
 */
#include "cloud/device_status_out_task.h"

#include "cloud/cloud_constants.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

DeviceStatusOutTask::DeviceStatusOutTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::HL_NONE) {}

XmppReturnStatus DeviceStatusOutTask::Send(const DeviceStatus& status) {
  // Once the task has begun, the stanza can no longer change, so a late call is refused and the
  // earlier stanza stands.
  if (GetState() != STATE_INIT) return XMPP_RETURN_BADSTATE;
  // Frees any earlier stanza, so only the latest call's status is sent.
  stanza_.reset(TranslateStatus(status));
  return XMPP_RETURN_OK;
}

XmlElement* DeviceStatusOutTask::TranslateStatus(const DeviceStatus& status) {
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  XmlElement* caps = new XmlElement(QN_CAPS_C, true);
  caps->AddAttr(QN_NODE, kClientCapsNode);
  caps->AddAttr(QN_DEVICE_TYPE, status.device_type);
  caps->AddAttr(QN_DEVICE_NAME, status.device_name);
  caps->AddAttr(QN_VER, status.version);
  caps->AddAttr(QN_DEVICE_IP, status.ip);
  caps->AddAttr(QN_DEVICE_UPNP, status.upnp);
  caps->AddAttr(QN_EXT, kCapsExtShare);
  presence->AddElement(caps);
  ZLOG(LS_INFO) << "sending device status: type:" << status.device_type
                << " name:" << status.device_name
                << " version:" << status.version << " ip:" << status.ip
                << " upnp:" << status.upnp;
  return presence;
}

int DeviceStatusOutTask::ProcessStart() {
  // A task started without a Send ends in error, as does a failed send; success ends the task at
  // once.
  if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK)
    return STATE_ERROR;
  return STATE_DONE;
}

}  // namespace buzz
