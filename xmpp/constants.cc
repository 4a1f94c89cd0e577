/*
 * Defines every name that constants.h declares. The namespace and word accessors each build a
 * function-local string on their first call. The Jid, text and QName objects at namespace scope
 * are built by this unit's dynamic initializer in the order they appear. Most QNames take their
 * namespace from an accessor, so they do not depend on when that string is first built. The QNames
 * that take a namespace object defined in this unit (NS_GOOGLE_AUTH, NS_DISCO_INFO, NS_CAPS,
 * kNSVCard and the others) rely on that object appearing above them. Six texts copy values from
 * the settings functions once, during initialization.
 */
#include "xmpp/constants.h"

#include "platform/settings.h"
#include "xmpp/xml_constants.h"

namespace buzz {

// The string is a function-local static. It is constructed on the first call, once even when first
// calls run concurrently under C++11 rules, and reused on every later call. The returned reference
// stays valid until static destruction at exit. Every accessor down to NS_CLIENT() follows this
// pattern.
const std::string& STR_STREAM() {
  static const std::string s("stream");
  return s;
}

// Same text as the local name of QN_XMLNS_SERVER, which spells the literal out rather than calling
// this accessor.
const std::string& STR_SERVER() {
  static const std::string s("server");
  return s;
}

// Same text as the local name of QN_XMLNS_CLIENT, which is also built from its own literal.
const std::string& STR_CLIENT() {
  static const std::string s("client");
  return s;
}

// Same text as kNSVCard further down, but a separate string. QNames built from either one get
// equal namespace text.
const std::string& NS_VCARD_UPDATE() {
  static const std::string s("vcard-temp:x:update");
  return s;
}

// Namespace of QN_VCARD_AVATAR_HASH and QN_VCARD_AVATAR_HASH_MODIFIED. These are vCard-related
// names that live outside NS_VCARD().
const std::string& NS_AVATAR() {
  static const std::string s("google:avatar");
  return s;
}

// Namespace of the QN_VCARD* elements: vCard, FN, PHOTO and BINVAL.
const std::string& NS_VCARD() {
  static const std::string s("vcard-temp");
  return s;
}

// Namespace of the three QN_ROSTER_* names: query, item and group.
const std::string& NS_ROSTER() {
  static const std::string s("jabber:iq:roster");
  return s;
}

const std::string& NS_XDATA() {
  static const std::string s("jabber:x:data");
  return s;
}

const std::string& NS_REGISTER() {
  static const std::string s("jabber:iq:register");
  return s;
}

// Namespace of every QN_PRIVACY_* name, including the privacy-list iq, message and presence-in/out
// elements, which are distinct from QN_IQ and QN_MESSAGE.
const std::string& NS_PRIVACY() {
  static const std::string s("jabber:iq:privacy");
  return s;
}

// Stanza error conditions live here, stream error conditions under NS_XSTREAM(). Several local
// names, such as conflict and internal-server-error, appear in both, so only the namespace tells a
// stanza error from a stream error.
const std::string& NS_STANZA() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-stanzas");
  return s;
}

const std::string& NS_SESSION() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-session");
  return s;
}

// Namespace of the two dialback names, QN_DIALBACK_RESULT and QN_DIALBACK_VERIFY.
const std::string& NS_DIALBACK() {
  static const std::string s("jabber:server:dialback");
  return s;
}

const std::string& NS_BIND() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-bind");
  return s;
}

const std::string& NS_SASL() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-sasl");
  return s;
}

const std::string& NS_TLS() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-tls");
  return s;
}

const std::string& NS_XSTREAM() {
  static const std::string s("urn:ietf:params:xml:ns:xmpp-streams");
  return s;
}

// Namespace of the stream element itself and of its features and error children. QN_XMLNS_STREAM
// names the attribute that declares a prefix for it.
const std::string& NS_STREAM() {
  static const std::string s("http://etherx.jabber.org/streams");
  return s;
}

// The QN_SERVER_* names use this namespace, and the QN_* client names use NS_CLIENT(). An element
// in one namespace never matches the twin built for the other.
const std::string& NS_SERVER() {
  static const std::string s("jabber:server");
  return s;
}

