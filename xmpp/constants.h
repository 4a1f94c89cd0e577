// The XMPP names of the client side: namespace and word accessors, text
// constants, namespace strings, qualified names and the empty address.
// Code elsewhere compares element names against these QNames and never
// spells the strings itself.
//
// The accessors build their string on first call, so they are usable from
// other units' static initialisers; the objects below are built by this
// unit's initialiser, before main, and are read-only afterwards. The host
// and domain texts come from settings read at that moment.
#ifndef XMPP_CONSTANTS_H_
#define XMPP_CONSTANTS_H_

#include <string>

#include "xmpp/jid.h"
#include "xmpp/qname.h"

namespace buzz {

// Each returns a const reference to one string that lasts for the program's life. A caller can
// keep the reference instead of copying the string.
const std::string& STR_STREAM();       // "stream"
const std::string& STR_SERVER();       // "server"
const std::string& STR_CLIENT();       // "client"
const std::string& NS_VCARD_UPDATE();  // "vcard-temp:x:update"
const std::string& NS_AVATAR();        // "google:avatar"
const std::string& NS_VCARD();         // "vcard-temp"
const std::string& NS_ROSTER();        // "jabber:iq:roster"
const std::string& NS_XDATA();         // "jabber:x:data"
const std::string& NS_REGISTER();      // "jabber:iq:register"
const std::string& NS_PRIVACY();       // "jabber:iq:privacy"
const std::string& NS_STANZA();        // "urn:ietf:params:xml:ns:xmpp-stanzas"
const std::string& NS_SESSION();       // "urn:ietf:params:xml:ns:xmpp-session"
const std::string& NS_DIALBACK();      // "jabber:server:dialback"
const std::string& NS_BIND();          // "urn:ietf:params:xml:ns:xmpp-bind"
const std::string& NS_SASL();          // "urn:ietf:params:xml:ns:xmpp-sasl"
const std::string& NS_TLS();           // "urn:ietf:params:xml:ns:xmpp-tls"
const std::string& NS_XSTREAM();       // "urn:ietf:params:xml:ns:xmpp-streams"
const std::string& NS_STREAM();        // the streams namespace of RFC 6120
const std::string& NS_SERVER();        // "jabber:server"
const std::string& NS_CLIENT();        // "jabber:client"

// Built in constants.cc from XmlConstants::empty_string(). Like every object below, it has no
// value until that unit's initializer has run.
extern const Jid JID_EMPTY;

// Texts
extern const std::string STR_GET;
// From here down each name is an object, not an accessor. Another unit must not read one from its
// own static initializer, because the order between units is unspecified.
extern const std::string STR_SET;
extern const std::string STR_RESULT;
extern const std::string STR_ERROR;
extern const std::string STR_FROM;
extern const std::string STR_TO;
extern const std::string STR_BOTH;
extern const std::string STR_REMOVE;
extern const std::string STR_UNAVAILABLE;
// These six come from settings during static initialization. A setting changed after startup does
// not reach them.
extern const std::string STR_SERVICE_DOMAIN;
extern const std::string STR_MAIL_DOMAIN;
extern const std::string STR_MAIL_DOMAIN_ALT;
extern const std::string STR_DEFAULT_DOMAIN;
extern const std::string STR_PUBLIC_TALK_SERVER;
extern const std::string STR_PUBLIC_TALK_SERVER_ALT;
extern const std::string STR_X;
extern const std::string STR_VOICEMAIL;
extern const std::string STR_OUTGOINGVOICEMAIL;

// Streams
extern const QName QN_STREAM_STREAM;
// Stream header, features and error elements, all in NS_STREAM().
extern const QName QN_STREAM_FEATURES;
extern const QName QN_STREAM_ERROR;

// Stream errors
extern const QName QN_XSTREAM_BAD_FORMAT;
// Conditions of a stream error in NS_XSTREAM(). Several share local names with QN_STANZA_*
// conditions, so a match needs the whole QName.
extern const QName QN_XSTREAM_BAD_NAMESPACE_PREFIX;
extern const QName QN_XSTREAM_CONFLICT;
extern const QName QN_XSTREAM_CONNECTION_TIMEOUT;
extern const QName QN_XSTREAM_HOST_GONE;
extern const QName QN_XSTREAM_HOST_UNKNOWN;
extern const QName QN_XSTREAM_IMPROPER_ADDRESSIING;
extern const QName QN_XSTREAM_INTERNAL_SERVER_ERROR;
extern const QName QN_XSTREAM_INVALID_FROM;
extern const QName QN_XSTREAM_INVALID_ID;
extern const QName QN_XSTREAM_INVALID_NAMESPACE;
extern const QName QN_XSTREAM_INVALID_XML;
extern const QName QN_XSTREAM_NOT_AUTHORIZED;
extern const QName QN_XSTREAM_POLICY_VIOLATION;
extern const QName QN_XSTREAM_REMOTE_CONNECTION_FAILED;
extern const QName QN_XSTREAM_RESOURCE_CONSTRAINT;
extern const QName QN_XSTREAM_RESTRICTED_XML;
extern const QName QN_XSTREAM_SEE_OTHER_HOST;
extern const QName QN_XSTREAM_SYSTEM_SHUTDOWN;
extern const QName QN_XSTREAM_UNDEFINED_CONDITION;
extern const QName QN_XSTREAM_UNSUPPORTED_ENCODING;
extern const QName QN_XSTREAM_UNSUPPORTED_STANZA_TYPE;
extern const QName QN_XSTREAM_UNSUPPORTED_VERSION;
extern const QName QN_XSTREAM_XML_NOT_WELL_FORMED;
// The text child of a stream error, not one of the conditions.
extern const QName QN_XSTREAM_TEXT;

// STARTTLS
extern const QName QN_TLS_STARTTLS;
// TLS negotiation names in NS_TLS(). Proceed and failure are the server's two answers to starttls.
extern const QName QN_TLS_REQUIRED;
extern const QName QN_TLS_PROCEED;
extern const QName QN_TLS_FAILURE;

// SASL
extern const QName QN_SASL_MECHANISMS;
// This is the element in NS_SASL(). QN_MECHANISM is the attribute of the same local name in the
// empty namespace.
extern const QName QN_SASL_MECHANISM;
extern const QName QN_SASL_AUTH;
extern const QName QN_SASL_CHALLENGE;
extern const QName QN_SASL_RESPONSE;
extern const QName QN_SASL_ABORT;
extern const QName QN_SASL_SUCCESS;
extern const QName QN_SASL_FAILURE;
extern const QName QN_SASL_ABORTED;
extern const QName QN_SASL_INCORRECT_ENCODING;
extern const QName QN_SASL_INVALID_AUTHZID;
extern const QName QN_SASL_INVALID_MECHANISM;
extern const QName QN_SASL_MECHANISM_TOO_WEAK;
extern const QName QN_SASL_NOT_AUTHORIZED;
extern const QName QN_SASL_TEMPORARY_AUTH_FAILURE;
// A namespace object, unlike NS_SASL() and the other accessors. It must precede
// QN_MISSING_USERNAME in constants.cc and must not be read from another unit's static initializer.
extern const std::string NS_GOOGLE_AUTH;
extern const QName QN_MISSING_USERNAME;

// Dialback
extern const QName QN_DIALBACK_RESULT;
// Dialback result and verify, both in NS_DIALBACK().
extern const QName QN_DIALBACK_VERIFY;

// Stanza errors
extern const QName QN_STANZA_BAD_REQUEST;
extern const QName QN_STANZA_CONFLICT;
extern const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED;
extern const QName QN_STANZA_FORBIDDEN;
extern const QName QN_STANZA_GONE;
extern const QName QN_STANZA_INTERNAL_SERVER_ERROR;
extern const QName QN_STANZA_ITEM_NOT_FOUND;
extern const QName QN_STANZA_JID_MALFORMED;
extern const QName QN_STANZA_NOT_ACCEPTABLE;
extern const QName QN_STANZA_NOT_ALLOWED;
extern const QName QN_STANZA_PAYMENT_REQUIRED;
extern const QName QN_STANZA_RECIPIENT_UNAVAILABLE;
extern const QName QN_STANZA_REDIRECT;
extern const QName QN_STANZA_REGISTRATION_REQUIRED;
extern const QName QN_STANZA_REMOTE_SERVER_NOT_FOUND;
extern const QName QN_STANZA_REMOTE_SERVER_TIMEOUT;
extern const QName QN_STANZA_RESOURCE_CONSTRAINT;
extern const QName QN_STANZA_SERVICE_UNAVAILABLE;
extern const QName QN_STANZA_SUBSCRIPTION_REQUIRED;
extern const QName QN_STANZA_UNDEFINED_CONDITION;
extern const QName QN_STANZA_UNEXPECTED_REQUEST;
// The text child of a stanza error, in NS_STANZA() but not a condition.
extern const QName QN_STANZA_TEXT;

// Resource binding
extern const QName QN_BIND_BIND;
// Resource binding names in NS_BIND(): the bind element and its resource and jid children.
extern const QName QN_BIND_RESOURCE;
extern const QName QN_BIND_JID;

// Client stanzas
extern const QName QN_MESSAGE;
// Client stanza names in NS_CLIENT(). The same local names under NS_SERVER() are the QN_SERVER_*
// names below, and an element matches only one of the two sets.
extern const QName QN_BODY;
extern const QName QN_SUBJECT;
extern const QName QN_THREAD;
extern const QName QN_PRESENCE;
extern const QName QN_SHOW;
extern const QName QN_STATUS;
extern const QName QN_LANG;
extern const QName QN_PRIORITY;
extern const QName QN_IQ;
extern const QName QN_ERROR;

// Server stanzas
extern const QName QN_SERVER_MESSAGE;
extern const QName QN_SERVER_BODY;
extern const QName QN_SERVER_SUBJECT;
extern const QName QN_SERVER_THREAD;
extern const QName QN_SERVER_PRESENCE;
extern const QName QN_SERVER_SHOW;
extern const QName QN_SERVER_STATUS;
extern const QName QN_SERVER_LANG;
extern const QName QN_SERVER_PRIORITY;
extern const QName QN_SERVER_IQ;
extern const QName QN_SERVER_ERROR;
// Declared among the server stanzas, but its namespace is NS_SESSION().
extern const QName QN_SESSION_SESSION;

// Privacy lists
extern const QName QN_PRIVACY_QUERY;
extern const QName QN_PRIVACY_ACTIVE;
extern const QName QN_PRIVACY_DEFAULT;
extern const QName QN_PRIVACY_LIST;
extern const QName QN_PRIVACY_ITEM;
// The iq, message and presence-in/out names here are in NS_PRIVACY(). They never match QN_IQ,
// QN_MESSAGE or QN_PRESENCE.
extern const QName QN_PRIVACY_IQ;
extern const QName QN_PRIVACY_MESSAGE;
extern const QName QN_PRIVACY_PRESENCE_IN;
extern const QName QN_PRIVACY_PRESENCE_OUT;
extern const QName QN_REGISTER_QUERY;
// Data form element, local name x, in NS_XDATA().
extern const QName QN_XDATA;

// Roster
extern const QName QN_ROSTER_QUERY;
extern const QName QN_ROSTER_ITEM;
extern const QName QN_ROSTER_GROUP;

// vCard and avatar
extern const QName QN_VCARD;
extern const QName QN_VCARD_FN;
extern const QName QN_VCARD_PHOTO;
extern const QName QN_VCARD_PHOTO_BINVAL;
// These two use NS_AVATAR(), not NS_VCARD().
extern const QName QN_VCARD_AVATAR_HASH;
extern const QName QN_VCARD_AVATAR_HASH_MODIFIED;

// Attributes
extern const QName QN_NAME;
// The xml:lang attribute, distinct from the element QN_LANG in NS_CLIENT().
extern const QName QN_XML_LANG;
// The STR_ names are plain strings, and the QN_ names are attribute QNames in the empty namespace
// with matching text.
extern const std::string STR_TYPE;
extern const std::string STR_ID;
extern const std::string STR_NAME;
extern const std::string STR_JID;
extern const std::string STR_SUBSCRIPTION;
extern const std::string STR_ASK;
extern const QName QN_ENCODING;
extern const QName QN_VERSION;
// Unprefixed attributes carry no namespace, so these match only attributes written without a
// prefix.
extern const QName QN_TO;
extern const QName QN_FROM;
extern const QName QN_TYPE;
extern const QName QN_ID;
extern const QName QN_CODE;
extern const QName QN_VALUE;
extern const QName QN_ACTION;
extern const QName QN_ORDER;
extern const QName QN_MECHANISM;
extern const QName QN_ASK;
extern const QName QN_JID;
extern const QName QN_SUBSCRIPTION;
extern const QName QN_TITLE1;
extern const QName QN_TITLE2;

// Declarations
extern const QName QN_XMLNS_CLIENT;
// Names of namespace declaration attributes, in the xmlns namespace: xmlns:client, xmlns:server
// and xmlns:stream.
extern const QName QN_XMLNS_SERVER;
extern const QName QN_XMLNS_STREAM;

// Presence words
extern const std::string STR_SHOW_AWAY;
// Show and subscription words, kept as plain text rather than QNames.
extern const std::string STR_SHOW_CHAT;
extern const std::string STR_SHOW_DND;
extern const std::string STR_SHOW_XA;
extern const std::string STR_SHOW_OFFLINE;
extern const std::string STR_SUBSCRIBE;
extern const std::string STR_SUBSCRIBED;
extern const std::string STR_UNSUBSCRIBE;
extern const std::string STR_UNSUBSCRIBED;
// Attributes in the empty namespace, used alongside disco and other elements.
extern const QName QN_NODE;
extern const QName QN_CATEGORY;
extern const QName QN_VAR;

// Service discovery and capabilities
extern const std::string NS_DISCO_INFO;
// Namespace objects, not accessors. QNames built from them in constants.cc must stay below them.
extern const std::string NS_DISCO_ITEMS;
extern const QName QN_DISCO_INFO_QUERY;
extern const QName QN_DISCO_IDENTITY;
extern const QName QN_DISCO_FEATURE;
extern const QName QN_DISCO_ITEMS_QUERY;
extern const QName QN_DISCO_ITEM;
extern const std::string NS_CAPS;
extern const QName QN_CAPS_C;
extern const QName QN_VER;
extern const QName QN_EXT;

// Avatar update, nickname, chat states, delay and time stamps
extern const std::string kNSVCard;
// kNSVCard holds the same text as NS_VCARD_UPDATE(), but it is an object with the ordering limits
// of the others.
extern const QName kQnVCardX;
extern const QName kQnVCardPhoto;
extern const std::string kNSNickname;
extern const QName kQnNickname;
extern const std::string NS_CHATSTATE;
// The five chat state elements share NS_CHATSTATE.
extern const QName QN_CS_ACTIVE;
extern const QName QN_CS_COMPOSING;
extern const QName QN_CS_PAUSED;
extern const QName QN_CS_INACTIVE;
extern const QName QN_CS_GONE;
extern const std::string kNSDelay;
// Delay and time elements take kNSDelay and kNSTimestamp. Their stamp and ms attributes take the
// empty namespace.
extern const QName kQnDelayX;
extern const QName kQnStamp;
extern const std::string kNSTimestamp;
extern const QName kQnTime;
extern const QName kQnMilliseconds;

// Jingle information
extern const std::string NS_JINGLE_INFO;
// Elements use NS_JINGLE_INFO, while the host, tcp, udp, tcpssl and ip attributes use the empty
// namespace.
extern const QName QN_JINGLE_INFO_QUERY;
extern const QName QN_JINGLE_INFO_STUN;
extern const QName QN_JINGLE_INFO_TCPSTUN;
extern const QName QN_JINGLE_INFO_PUBLIC_IP;
extern const QName QN_JINGLE_INFO_RELAY;
extern const QName QN_JINGLE_INFO_SERVER;
extern const QName QN_JINGLE_INFO_TOKEN;
extern const QName QN_JINGLE_INFO_HOST;
extern const QName QN_JINGLE_INFO_TCP;
extern const QName QN_JINGLE_INFO_UDP;
extern const QName QN_JINGLE_INFO_TCPSSL;
extern const QName QN_JINGLE_INFO_IP;

}  // namespace buzz

#endif  // XMPP_CONSTANTS_H_
