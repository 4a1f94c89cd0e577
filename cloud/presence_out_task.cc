/*
 * Sends one presence stanza built before the task starts. Send, SendDirected and SendProbe each
 * build an element and hand it to Replace. Replace owns the element and drops any earlier one, so
 * only the last one built is sent. Once the task has left its initial state, any further element
 * is deleted and bad state is reported. TranslateStatus turns a Status into the show, status,
 * priority, caps and delay children.
 */
#include "cloud/presence_out_task.h"

#include <time.h>

#include "cloud/cloud_constants.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

PresenceOutTask::PresenceOutTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::HL_NONE) {}

XmppReturnStatus PresenceOutTask::Replace(XmlElement* stanza) {
  if (GetState() != STATE_INIT) {
    // The element is deleted here because Replace always takes ownership, even when it refuses it.
    delete stanza;
    return XMPP_RETURN_BADSTATE;
  }
  stanza_.reset(stanza);
  return XMPP_RETURN_OK;
}

XmppReturnStatus PresenceOutTask::Send(const Status& status) {
  // The state is checked before building, so a late call builds no element at all.
  if (GetState() != STATE_INIT) return XMPP_RETURN_BADSTATE;
  return Replace(TranslateStatus(status));
}

XmppReturnStatus PresenceOutTask::SendDirected(const Jid& to,
                                               const Status& status) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BADSTATE;
  XmlElement* presence = TranslateStatus(status);
  presence->AddAttr(QN_TO, to.ToString());
  return Replace(presence);
}

XmppReturnStatus PresenceOutTask::SendProbe(const Jid& to) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BADSTATE;
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  presence->AddAttr(QN_TO, to.ToString());
  presence->AddAttr(QN_TYPE, "probe");
  return Replace(presence);
}

int PresenceOutTask::ProcessStart() {
  if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK)
    return STATE_ERROR;
  return STATE_DONE;
}

std::string PresenceOutTask::DelayStampNow() {
  time_t now = time(nullptr);
  struct tm utc;
  // gmtime_r fills a local struct and gives UTC; the stamp's 17 characters fit the 32-byte buffer.
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%dT%H:%M:%S", &utc);
  return text;
}

XmlElement* PresenceOutTask::TranslateStatus(const Status& status) {
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  // An unavailable presence carries only its type, with no children.
  if (!status.available) {
    presence->AddAttr(QN_TYPE, STR_UNAVAILABLE);
    return presence;
  }
  // Online and offline send no show; DND, chat and XA map to their own words, and every other
  // value maps to away.
  if (status.show != Status::SHOW_ONLINE &&
      status.show != Status::SHOW_OFFLINE) {
    presence->AddElement(new XmlElement(QN_SHOW));
    switch (status.show) {
      case Status::SHOW_DND:
        // Depth 1 puts the text into the child just added rather than into the presence.
        presence->AddText(STR_SHOW_DND, 1);
        break;
      case Status::SHOW_CHAT:
        presence->AddText(STR_SHOW_CHAT, 1);
        break;
      case Status::SHOW_XA:
        presence->AddText(STR_SHOW_XA, 1);
        break;
      default:
        presence->AddText(STR_SHOW_AWAY, 1);
        break;
    }
  }
  presence->AddElement(new XmlElement(QN_STATUS));
  presence->AddText(status.status, 1);
  presence->AddElement(new XmlElement(QN_PRIORITY));
  presence->AddText(std::to_string(status.priority), 1);

  // Caps go out only when caps_known and caps_node are both set.
  if (status.caps_known && status.caps_node) {
    presence->AddElement(new XmlElement(QN_CAPS_C, true));
    presence->AddAttr(QN_NODE, kClientCapsNode, 1);
    presence->AddAttr(QN_VER, status.version, 1);
    std::string ext;
    if (status.share) ext += kCapsExtShare;
    // With voice but no share, ext starts with the blank.
    if (status.voice) ext += " " + kCapsExtVoice;
    presence->AddAttr(QN_EXT, ext, 1);
  }

  // Every available presence gets a delay stamp of the send time.
  presence->AddElement(new XmlElement(kQnDelayX, true));
  presence->AddAttr(kQnStamp, DelayStampNow(), 1);
  return presence;
}

}  // namespace buzz