const std::string& NS_CLIENT() {
  static const std::string s("jabber:client");
  return s;
}

// Built in this order; a namespace string always before its names.
const Jid JID_EMPTY(XmlConstants::empty_string());

// Texts
const std::string STR_GET("get");
// Plain strings, not QNames, so they carry no namespace. They hold words that are compared or
// written as text, as opposed to the element and attribute names further down.
const std::string STR_SET("set");
const std::string STR_RESULT("result");
const std::string STR_ERROR("error");
// Same text as the local names of QN_FROM and QN_TO, which are built from their own literals
// rather than from these strings.
const std::string STR_FROM("from");
const std::string STR_TO("to");
const std::string STR_BOTH("both");
const std::string STR_REMOVE("remove");
const std::string STR_UNAVAILABLE("unavailable");
// Copied from the settings function when this unit's initializer runs, so a setting changed after
// startup does not reach this string. A static initializer in another unit may run before this
// copy is made, because the order between units is unspecified.
const std::string STR_SERVICE_DOMAIN(vexa::settings::xmpp_service_domain());
const std::string STR_MAIL_DOMAIN(vexa::settings::xmpp_mail_domain());
// Its own setting, read separately from STR_MAIL_DOMAIN, so the two strings can differ.
const std::string STR_MAIL_DOMAIN_ALT(vexa::settings::xmpp_mail_domain_alt());
const std::string STR_DEFAULT_DOMAIN(vexa::settings::xmpp_default_domain());
const std::string STR_PUBLIC_TALK_SERVER(
    vexa::settings::xmpp_public_talk_server());
// Its own setting, read separately from STR_PUBLIC_TALK_SERVER at the same moment.
const std::string STR_PUBLIC_TALK_SERVER_ALT(
    vexa::settings::xmpp_public_talk_server_alt());
// Same text as the local name of QN_XDATA, kQnVCardX and kQnDelayX, which each use a literal
// instead.
const std::string STR_X("x");
const std::string STR_VOICEMAIL("voicemail");
const std::string STR_OUTGOINGVOICEMAIL("outgoingvoicemail");

// Streams
const QName QN_STREAM_STREAM(true, NS_STREAM(), "stream");
// The stream-level names take NS_STREAM() through the accessor, so they hold the namespace
// whichever unit first reached it.
const QName QN_STREAM_FEATURES(true, NS_STREAM(), "features");
const QName QN_STREAM_ERROR(true, NS_STREAM(), "error");

// Stream errors
const QName QN_XSTREAM_BAD_FORMAT(true, NS_XSTREAM(), "bad-format");
const QName QN_XSTREAM_BAD_NAMESPACE_PREFIX(true, NS_XSTREAM(),
                                            "bad-namespace-prefix");
// Shares its local name with QN_STANZA_CONFLICT, so a match on the local name alone would mistake
// a stanza error for a stream error.
const QName QN_XSTREAM_CONFLICT(true, NS_XSTREAM(), "conflict");
const QName QN_XSTREAM_CONNECTION_TIMEOUT(true, NS_XSTREAM(),
                                          "connection-timeout");
const QName QN_XSTREAM_HOST_GONE(true, NS_XSTREAM(), "host-gone");
const QName QN_XSTREAM_HOST_UNKNOWN(true, NS_XSTREAM(), "host-unknown");
const QName QN_XSTREAM_IMPROPER_ADDRESSIING(true, NS_XSTREAM(),
                                            "improper-addressing");
const QName QN_XSTREAM_INTERNAL_SERVER_ERROR(true, NS_XSTREAM(),
                                             "internal-server-error");
const QName QN_XSTREAM_INVALID_FROM(true, NS_XSTREAM(), "invalid-from");
const QName QN_XSTREAM_INVALID_ID(true, NS_XSTREAM(), "invalid-id");
const QName QN_XSTREAM_INVALID_NAMESPACE(true, NS_XSTREAM(),
                                         "invalid-namespace");
