/*
 * Defines the stanza names declared in the header: "address" is qualified by the client namespace,
 * while its attributes take the empty namespace, as unprefixed XML attributes do.
 */
#include "cloud/upnp_address_info.h"

#include "xmpp/constants.h"
#include "xmpp/xml_constants.h"

namespace buzz {

const QName QN_UPNP_ADDRESS(true, NS_CLIENT(), "address");
const QName QN_UPNP_HOST(true, XmlConstants::empty_string(), "host");
const QName QN_UPNP_PORT(true, XmlConstants::empty_string(), "port");
const QName QN_UPNP_PVERSION(true, XmlConstants::empty_string(), "pversion");
const QName QN_UPNP_PTYPE(true, XmlConstants::empty_string(), "ptype");
const QName QN_UPNP_QUERYTYPE(true, XmlConstants::empty_string(), "querytype");
const QName QN_UPNP_FLAG(true, XmlConstants::empty_string(), "flag");

}  // namespace buzz
