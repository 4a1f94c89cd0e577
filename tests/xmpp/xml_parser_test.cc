/*
 * Exercises XmlParser by feeding it text and checking either the tree an XmlBuilder makes or the
 * event lines a Recorder writes. Recorder resolves each start tag through
 * XmlBuilder::BuildElement, so namespace faults surface as a syntax error raised on the parse
 * context. The tests cover byte-exact round trips, input split at every piece size, the XML
 * declaration, error reporting and Reset, text after the root, refused doctypes and processing
 * instructions, and the nesting limit taken from the environment.
 */
#include "xmpp/xml_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "xmpp/xml_builder.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

// Records every event as a line; names as resolved QNames.
class Recorder : public XmlParseHandler {
 public:
  // Builds a throwaway element only to resolve the QName against the context's namespace bindings;
  // the element is freed at the end of the call.
  void StartElement(XmlParseContext* context, const char* name,
                    const char** atts) override {
    // Names are checked as the builder checks them.
    std::unique_ptr<XmlElement> e(
        XmlBuilder::BuildElement(context, name, atts));
    // A null build means the name or its prefix could not be resolved; raising the error on the
    // context ends the parse, so no start line is recorded for this element.
    if (!e) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    // Unqualified names record with empty braces: <a/> gives "start {}a".
    events.push_back("start {" + e->Name().Namespace() + "}" +
                     e->Name().LocalPart());
  }
  void EndElement(XmlParseContext* context, const char* name) override {
    // End tags keep the raw name passed by the parser, not a resolved QName.
    events.push_back(std::string("end ") + name);
  }
  void CharacterData(XmlParseContext* context, const char* text,
                     int len) override {
    events.push_back("text " + std::string(text, len));
  }
  void Error(XmlParseContext* context, XML_Error code) override {
    // The numeric code is recorded, so expectations build the same string with std::to_string.
    events.push_back("error " + std::to_string(code));
  }
  std::vector<std::string> events;
};

// Takes ownership of what FromString returns; callers check for null before use.
std::unique_ptr<XmlElement> Parse(const std::string& text) {
  return std::unique_ptr<XmlElement>(XmlElement::FromString(text));
}

TEST(XmlParserTest, ParseThenPrintRoundTrips) {
  const char* cases[] = {
      "<message xmlns=\"jabber:client\" to=\"a@b/c\" type=\"chat\">"
      "<body>hi</body></message>",
      "<p:a xmlns:p=\"urn:p\"><p:b p:attr=\"1\"/><c xmlns=\"urn:c\"/></p:a>",
      "<a xmlns=\"urn:a\" xmlns:q=\"urn:q\"><q:b q:x=\"y\">t</q:b></a>",
      "<e xml:lang=\"en\" v=\"&quot;&lt;&amp;&gt;'\">a&lt;b&amp;c&gt;d 'q' "
      "\"dq\"</e>",
      "<iq xmlns=\"jabber:client\" type=\"get\" id=\"1\"><query "
      "xmlns=\"jabber:iq:roster\"/>mixed<x/>text</iq>",
      "<a>\xc3\xa9\xe2\x82\xac</a>",
  };
  for (const char* text : cases) {
    std::unique_ptr<XmlElement> e = Parse(text);
    ASSERT_TRUE(e) << text;
    // The comparison is byte for byte: attribute order, namespace declarations, &quot; in
    // attribute values and unescaped quotes in text must all come back as written.
    EXPECT_EQ(text, e->ToString());
  }
  // Character references and the apostrophe entity come back as text.
  std::unique_ptr<XmlElement> refs = Parse("<a v='&apos;'>&#65;&#x42;</a>");
  ASSERT_TRUE(refs);
  // The single-quoted attribute comes back double-quoted, &apos; becomes a bare apostrophe, and
  // &#65; and &#x42; decode to A and B.
  EXPECT_EQ("<a v=\"'\">AB</a>", refs->ToString());
}