const QName QN_XSTREAM_INVALID_XML(true, NS_XSTREAM(), "invalid-xml");
// Shares its local name with QN_SASL_NOT_AUTHORIZED. Only the namespace separates the stream
// condition from the SASL failure.
const QName QN_XSTREAM_NOT_AUTHORIZED(true, NS_XSTREAM(), "not-authorized");
const QName QN_XSTREAM_POLICY_VIOLATION(true, NS_XSTREAM(), "policy-violation");
const QName QN_XSTREAM_REMOTE_CONNECTION_FAILED(true, NS_XSTREAM(),
                                                "remote-connection-failed");
const QName QN_XSTREAM_RESOURCE_CONSTRAINT(true, NS_XSTREAM(),
                                           "resource-constraint");
const QName QN_XSTREAM_RESTRICTED_XML(true, NS_XSTREAM(), "restricted-xml");
const QName QN_XSTREAM_SEE_OTHER_HOST(true, NS_XSTREAM(), "see-other-host");
const QName QN_XSTREAM_SYSTEM_SHUTDOWN(true, NS_XSTREAM(), "system-shutdown");
const QName QN_XSTREAM_UNDEFINED_CONDITION(true, NS_XSTREAM(),
                                           "undefined-condition");
const QName QN_XSTREAM_UNSUPPORTED_ENCODING(true, NS_XSTREAM(),
                                            "unsupported-encoding");
const QName QN_XSTREAM_UNSUPPORTED_STANZA_TYPE(true, NS_XSTREAM(),
                                               "unsupported-stanza-type");
const QName QN_XSTREAM_UNSUPPORTED_VERSION(true, NS_XSTREAM(),
                                           "unsupported-version");
const QName QN_XSTREAM_XML_NOT_WELL_FORMED(true, NS_XSTREAM(),
                                           "xml-not-well-formed");
// The text child that can carry a human-readable message inside a stream error. It sits in the
// same namespace as the conditions but is not a condition.
const QName QN_XSTREAM_TEXT(true, NS_XSTREAM(), "text");

// STARTTLS
const QName QN_TLS_STARTTLS(true, NS_TLS(), "starttls");
// TLS negotiation elements, all in NS_TLS(). QN_TLS_REQUIRED is a child of QN_TLS_STARTTLS, and
// proceed and failure are the two possible answers.
const QName QN_TLS_REQUIRED(true, NS_TLS(), "required");
const QName QN_TLS_PROCEED(true, NS_TLS(), "proceed");
const QName QN_TLS_FAILURE(true, NS_TLS(), "failure");

// SASL
const QName QN_SASL_MECHANISMS(true, NS_SASL(), "mechanisms");
// This is the element in NS_SASL(). QN_MECHANISM further down is the attribute of the same local
// name in the empty namespace.
const QName QN_SASL_MECHANISM(true, NS_SASL(), "mechanism");
const QName QN_SASL_AUTH(true, NS_SASL(), "auth");
const QName QN_SASL_CHALLENGE(true, NS_SASL(), "challenge");
const QName QN_SASL_RESPONSE(true, NS_SASL(), "response");
const QName QN_SASL_ABORT(true, NS_SASL(), "abort");
const QName QN_SASL_SUCCESS(true, NS_SASL(), "success");
const QName QN_SASL_FAILURE(true, NS_SASL(), "failure");
// Children of QN_SASL_FAILURE that name why authentication failed, together with the entries below
// down to QN_SASL_TEMPORARY_AUTH_FAILURE.
const QName QN_SASL_ABORTED(true, NS_SASL(), "aborted");
const QName QN_SASL_INCORRECT_ENCODING(true, NS_SASL(), "incorrect-encoding");
const QName QN_SASL_INVALID_AUTHZID(true, NS_SASL(), "invalid-authzid");
const QName QN_SASL_INVALID_MECHANISM(true, NS_SASL(), "invalid-mechanism");
const QName QN_SASL_MECHANISM_TOO_WEAK(true, NS_SASL(), "mechanism-too-weak");
const QName QN_SASL_NOT_AUTHORIZED(true, NS_SASL(), "not-authorized");
const QName QN_SASL_TEMPORARY_AUTH_FAILURE(true, NS_SASL(),
                                           "temporary-auth-failure");
