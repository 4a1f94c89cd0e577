/*
 * Defines the namespace strings and qualified names declared in the header. The two host-based
 * namespaces are built from the talk_namespace_host setting when the program starts. Every
 * qualified name here is created with the namespace string of its group.
 */
#include "p2p/constants.h"

#include "platform/settings.h"

namespace cricket {

// In this order: each QName below needs the namespace string above it.
const std::string NS_EMPTY;
const std::string NS_GOOGLESESSION =
    vexa::settings::talk_namespace_host() + "/session";
const buzz::QName QN_SESSION(true, NS_GOOGLESESSION, "session");
const buzz::QName QN_REDIRECT_TARGET(true, NS_GOOGLESESSION, "target");
const buzz::QName QN_REDIRECT_COOKIE(true, NS_GOOGLESESSION, "cookie");
const buzz::QName QN_REDIRECT_REGARDING(true, NS_GOOGLESESSION, "regarding");
// The candidate attributes from here on are unqualified, because NS_EMPTY is an empty string.
const buzz::QName QN_INITIATOR(true, NS_EMPTY, "initiator");
const buzz::QName QN_ADDRESS(true, NS_EMPTY, "address");
const buzz::QName QN_PORT(true, NS_EMPTY, "port");
const buzz::QName QN_NETWORK(true, NS_EMPTY, "network");
const buzz::QName QN_GENERATION(true, NS_EMPTY, "generation");
const buzz::QName QN_USERNAME(true, NS_EMPTY, "username");
const buzz::QName QN_PASSWORD(true, NS_EMPTY, "password");
const buzz::QName QN_PREFERENCE(true, NS_EMPTY, "preference");
const buzz::QName QN_PROTOCOL(true, NS_EMPTY, "protocol");
// The older candidate element differs from kQnP2pCandidate below only in namespace: it is in the
// session namespace rather than the transport one.
const buzz::QName kQnLegacyCandidate(true, NS_GOOGLESESSION, "candidate");

const std::string kNsP2pTransport =
    vexa::settings::talk_namespace_host() + "/transport/p2p";
const buzz::QName kQnP2pTransport(true, kNsP2pTransport, "transport");
const buzz::QName kQnP2pCandidate(true, kNsP2pTransport, "candidate");
const buzz::QName kQnP2pUnknownChannelName(true, kNsP2pTransport,
                                           "unknown-channel-name");

}  // namespace cricket
