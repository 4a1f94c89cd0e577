/*
 * Checks that the QName constants carry the expected namespace and local name and are interned,
 * that names sharing a local part differ only by namespace, and that the constant accessors
 * already work while this unit's own static objects are being built. The two file-level statics
 * below are built during this unit's static initialisation and are read only by the last test.
 */
#include "xmpp/constants.h"

#include <gtest/gtest.h>

#include <string>

#include "xmpp/xml_constants.h"

namespace buzz {

// Built by this unit's initialiser, which may run before the constants'
// unit: the accessor must already give the whole string.
static const QName kEarly(true, NS_CLIENT(), "early");
// A std::string copy taken once: if NS_STREAM() still gave an unfilled string at this point, the
// copy would stay wrong and the check in AccessorsWorkInEarlyInitialisers would fail.
static const std::string kEarlyStream = NS_STREAM();

namespace {

TEST(ConstantsTest, NamesAndValues) {
  struct Case {
    // Held by reference, so the pointer check below compares the constant's own record rather than
    // a copy's.
    const QName& name;
    const char* ns;
    const char* local;
  } cases[] = {
      {QN_STREAM_STREAM, "http://etherx.jabber.org/streams", "stream"},
      {QN_XSTREAM_IMPROPER_ADDRESSIING, "urn:ietf:params:xml:ns:xmpp-streams",
       "improper-addressing"},
      {QN_TLS_STARTTLS, "urn:ietf:params:xml:ns:xmpp-tls", "starttls"},
      {QN_SASL_MECHANISM, "urn:ietf:params:xml:ns:xmpp-sasl", "mechanism"},
      {QN_MISSING_USERNAME, "google:auth", "missing-username"},
      {QN_STANZA_FEATURE_NOT_IMPLEMENTED, "urn:ietf:params:xml:ns:xmpp-stanzas",
       "feature-not-implemented"},
      {QN_BIND_JID, "urn:ietf:params:xml:ns:xmpp-bind", "jid"},
      {QN_IQ, "jabber:client", "iq"},
      {QN_SERVER_IQ, "jabber:server", "iq"},
      {QN_SESSION_SESSION, "urn:ietf:params:xml:ns:xmpp-session", "session"},
      {QN_REGISTER_QUERY, "jabber:iq:register", "query"},
      {QN_XDATA, "jabber:x:data", "x"},
      {QN_VCARD, "vcard-temp", "vCard"},
      {QN_XML_LANG, "http://www.w3.org/XML/1998/namespace", "lang"},
      {QN_XMLNS_STREAM, "http://www.w3.org/2000/xmlns/", "stream"},
      {QN_DISCO_INFO_QUERY, "http://jabber.org/protocol/disco#info", "query"},
      {QN_CAPS_C, "http://jabber.org/protocol/caps", "c"},
      {kQnNickname, "http://jabber.org/protocol/nick", "nick"},
      {QN_CS_PAUSED, "http://jabber.org/protocol/chatstates", "paused"},
      {kQnDelayX, "jabber:x:delay", "x"},
      {kQnTime, "google:timestamp", "time"},
      {QN_JINGLE_INFO_PUBLIC_IP, "google:jingleinfo", "publicip"},
      {QN_JINGLE_INFO_TCPSSL, "", "tcpssl"},
      {QN_ENCODING, "", "encoding"},
      {kQnMilliseconds, "", "ms"},
  };
  for (const Case& c : cases) {
    // The local name labels the failure, since several cases share a namespace.
    EXPECT_EQ(c.ns, c.name.Namespace()) << c.local;
    EXPECT_EQ(c.local, c.name.LocalPart());
    // Interned: a lookup of the pair finds the constant's record.
    EXPECT_EQ(c.name.data(), QName(std::string(c.ns), c.local).data());
  }
  EXPECT_EQ("get", STR_GET);
  EXPECT_EQ("outgoingvoicemail", STR_OUTGOINGVOICEMAIL);
  EXPECT_EQ("unsubscribed", STR_UNSUBSCRIBED);
  // The constant and the accessor must give the same text.
  EXPECT_EQ("vcard-temp:x:update", kNSVCard);
  EXPECT_EQ("vcard-temp:x:update", NS_VCARD_UPDATE());
  EXPECT_EQ("stream", STR_STREAM());
}

TEST(ConstantsTest, SameLocalNamesInOtherNamespacesDiffer) {
  EXPECT_NE(QN_SASL_FAILURE, QN_TLS_FAILURE);
  EXPECT_NE(QN_STANZA_CONFLICT, QN_XSTREAM_CONFLICT);
  // Built at run time from strings, yet equal to QN_ERROR: equality goes by namespace and local
  // name, not by which object it is.
  QName error(std::string("jabber:client"), "error");
  EXPECT_EQ(QN_ERROR, error);
  EXPECT_NE(QN_STREAM_ERROR, error);
  EXPECT_NE(QN_SERVER_ERROR, error);
  EXPECT_NE(QN_XMLNS_STREAM, QN_STREAM_STREAM);
}

TEST(ConstantsTest, AccessorsWorkInEarlyInitialisers) {
  EXPECT_EQ("jabber:client", kEarly.Namespace());
  EXPECT_EQ("http://etherx.jabber.org/streams", kEarlyStream);
  EXPECT_EQ(Jid(), JID_EMPTY);
  EXPECT_FALSE(JID_EMPTY.IsValid());
}

}  // namespace
}  // namespace buzz