// A namespace object rather than an accessor, so it must stay above QN_MISSING_USERNAME. Objects
// in one unit are built in definition order, and a QName placed first would read a string that is
// not yet constructed.
const std::string NS_GOOGLE_AUTH("google:auth");
const QName QN_MISSING_USERNAME(true, NS_GOOGLE_AUTH, "missing-username");

// Dialback
const QName QN_DIALBACK_RESULT(true, NS_DIALBACK(), "result");
// Dialback names use NS_DIALBACK(), reached through its accessor.
const QName QN_DIALBACK_VERIFY(true, NS_DIALBACK(), "verify");

// Stanza errors
const QName QN_STANZA_BAD_REQUEST(true, NS_STANZA(), "bad-request");
// Stanza error conditions, all in NS_STANZA(). Compare whole QNames, since many local names repeat
// among the QN_XSTREAM_* conditions.
const QName QN_STANZA_CONFLICT(true, NS_STANZA(), "conflict");
const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED(true, NS_STANZA(),
                                              "feature-not-implemented");
const QName QN_STANZA_FORBIDDEN(true, NS_STANZA(), "forbidden");
const QName QN_STANZA_GONE(true, NS_STANZA(), "gone");
const QName QN_STANZA_INTERNAL_SERVER_ERROR(true, NS_STANZA(),
                                            "internal-server-error");
const QName QN_STANZA_ITEM_NOT_FOUND(true, NS_STANZA(), "item-not-found");
const QName QN_STANZA_JID_MALFORMED(true, NS_STANZA(), "jid-malformed");
const QName QN_STANZA_NOT_ACCEPTABLE(true, NS_STANZA(), "not-acceptable");
const QName QN_STANZA_NOT_ALLOWED(true, NS_STANZA(), "not-allowed");
const QName QN_STANZA_PAYMENT_REQUIRED(true, NS_STANZA(), "payment-required");
const QName QN_STANZA_RECIPIENT_UNAVAILABLE(true, NS_STANZA(),
                                            "recipient-unavailable");
const QName QN_STANZA_REDIRECT(true, NS_STANZA(), "redirect");
const QName QN_STANZA_REGISTRATION_REQUIRED(true, NS_STANZA(),
                                            "registration-required");
const QName QN_STANZA_REMOTE_SERVER_NOT_FOUND(true, NS_STANZA(),
                                              "remote-server-not-found");
const QName QN_STANZA_REMOTE_SERVER_TIMEOUT(true, NS_STANZA(),
                                            "remote-server-timeout");
const QName QN_STANZA_RESOURCE_CONSTRAINT(true, NS_STANZA(),
                                          "resource-constraint");
const QName QN_STANZA_SERVICE_UNAVAILABLE(true, NS_STANZA(),
                                          "service-unavailable");
const QName QN_STANZA_SUBSCRIPTION_REQUIRED(true, NS_STANZA(),
                                            "subscription-required");
const QName QN_STANZA_UNDEFINED_CONDITION(true, NS_STANZA(),
                                          "undefined-condition");
const QName QN_STANZA_UNEXPECTED_REQUEST(true, NS_STANZA(),
                                         "unexpected-request");
// The text child of a stanza error. It is not a condition, even though it shares the namespace.
const QName QN_STANZA_TEXT(true, NS_STANZA(), "text");

// Resource binding
const QName QN_BIND_BIND(true, NS_BIND(), "bind");
// Resource binding names in NS_BIND(). QN_BIND_RESOURCE and QN_BIND_JID are children of
// QN_BIND_BIND.
const QName QN_BIND_RESOURCE(true, NS_BIND(), "resource");
const QName QN_BIND_JID(true, NS_BIND(), "jid");

