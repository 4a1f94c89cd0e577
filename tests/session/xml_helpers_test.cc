/*
 * Tests the XML helpers and SessionDescription: reading numeric and text attributes with defaults,
 * required attributes and children and the error text they record, the failure helpers with and
 * without a record, writing numbers as attributes and bodies, copying and cloning child elements,
 * and a description's content lookup and ownership.
 */
#include "session/xml_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "session/session_description.h"
#include "xmpp/xml_element.h"

namespace cricket {
namespace {

// The attribute n in no namespace, read and written by several tests.
const buzz::QName kNum(true, "", "n");

// Null when the text is not well-formed XML, so each case asserts before use.
std::unique_ptr<buzz::XmlElement> Parse(const std::string& text) {
  return std::unique_ptr<buzz::XmlElement>(buzz::XmlElement::FromString(text));
}

// Leading spaces are skipped, trailing text is ignored, a sign is accepted and no digits give 0;
// only an empty or absent attribute gives the default, and out-of-range values clamp to INT_MAX or
// INT_MIN.
TEST(XmlHelpersTest, NumberAttributeReadsLikeStrtol) {
  struct Case {
    const char* xml;
    int expected;
  } cases[] = {
      {"<e n='  42abc'/>", 42},
      {"<e n='-17'/>", -17},
      {"<e n='+8'/>", 8},
      {"<e n='abc'/>", 0},
      {"<e n=''/>", 99},       // empty: the default
      {"<e/>", 99},            // absent: the default
      {"<e n='99999999999'/>", INT_MAX},
      {"<e n='-99999999999'/>", INT_MIN},
  };
  for (const Case& c : cases) {
    auto e = Parse(c.xml);
    ASSERT_TRUE(e) << c.xml;
    EXPECT_EQ(c.expected, GetXmlAttr(e.get(), kNum, 99)) << c.xml;
  }
}

TEST(XmlHelpersTest, TextAttributeAndRequiredAttribute) {
  // n is present but empty; m holds v.
  auto e = Parse("<p:e xmlns:p='urn:p' n='' m='v'/>");
  ASSERT_TRUE(e);
  // The text reader treats the empty n as absent and returns the default.
  EXPECT_EQ("def", GetXmlAttr(e.get(), kNum, std::string("def")));
  EXPECT_EQ("v", GetXmlAttr(e.get(), buzz::QName(true, "", "m"),
                            std::string("def")));

  // Present but empty is present.
  std::string value = "old";
  ParseError error;
  // The required reader counts the empty n as present: it succeeds, overwrites value with "" and
  // leaves the error text empty.
  EXPECT_TRUE(RequireXmlAttr(e.get(), kNum, &value, &error));
  EXPECT_EQ("", value);
  EXPECT_EQ("", error.text);

  const buzz::QName missing(true, "urn:q", "x");
  // The error names the element and the attribute each as namespace:local.
  EXPECT_FALSE(RequireXmlAttr(e.get(), missing, &value, &error));
  EXPECT_EQ("element 'urn:p:e' missing required attribute 'urn:q:x'",
            error.text);
  // Without an error record the check still fails.
  EXPECT_FALSE(RequireXmlAttr(e.get(), missing, &value, nullptr));
}

TEST(XmlHelpersTest, RequiredChildMatchesLocalNameAndKeepsTheOldText) {
  auto e = Parse("<e><a:c xmlns:a='urn:a'/><c/></e>");
  ASSERT_TRUE(e);
  const buzz::XmlElement* child = nullptr;
  ParseError error;
  // Matching is by local name only, so the namespaced c that comes first is returned.
  ASSERT_TRUE(RequireXmlChild(e.get(), "c", &child, &error));
  EXPECT_EQ("urn:a", child->Name().Namespace());  // first, any namespace

  EXPECT_FALSE(RequireXmlChild(e.get(), "d", &child, &error));
  // No closing quote after the asked name.
  EXPECT_EQ("element 'e' missing required child 'd", error.text);
  // An absent child is null here rather than an error.
  EXPECT_EQ(nullptr, FindXmlChild(e.get(), "d"));
}

TEST(XmlHelpersTest, FailWithoutRecordStoresNothing) {
  // Both helpers return false even when there is nowhere to record the reason.
  EXPECT_FALSE(FailParse("x", nullptr));
  EXPECT_FALSE(FailWrite("x", nullptr));
  WriteError werror;
  EXPECT_FALSE(FailWrite("reason", &werror));
  EXPECT_EQ("reason", werror.text);
}

TEST(XmlHelpersTest, NumbersAreWrittenSignedAndUnsigned) {
  buzz::XmlElement e(buzz::QName(true, "", "e"));
  AddXmlAttr(&e, kNum, -1);
  // A second attribute of the same name is added beside the first.
  AddXmlAttr(&e, kNum, 7);  // appended, not replaced
  // The unsigned maximum is written as 4294967295, not as -1.
  SetXmlBody(&e, 4294967295u);
  EXPECT_EQ("<e n=\"-1\" n=\"7\">4294967295</e>", e.ToString());
}

TEST(XmlHelpersTest, ChildrenAreCopiedClonedAndAdded) {
  auto source = Parse("<s>text<a/>more<b k='v'><c/></b></s>");
  ASSERT_TRUE(source);
  buzz::XmlElement dest(buzz::QName(true, "", "d"));
  // Only child elements, with their own children, are copied; text nodes are dropped.
  CopyXmlChildren(source.get(), &dest);
  EXPECT_EQ("<d><a/><b k=\"v\"><c/></b></d>", dest.ToString());

  XmlElements clones = CloneXmlChildren(source.get());
  ASSERT_EQ(2u, clones.size());
  buzz::XmlElement parent(buzz::QName(true, "", "p"));
  AddXmlChildren(&parent, clones);
  EXPECT_EQ("<p><a/><b k=\"v\"><c/></b></p>", parent.ToString());
}

// Counts its destructions, showing that the description deletes the contents it was given.
class CountedContent : public ContentDescription {
 public:
  explicit CountedContent(int* deleted) : deleted_(deleted) {}
  ~CountedContent() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(SessionDescriptionTest, KeepsEveryContentInOrderAndOwnsThem) {
  int deleted = 0;
  {
    SessionDescription sdesc;
    EXPECT_EQ(nullptr, sdesc.FirstContentByType("t"));
    CountedContent* first = new CountedContent(&deleted);
    // Two contents named a; lookup by name returns the first.
    sdesc.AddContent("a", "t1", first);
    sdesc.AddContent("a", "t2", new CountedContent(&deleted));
    sdesc.AddContent("ab", "t2", new CountedContent(&deleted));
    ASSERT_EQ(3u, sdesc.contents().size());
    EXPECT_EQ(first, sdesc.GetContentByName("a")->description);
    // The first entry of type t2 is the second content, returned by its address in contents().
    EXPECT_EQ(&sdesc.contents()[1], sdesc.FirstContentByType("t2"));
    // Names match case-sensitively, and a name with a trailing NUL does not match a.
    EXPECT_EQ(nullptr, sdesc.GetContentByName("A"));
    EXPECT_EQ(nullptr, sdesc.GetContentByName(std::string("a\0", 2)));
  }
  // Leaving the scope deletes all three contents once each.
  EXPECT_EQ(3, deleted);
}

}  // namespace
}  // namespace cricket