TEST(XmlParserTest, EveryPieceSizeBuildsTheSameTree) {
  const std::string text =
      "<?xml version='1.0' encoding='UTF-8'?>"
      "<s:a xmlns:s=\"urn:s\" xmlns=\"urn:d\" k=\"v\">one<b>two</b>"
      "\xe2\x82\xac three<s:c/></s:a>";
  // The one-shot parse of the whole text gives the reference printout.
  std::string expected = Parse(text)->ToString();
  for (size_t piece = 1; piece <= text.size(); ++piece) {
    XmlBuilder builder;
    XmlParser parser(&builder);
    // Feeds slices of at most piece bytes: a 10-byte text with piece 3 goes in as 3, 3, 3 and 1,
    // so small pieces split names, the declaration and the multi-byte euro sign across calls.
    for (size_t at = 0; at < text.size(); at += piece)
      ASSERT_TRUE(parser.Parse(text.data() + at,
                               std::min(piece, text.size() - at), false));
    // isFinal is never set, yet the builder must hold the finished root once its end tag has been
    // read.
    ASSERT_TRUE(builder.BuiltElement()) << piece;
    EXPECT_EQ(expected, builder.BuiltElement()->ToString()) << piece;
    // Merged text: one node per run of character data.
    const XmlChild* first = builder.BuiltElement()->FirstChild();
    // Even at piece size 1 the three characters of "one" must arrive as a single text child.
    ASSERT_TRUE(first->IsText());
    EXPECT_EQ("one", first->AsText()->Text());
  }
}

TEST(XmlParserTest, XmlDeclarationRules) {
  struct Case {
    const char* decl;
    int error;
  } cases[] = {
      {"", 0},
      {"<?xml version='1.0'?>", 0},
      {"<?xml version='1.0' encoding='utf-8'?>", 0},
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>", 0},
      {"<?xml version='1.1'?>", XML_ERROR_SYNTAX},
      {"<?xml version='1.0' standalone='no'?>", XML_ERROR_SYNTAX},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>",
       XML_ERROR_INCORRECT_ENCODING},
      {"<?xml version='1.0' encoding='UTF-16'?>", XML_ERROR_INCORRECT_ENCODING},
  };
  // Each declaration is followed by the same root, so only the declaration decides the outcome.
  for (const Case& c : cases) {
    Recorder rec;
    XmlParser parser(&rec);
    std::string text = std::string(c.decl) + "<a/>";
    bool ok = parser.Parse(text.data(), text.size(), false);
    EXPECT_EQ(c.error == 0, ok) << c.decl;
    if (c.error) {
      // A refused declaration yields the error alone: the root is never started.
      ASSERT_EQ(1u, rec.events.size()) << c.decl;
      EXPECT_EQ("error " + std::to_string(c.error), rec.events[0]);
    } else {
      EXPECT_EQ("start {}a", rec.events.at(0));
    }
  }
}