// Client stanzas
const QName QN_MESSAGE(true, NS_CLIENT(), "message");
// Client stanza names take NS_CLIENT(). An element in NS_SERVER() with the same local name matches
// only its QN_SERVER_* twin further down.
const QName QN_BODY(true, NS_CLIENT(), "body");
const QName QN_SUBJECT(true, NS_CLIENT(), "subject");
const QName QN_THREAD(true, NS_CLIENT(), "thread");
const QName QN_PRESENCE(true, NS_CLIENT(), "presence");
const QName QN_SHOW(true, NS_CLIENT(), "show");
const QName QN_STATUS(true, NS_CLIENT(), "status");
// This is an element in NS_CLIENT(), not the xml:lang attribute, which is QN_XML_LANG.
const QName QN_LANG(true, NS_CLIENT(), "lang");
const QName QN_PRIORITY(true, NS_CLIENT(), "priority");
const QName QN_IQ(true, NS_CLIENT(), "iq");
const QName QN_ERROR(true, NS_CLIENT(), "error");

// Server stanzas
const QName QN_SERVER_MESSAGE(true, NS_SERVER(), "message");
// Each entry mirrors a client name above with NS_SERVER() as its namespace.
const QName QN_SERVER_BODY(true, NS_SERVER(), "body");
const QName QN_SERVER_SUBJECT(true, NS_SERVER(), "subject");
const QName QN_SERVER_THREAD(true, NS_SERVER(), "thread");
const QName QN_SERVER_PRESENCE(true, NS_SERVER(), "presence");
const QName QN_SERVER_SHOW(true, NS_SERVER(), "show");
const QName QN_SERVER_STATUS(true, NS_SERVER(), "status");
const QName QN_SERVER_LANG(true, NS_SERVER(), "lang");
const QName QN_SERVER_PRIORITY(true, NS_SERVER(), "priority");
const QName QN_SERVER_IQ(true, NS_SERVER(), "iq");
const QName QN_SERVER_ERROR(true, NS_SERVER(), "error");
// Grouped with the server stanzas but built in NS_SESSION(), so it matches neither namespace
// above.
const QName QN_SESSION_SESSION(true, NS_SESSION(), "session");

// Privacy lists
const QName QN_PRIVACY_QUERY(true, NS_PRIVACY(), "query");
const QName QN_PRIVACY_ACTIVE(true, NS_PRIVACY(), "active");
const QName QN_PRIVACY_DEFAULT(true, NS_PRIVACY(), "default");
const QName QN_PRIVACY_LIST(true, NS_PRIVACY(), "list");
const QName QN_PRIVACY_ITEM(true, NS_PRIVACY(), "item");
// The iq, message and presence-in/out names here are list item children in NS_PRIVACY(). They
// never match QN_IQ, QN_MESSAGE or QN_PRESENCE.
const QName QN_PRIVACY_IQ(true, NS_PRIVACY(), "iq");
const QName QN_PRIVACY_MESSAGE(true, NS_PRIVACY(), "message");
const QName QN_PRIVACY_PRESENCE_IN(true, NS_PRIVACY(), "presence-in");
const QName QN_PRIVACY_PRESENCE_OUT(true, NS_PRIVACY(), "presence-out");
// QN_REGISTER_QUERY and QN_ROSTER_QUERY share the local name query. Only NS_REGISTER() versus
// NS_ROSTER() tells them apart.
const QName QN_REGISTER_QUERY(true, NS_REGISTER(), "query");
// Data form element in NS_XDATA(), local name x, the same text as STR_X.
const QName QN_XDATA(true, NS_XDATA(), "x");

// Roster
const QName QN_ROSTER_QUERY(true, NS_ROSTER(), "query");
// Roster names in NS_ROSTER(), reached through the accessor.
const QName QN_ROSTER_ITEM(true, NS_ROSTER(), "item");
const QName QN_ROSTER_GROUP(true, NS_ROSTER(), "group");

// vCard and avatar
const QName QN_VCARD(true, NS_VCARD(), "vCard");
const QName QN_VCARD_FN(true, NS_VCARD(), "FN");
const QName QN_VCARD_PHOTO(true, NS_VCARD(), "PHOTO");
const QName QN_VCARD_PHOTO_BINVAL(true, NS_VCARD(), "BINVAL");
// Built in NS_AVATAR() rather than NS_VCARD(), so these never match names inside the vCard
// namespace.
const QName QN_VCARD_AVATAR_HASH(true, NS_AVATAR(), "hash");
const QName QN_VCARD_AVATAR_HASH_MODIFIED(true, NS_AVATAR(), "modified");

