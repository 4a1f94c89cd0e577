// The session-namespace signalling on the XMPP stream: names, the session
// message envelope, the acknowledgement and the error reply.
//
// Every session message is an iq of type "set" carrying one session element
// {session namespace}session with the attributes "type" (the message type),
// "id" (the session id text) and "initiator" (the initiator's full JID).
// Both ends run the same code, so each writer here has its reader in the
// session and the session manager.
//
// The builders return new trees owned by the caller. The names are built
// before main and read-only afterwards.
#ifndef SESSION_SESSION_MESSAGES_H_
#define SESSION_SESSION_MESSAGES_H_

#include <string>

#include "p2p/constants.h"
#include "xmpp/qname.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace cricket {

// The session namespace (NS_GOOGLESESSION), its element names and the P2P
// transport's names are shared with the transport (p2p/constants.h).

// The host part of the Google Talk namespaces (the talk_namespace_host
// setting), for the description namespaces built on it.
std::string GoogleNamespaceHost();

// Message types ("type" of the session element).
extern const char kMsgInitiate[];
extern const char kMsgAccept[];
extern const char kMsgReject[];
extern const char kMsgRedirect[];
extern const char kMsgInfo[];
extern const char kMsgTransportAccept[];
extern const char kMsgTransportInfo[];
extern const char kMsgTerminate[];
extern const char kMsgCandidates[];

// An iq "set" to `to` holding an empty session element (with its namespace
// declared) of that type, session id text and initiator; the caller appends
// the children to the iq's first element.
buzz::XmlElement* NewSessionMessage(const std::string& to,
                                    const std::string& type,
                                    const std::string& id_text,
                                    const std::string& initiator);

// The acknowledgement of a received session message: an iq "result" to the
// peer that sent it, with the received iq's id.
buzz::XmlElement* NewAcknowledgement(const std::string& to,
                                     const std::string& id);

// The error reply to a received stanza: an iq "error" back to its sender
// with its id, echoing its child elements, then an error element of that
// type holding (undefined-condition first when the condition lies outside
// the stanza-error namespace) the condition, a copy of extra when given and
// the text (xml:lang "en") when not empty.
buzz::XmlElement* NewErrorMessage(const buzz::XmlElement* stanza,
                                  const buzz::QName& condition,
                                  const std::string& type,
                                  const std::string& text,
                                  const buzz::XmlElement* extra);

// The element's XML text for a log line, with the credentials of
// candidates (every "username" and "password" attribute) replaced.
std::string RedactedXml(const buzz::XmlElement* element);

}  // namespace cricket

#endif  // SESSION_SESSION_MESSAGES_H_
