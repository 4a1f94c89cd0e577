// The names of the session and P2P transport namespaces that the transport,
// the P2P transport and the Jingle sessions share: namespace strings and
// qualified names of the session, candidate and transport elements and
// attributes.
//
// The two Google Talk namespaces start with the talk_namespace_host setting
// (read once, when the program starts), so both ends of a call must run
// with the same value. The objects are built by this unit's initialiser,
// before main, in the order declared; code running after main reads them
// freely from any thread. Another unit's static initialiser must not read
// them (the order between units is not fixed).
#ifndef P2P_CONSTANTS_H_
#define P2P_CONSTANTS_H_

#include <string>

#include "xmpp/qname.h"

namespace cricket {

// Session namespace and the names of session messages.
extern const std::string NS_EMPTY;          // ""
extern const std::string NS_GOOGLESESSION;  // host + "/session"
extern const buzz::QName QN_SESSION;
extern const buzz::QName QN_REDIRECT_TARGET;
extern const buzz::QName QN_REDIRECT_COOKIE;
extern const buzz::QName QN_REDIRECT_REGARDING;
extern const buzz::QName QN_INITIATOR;

// Attributes of a candidate (in the empty namespace).
extern const buzz::QName QN_ADDRESS;
extern const buzz::QName QN_PORT;
extern const buzz::QName QN_NETWORK;
extern const buzz::QName QN_GENERATION;
extern const buzz::QName QN_USERNAME;
extern const buzz::QName QN_PASSWORD;
extern const buzz::QName QN_PREFERENCE;
extern const buzz::QName QN_PROTOCOL;

// The candidate element of the older session format.
extern const buzz::QName kQnLegacyCandidate;

// The P2P transport: its namespace (also the transport's type), its
// transport and candidate elements and its unknown-channel error element.
extern const std::string kNsP2pTransport;  // host + "/transport/p2p"
extern const buzz::QName kQnP2pTransport;
extern const buzz::QName kQnP2pCandidate;
extern const buzz::QName kQnP2pUnknownChannelName;

}  // namespace cricket

#endif  // P2P_CONSTANTS_H_