// Attributes
const QName QN_NAME(true, XmlConstants::empty_string(), "name");
// The xml:lang attribute, built in the namespace from XmlConstants::xml_namespace(). It differs
// from the element QN_LANG.
const QName QN_XML_LANG(true, XmlConstants::xml_namespace(), "lang");
// Plain strings with the same text as the local names of QN_TYPE, QN_ID, QN_NAME, QN_JID,
// QN_SUBSCRIPTION and QN_ASK. Each of those QNames uses its own literal.
const std::string STR_TYPE("type");
const std::string STR_ID("id");
const std::string STR_NAME("name");
const std::string STR_JID("jid");
const std::string STR_SUBSCRIPTION("subscription");
const std::string STR_ASK("ask");
// The local name comes from XmlConstants rather than a literal in this file, as it does for
// QN_VERSION.
const QName QN_ENCODING(true, XmlConstants::empty_string(),
                        XmlConstants::encoding_string());
const QName QN_VERSION(true, XmlConstants::empty_string(),
                       XmlConstants::version_string());
// An unprefixed XML attribute has no namespace, so these attribute names use the empty namespace.
// They match only attributes written without a prefix.
const QName QN_TO(true, XmlConstants::empty_string(), "to");
const QName QN_FROM(true, XmlConstants::empty_string(), "from");
const QName QN_TYPE(true, XmlConstants::empty_string(), "type");
const QName QN_ID(true, XmlConstants::empty_string(), "id");
const QName QN_CODE(true, XmlConstants::empty_string(), "code");
const QName QN_VALUE(true, XmlConstants::empty_string(), "value");
const QName QN_ACTION(true, XmlConstants::empty_string(), "action");
const QName QN_ORDER(true, XmlConstants::empty_string(), "order");
const QName QN_MECHANISM(true, XmlConstants::empty_string(), "mechanism");
const QName QN_ASK(true, XmlConstants::empty_string(), "ask");
const QName QN_JID(true, XmlConstants::empty_string(), "jid");
const QName QN_SUBSCRIPTION(true, XmlConstants::empty_string(), "subscription");
const QName QN_TITLE1(true, XmlConstants::empty_string(), "title1");
const QName QN_TITLE2(true, XmlConstants::empty_string(), "title2");

// Declarations
const QName QN_XMLNS_CLIENT(true, XmlConstants::xmlns_namespace(), "client");
// Namespace declarations are attributes in the namespace from XmlConstants::xmlns_namespace().
// QN_XMLNS_STREAM, for example, names the xmlns:stream attribute.
const QName QN_XMLNS_SERVER(true, XmlConstants::xmlns_namespace(), "server");
const QName QN_XMLNS_STREAM(true, XmlConstants::xmlns_namespace(), "stream");

// Presence words
const std::string STR_SHOW_AWAY("away");
// Plain show and subscription words, compared as text like the other STR_ strings.
const std::string STR_SHOW_CHAT("chat");
const std::string STR_SHOW_DND("dnd");
const std::string STR_SHOW_XA("xa");
const std::string STR_SHOW_OFFLINE("offline");
const std::string STR_SUBSCRIBE("subscribe");
const std::string STR_SUBSCRIBED("subscribed");
const std::string STR_UNSUBSCRIBE("unsubscribe");
const std::string STR_UNSUBSCRIBED("unsubscribed");
// Attribute names in the empty namespace, grouped here even though they are used with disco and
// other elements.
const QName QN_NODE(true, XmlConstants::empty_string(), "node");
const QName QN_CATEGORY(true, XmlConstants::empty_string(), "category");
const QName QN_VAR(true, XmlConstants::empty_string(), "var");

