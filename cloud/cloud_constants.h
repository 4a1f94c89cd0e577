// Names and words of the cloud module's own stanzas: the XMPP ping, the
// capabilities node the product announces, the device-status attributes and
// the tag of the maker's accounts.
#ifndef CLOUD_CLOUD_CONSTANTS_H_
#define CLOUD_CLOUD_CONSTANTS_H_

#include <cstdint>
#include <string>

#include "xmpp/qname.h"

namespace buzz {

// The URL prefix of the Google Talk namespaces (the talk_namespace_host
// setting, read when the program starts).
extern const std::string kGoogleTalkNsHost;
// The client-capabilities node: the prefix and "/xmpp/client/caps".
extern const std::string kClientCapsNode;

// The feature words of the capabilities element's "ext".
extern const std::string kCapsExtShare;  // "share-v1"
extern const std::string kCapsExtVoice;  // "voice-v1"

// XEP-0199 ping.
extern const std::string NS_PING;
extern const QName QN_PING;

// The device-status presence's attributes (no namespace), and the element
// name defined beside them that no stanza uses.
extern const QName QN_DEVICE_TYPE;
extern const QName QN_DEVICE_NAME;
extern const QName QN_DEVICE_IP;
extern const QName QN_DEVICE_UPNP;
extern const QName QN_DEVICE_STATUS;

}  // namespace buzz

// One error line of the product log: "0x<code>:XMPP Related Error
// Happened(<name>)."
void LogXmppRelatedError(uint32_t code, const char* name);

// In the node of an account of the maker's service.
extern const char kCloudAccountTag[];  // "#zq#"

#endif  // CLOUD_CLOUD_CONSTANTS_H_
