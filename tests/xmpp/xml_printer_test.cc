/*
 * Checks XmlnsStack, which keeps namespace bindings in frames and finds or generates prefixes, and
 * XmlPrinter::PrintXml, which uses such bindings to decide where xmlns declarations go. Print
 * writes one element to a string stream, optionally starting from pre, prefix and namespace
 * strings taken as already declared. The tests pin the lookup rules, the generated prefix names
 * and their counters, where declarations appear, and escaping.
 */
#include "xmpp/xml_printer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "xmpp/xml_constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmlns_stack.h"

namespace buzz {
namespace {

const std::string kClient = "jabber:client";
const QName kMessage(true, kClient, "message");
const QName kBody(true, kClient, "body");

// pre and count describe bindings already in force, so the printer leaves them undeclared; the
// defaults print everything from scratch.
std::string Print(const XmlElement& e, const std::string* pre = nullptr,
                  int count = 0) {
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, &e, pre, count);
  return out.str();
}

TEST(XmlnsStackTest, PrefixLookupsHonourFramesAndFixedPrefixes) {
  XmlnsStack stack;
  // A fresh stack binds the empty prefix to the empty namespace; xml and xmlns are fixed and
  // matched by exact case and whole name, so XML and xmlfoo stay unbound.
  EXPECT_EQ("", *stack.NsForPrefix(""));
  EXPECT_EQ(nullptr, stack.NsForPrefix("p"));
  EXPECT_EQ(XmlConstants::xml_namespace(), *stack.NsForPrefix("xml"));
  EXPECT_EQ(XmlConstants::xmlns_namespace(), *stack.NsForPrefix("xmlns"));
  EXPECT_EQ(nullptr, stack.NsForPrefix("XML"));
  EXPECT_EQ(nullptr, stack.NsForPrefix("xmlfoo"));
  stack.PushFrame();
  stack.AddXmlns("p", "urn:one");
  stack.PushFrame();
  stack.AddXmlns("p", "urn:two");
  EXPECT_EQ("urn:two", *stack.NsForPrefix("p"));
  // urn:one's prefix is hidden by the inner declaration.
  EXPECT_FALSE(stack.PrefixForNs("urn:one", false).second);
  stack.PopFrame();
  // Popping the inner frame uncovers the outer binding.
  EXPECT_EQ("urn:one", *stack.NsForPrefix("p"));
  EXPECT_EQ("p", stack.PrefixForNs("urn:one", true).first);
  stack.AddXmlns("", "urn:default");
  // With urn:default as the default namespace, an element in it prints unprefixed.
  EXPECT_EQ("e", stack.FormatQName(QName(true, "urn:default", "e"), false));
  // The default namespace never applies to attributes.
  EXPECT_FALSE(stack.PrefixForNs("urn:default", true).second);
  // An attribute with no namespace prints bare, whatever the default is.
  EXPECT_EQ("x", stack.FormatQName(QName(true, "", "x"), true));
  stack.PopFrame();
  // With both frames popped, p is unbound again.
  EXPECT_EQ(nullptr, stack.NsForPrefix("p"));
}

TEST(XmlnsStackTest, GeneratedPrefixes) {
  struct Case {
    const char* ns;
    const char* prefix;
  } cases[] = {
      {"jabber:client", "cli"},
      {"urn:ietf:params:xml:ns:xmpp-tls", "tls"},
      {"http://jabber.org/protocol/disco#info", "info"},
      {"http://example.com/schema.xsd", "sch"},
      {"urn:x:AbCdEf", "abc"},
      {"1234", "ns"},
      {"urn:XmlThing", "ns"},
      {"a.b", "a"},
  };
  for (const Case& c : cases) {
    XmlnsStack stack;
    // The expected names come from the namespace text: jabber:client gives cli and disco#info
    // gives info, while 1234 and urn:XmlThing fall back to ns.
    std::pair<std::string, bool> p = stack.AddNewPrefix(c.ns, false);
    EXPECT_TRUE(p.second) << c.ns;
    EXPECT_EQ(c.prefix, p.first) << c.ns;
    // Declared now: no second prefix.
    EXPECT_FALSE(stack.AddNewPrefix(c.ns, false).second);
  }
  XmlnsStack taken;
  taken.AddXmlns("cli", "urn:other");
  taken.AddXmlns("cli2", "urn:other2");
  // With cli and cli2 bound, the counter moves on to cli3.
  EXPECT_EQ("cli3", taken.AddNewPrefix("jabber:client", false).first);
  XmlnsStack ns;
  ns.AddXmlns("ns", "urn:x");
  // The fallback base is counted like any other: ns is taken, so ns2.
  EXPECT_EQ("ns2", ns.AddNewPrefix("99", false).first);
}

TEST(XmlPrinterTest, DeclaresNamespacesWhereFirstNeeded) {
  // The true argument makes the element declare its namespace as default, so the child in the same
  // namespace prints unprefixed with no declaration of its own.
  XmlElement flagged(kMessage, true);
  flagged.AddElement(new XmlElement(kBody));
  EXPECT_EQ("<message xmlns=\"jabber:client\"><body/></message>",
            Print(flagged));

  // Without it a prefix is generated and declared once, on the outer element, and the child reuses
  // it.
  XmlElement plain(kMessage);
  plain.AddElement(new XmlElement(kBody));
  EXPECT_EQ(
      "<cli:message xmlns:cli=\"jabber:client\"><cli:body/></cli:message>",
      Print(plain));

  const std::string pre[] = {"", kClient};
  // With jabber:client already the default, neither element needs a declaration.
  EXPECT_EQ("<message><body/></message>", Print(plain, pre, 2));

  XmlElement lang(kMessage);
  lang.AddAttr(QName(true, XmlConstants::xml_namespace(), "lang"), "en");
  // The xml prefix is fixed, so xml:lang prints without any declaration.
  EXPECT_EQ("<message xml:lang=\"en\"/>", Print(lang, pre, 2));

  // Siblings each declare the generated prefix again.
  XmlElement outer(QName(true, "urn:outer", "o"), true);
  outer.AddElement(new XmlElement(QName(true, "urn:sib", "s")));
  outer.AddElement(new XmlElement(QName(true, "urn:sib", "s")));
  EXPECT_EQ(
      "<o xmlns=\"urn:outer\"><sib:s xmlns:sib=\"urn:sib\"/>"
      "<sib:s xmlns:sib=\"urn:sib\"/></o>",
      Print(outer));

  // A prefixed attribute in a namespace without a prefix gets one; the
  // generated base is taken, so it gets the counter.
  XmlElement attrs(QName(true, "urn:cli", "e"));
  attrs.AddAttr(QName(true, "urn:cli", "a"), "1");
  attrs.AddAttr(QName(true, kClient, "b"), "2");
  // The attributes print before the xmlns declarations made for them, which follow in the order
  // the prefixes were needed.
  EXPECT_EQ(
      "<cli:e cli:a=\"1\" cli2:b=\"2\" xmlns:cli=\"urn:cli\" "
      "xmlns:cli2=\"jabber:client\"/>",
      Print(attrs));
}

TEST(XmlPrinterTest, EscapesTextAndAttributes) {
  XmlElement e(kBody, true);
  e.AddAttr(QName(true, "", "v"), "a\"b<&>'");
  e.AddText("a<b&c>d \"quoted\" 'single'");
  // Attribute values escape the double quote but keep the apostrophe; text escapes <, & and > and
  // leaves both quote marks.
  EXPECT_EQ(
      "<body xmlns=\"jabber:client\" v=\"a&quot;b&lt;&amp;&gt;'\">"
      "a&lt;b&amp;c&gt;d \"quoted\" 'single'</body>",
      Print(e));
}

}  // namespace
}  // namespace buzz