// Service discovery and capabilities
const std::string NS_DISCO_INFO("http://jabber.org/protocol/disco#info");
// NS_DISCO_INFO and NS_DISCO_ITEMS are objects, each defined above the QNames built from it. That
// order must be kept.
const std::string NS_DISCO_ITEMS("http://jabber.org/protocol/disco#items");
const QName QN_DISCO_INFO_QUERY(true, NS_DISCO_INFO, "query");
const QName QN_DISCO_IDENTITY(true, NS_DISCO_INFO, "identity");
const QName QN_DISCO_FEATURE(true, NS_DISCO_INFO, "feature");
const QName QN_DISCO_ITEMS_QUERY(true, NS_DISCO_ITEMS, "query");
const QName QN_DISCO_ITEM(true, NS_DISCO_ITEMS, "item");
// Another namespace object. It has to precede QN_CAPS_C for the same reason as NS_GOOGLE_AUTH.
const std::string NS_CAPS("http://jabber.org/protocol/caps");
const QName QN_CAPS_C(true, NS_CAPS, "c");
// The ver and ext names are attributes, so they take the empty namespace rather than NS_CAPS.
const QName QN_VER(true, XmlConstants::empty_string(), "ver");
const QName QN_EXT(true, XmlConstants::empty_string(), "ext");

// Avatar update, nickname, chat states, delay and time stamps
const std::string kNSVCard("vcard-temp:x:update");
// kNSVCard has the same text as NS_VCARD_UPDATE() but is an object defined just above. These two
// QNames depend on that order.
const QName kQnVCardX(true, kNSVCard, "x");
const QName kQnVCardPhoto(true, kNSVCard, "photo");
const std::string kNSNickname("http://jabber.org/protocol/nick");
const QName kQnNickname(true, kNSNickname, "nick");
// Each chat state is an element in this one namespace, five in all from active to gone.
const std::string NS_CHATSTATE("http://jabber.org/protocol/chatstates");
const QName QN_CS_ACTIVE(true, NS_CHATSTATE, "active");
const QName QN_CS_COMPOSING(true, NS_CHATSTATE, "composing");
const QName QN_CS_PAUSED(true, NS_CHATSTATE, "paused");
const QName QN_CS_INACTIVE(true, NS_CHATSTATE, "inactive");
const QName QN_CS_GONE(true, NS_CHATSTATE, "gone");
// Delay is an element in kNSDelay, and its stamp attribute below is in the empty namespace.
const std::string kNSDelay("jabber:x:delay");
const QName kQnDelayX(true, kNSDelay, "x");
const QName kQnStamp(true, XmlConstants::empty_string(), "stamp");
const std::string kNSTimestamp("google:timestamp");
const QName kQnTime(true, kNSTimestamp, "time");
// The ms attribute of kQnTime, unqualified like the other attributes.
const QName kQnMilliseconds(true, XmlConstants::empty_string(), "ms");

// Jingle information
const std::string NS_JINGLE_INFO("google:jingleinfo");
// Jingle info elements use the NS_JINGLE_INFO object, so they must stay below it.
const QName QN_JINGLE_INFO_QUERY(true, NS_JINGLE_INFO, "query");
const QName QN_JINGLE_INFO_STUN(true, NS_JINGLE_INFO, "stun");
const QName QN_JINGLE_INFO_TCPSTUN(true, NS_JINGLE_INFO, "tcpstun");
const QName QN_JINGLE_INFO_PUBLIC_IP(true, NS_JINGLE_INFO, "publicip");
const QName QN_JINGLE_INFO_RELAY(true, NS_JINGLE_INFO, "relay");
const QName QN_JINGLE_INFO_SERVER(true, NS_JINGLE_INFO, "server");
const QName QN_JINGLE_INFO_TOKEN(true, NS_JINGLE_INFO, "token");
// Host, tcp, udp, tcpssl and ip are attributes, so they use the empty namespace rather than
// NS_JINGLE_INFO.
const QName QN_JINGLE_INFO_HOST(true, XmlConstants::empty_string(), "host");
const QName QN_JINGLE_INFO_TCP(true, XmlConstants::empty_string(), "tcp");
const QName QN_JINGLE_INFO_UDP(true, XmlConstants::empty_string(), "udp");
const QName QN_JINGLE_INFO_TCPSSL(true, XmlConstants::empty_string(), "tcpssl");
const QName QN_JINGLE_INFO_IP(true, XmlConstants::empty_string(), "ip");

}  // namespace buzz