TEST(XmlParserTest, ErrorsAreReportedOnceAndStopEverything) {
  struct Case {
    const char* text;
    int error;
  } cases[] = {
      {"<a><p:b/></a>", XML_ERROR_SYNTAX},    // unbound prefix
      // Names that are no qualified names: an empty prefix or local name,
      // a second colon.
      {"<a><:b/></a>", XML_ERROR_SYNTAX},
      {"<a xmlns:p='u'><p:/></a>", XML_ERROR_SYNTAX},
      {"<a xmlns:p='u'><p:b:c/></a>", XML_ERROR_SYNTAX},
      {"<a :x='1'/>", XML_ERROR_SYNTAX},
      {"<a xmlns:p=''/>", XML_ERROR_SYNTAX},  // empty binding
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", XML_ERROR_SYNTAX},
      {"<a x='1' x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE},  // expat's own
      {"<a><b xmlns:p='u'/><p:c/></a>", XML_ERROR_SYNTAX},  // out of scope
      {"<a></b>", XML_ERROR_TAG_MISMATCH},
      {"<a>&undefined;</a>", XML_ERROR_UNDEFINED_ENTITY},
  };
  // Each case must fail with its code as the last event; earlier events show what was delivered
  // before the fault.
  for (const Case& c : cases) {
    Recorder rec;
    XmlParser parser(&rec);
    std::string text = c.text;
    EXPECT_FALSE(parser.Parse(text.data(), text.size(), false)) << c.text;
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ("error " + std::to_string(c.error), rec.events.back()) << c.text;
    size_t count = rec.events.size();
    // After an error the parser stays failed: more input returns false and adds no events.
    EXPECT_FALSE(parser.Parse("<z/>", 4, false));
    EXPECT_EQ(count, rec.events.size());
    // A reset starts a fresh document with nothing declared.
    parser.Reset();
    rec.events.clear();
    std::string fresh = "<p:z xmlns:p='urn:z'/>";
    // Succeeds although the previous document failed, and p resolves to the new binding.
    EXPECT_TRUE(parser.Parse(fresh.data(), fresh.size(), false));
    EXPECT_EQ("start {urn:z}z", rec.events.at(0));
    // Empty input that is not final is accepted.
    EXPECT_TRUE(parser.Parse("", 0, false));
  }
  // The element whose binding is empty is never delivered.
  Recorder rec;
  XmlParser parser(&rec);
  std::string empty_binding = "<a><b xmlns:p=''/></a>";
  parser.Parse(empty_binding.data(), empty_binding.size(), false);
  // Only the root's start gets through; b is refused before Recorder sees it, so neither its start
  // nor an end line appears.
  EXPECT_EQ((std::vector<std::string>{"start {}a", "error 2"}), rec.events);
}

TEST(XmlParserTest, TextOutsideTheRootIsDropped) {
  XmlBuilder builder;
  XmlParser parser(&builder);
  std::string text = "<a>in</a>";
  ASSERT_TRUE(parser.Parse(text.data(), text.size(), false));
  // Whitespace after the root has closed is accepted without error.
  ASSERT_TRUE(parser.Parse("\n  ", 3, false));
  std::unique_ptr<XmlElement> e(builder.CreateElement());
  EXPECT_EQ("<a>in</a>", e->ToString());
  // The root was handed over at the first call, so a second call yields null.
  EXPECT_EQ(nullptr, builder.CreateElement());
}

TEST(XmlParserTest, RefusesDoctypesEntitiesAndInstructions) {
  const char* cases[] = {
      // Billion laughs: refused before any entity is declared.
      "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
      "<!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
      "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>]>"
      "<lolz>&lol3;</lolz>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>",
      "<a><?pi data?></a>",
      "<?pi data?><a/>",
  };
  for (const char* text : cases) {
    Recorder rec;
    XmlParser parser(&rec);
    EXPECT_FALSE(parser.Parse(text, strlen(text), false)) << text;
    EXPECT_EQ("error " + std::to_string(XML_ERROR_SYNTAX), rec.events.back());
    // The root name lolz contains "lol" as well, so an event list free of it shows that neither an
    // expansion nor the root's start was delivered.
    for (const std::string& ev : rec.events)
      EXPECT_EQ(std::string::npos, ev.find("lol")) << text;
  }
}

TEST(XmlParserTest, NestingBeyondTheLimitIsRefused) {
  // The test relies on the depth limit being taken when the parser is built, so unsetting it right
  // after still leaves this parser at five levels.
  setenv("VEXA_XML_MAX_DEPTH", "5", 1);
  Recorder rec;
  XmlParser parser(&rec);
  unsetenv("VEXA_XML_MAX_DEPTH");
  // Five nested elements, 35 bytes (5 × 3 for starts plus 5 × 4 for ends), are within the limit.
  EXPECT_TRUE(parser.Parse("<a><a><a><a><a></a></a></a></a></a>", 35, false));
  parser.Reset();
  rec.events.clear();
  // A sixth level is refused: the six events are five starts and the error, the sixth start never
  // reaching the handler.
  EXPECT_FALSE(parser.Parse("<a><a><a><a><a><a>", 18, false));
  EXPECT_EQ(6u, rec.events.size());
  EXPECT_EQ("error 2", rec.events.back());
}

}  // namespace
}  // namespace buzz
