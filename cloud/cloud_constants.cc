/*
 * Defines the cloud module's namespace strings, capability words, ping and device-status names,
 * the maker's account tag and its XMPP error logger.
 */
#include "cloud/cloud_constants.h"

#include "platform/settings.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/constants.h"
#include "xmpp/xml_constants.h"

namespace buzz {

// Both prefixes are built from the setting while namespace-scope objects are initialized, so the
// setting must already answer at that point.
const std::string kGoogleTalkNsHost(vexa::settings::talk_namespace_host());
const std::string kClientCapsNode(vexa::settings::talk_namespace_host() + "/xmpp/client/caps");

const std::string kCapsExtShare("share-v1");
const std::string kCapsExtVoice("voice-v1");

const std::string NS_PING("urn:xmpp:ping");
const QName QN_PING(true, NS_PING, "ping");

// The empty namespace makes these match attributes that carry no namespace.
const QName QN_DEVICE_TYPE(true, XmlConstants::empty_string(), "devicetype");
const QName QN_DEVICE_NAME(true, XmlConstants::empty_string(), "devicename");
const QName QN_DEVICE_IP(true, XmlConstants::empty_string(), "ip");
const QName QN_DEVICE_UPNP(true, XmlConstants::empty_string(), "upnp");
// Unlike the attributes above it, this name is in the client namespace.
const QName QN_DEVICE_STATUS(true, NS_CLIENT(), "devicestatus");

}  // namespace buzz

const char kCloudAccountTag[] = "#zq#";

void LogXmppRelatedError(uint32_t code, const char* name) {
  ZLOG_ERROR_CODE(code) << "XMPP Related Error Happened(" << name << ").";
}
