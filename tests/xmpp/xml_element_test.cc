/*
 * Exercises XmlElement's attribute and child lists directly. It covers attribute order and
 * duplicates, merging of adjacent text, inserts and removals at the ends of the child list,
 * searches by name and namespace, adds that descend into the last child, deep copies, and a tree a
 * million levels deep. The Names helper flattens one element's children into a string, so each
 * test can compare a whole child list in a single check.
 */
#include "xmpp/xml_element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "xmpp/xml_constants.h"

namespace buzz {
namespace {

const std::string kNs = "urn:test:tree";
const QName kA(true, kNs, "a");
const QName kB(true, kNs, "b");
const QName kC(true, kNs, "c");
// x and y have an empty namespace, so they print as attributes without a prefix.
const QName kX(true, "", "x");
const QName kY(true, "", "y");

// Text children print in quotes and elements print by local part: for example, text "ab", an
// element b and text "c" give 'ab'b'c'.
std::string Names(const XmlElement& e) {
  std::string out;
  for (const XmlChild* c = e.FirstChild(); c; c = c->NextChild())
    out += c->IsText() ? "'" + c->AsText()->Text() + "'"
                       : c->AsElement()->Name().LocalPart();
  return out;
}

TEST(XmlElementTest, AttributesKeepOrderAndDuplicates) {
  XmlElement e(kA);
  // A missing attribute returns a reference to one shared empty string, which is why addresses are
  // compared here.
  EXPECT_EQ(&XmlConstants::empty_string(), &e.Attr(kX));
  EXPECT_FALSE(e.HasAttr(kX));
  e.AddAttr(kX, "");
  EXPECT_TRUE(e.HasAttr(kX));
  EXPECT_EQ("", e.Attr(kX));
  e.AddAttr(kY, "y1");
  // AddAttr appends even when the name exists. Attr, SetAttr and ClearAttr all act on the first
  // match, so removing the first x reveals "second".
  e.AddAttr(kX, "second");
  EXPECT_EQ("", e.Attr(kX));
  e.SetAttr(kX, "first");
  EXPECT_EQ("first", e.Attr(kX));
  e.ClearAttr(kX);
  EXPECT_EQ("second", e.Attr(kX));
  EXPECT_EQ(kY, e.FirstAttr()->Name());
  e.ClearAttr(kX);
  // The last link follows a removal of the last attribute.
  e.SetAttr(kX, "again");
  EXPECT_EQ("<tree:a y=\"y1\" x=\"again\" xmlns:tree=\"urn:test:tree\"/>",
            e.ToString());
}

TEST(XmlElementTest, TextMergesBehindText) {
  XmlElement e(kA);
  e.AddText("a");
  // Empty text adds nothing, and text after text merges into one child.
  e.AddText("");
  e.AddText("b");
  EXPECT_EQ("'ab'", Names(e));
  EXPECT_EQ("ab", e.BodyText());
  e.AddElement(new XmlElement(kB));
  // Parsed text with length 0 adds nothing, so "d" never appears.
  e.AddParsedText("c", 1);
  e.AddParsedText("d", 0);
  EXPECT_EQ("'ab'b'c'", Names(e));
  // BodyText returns "" once an element is among the children.
  EXPECT_EQ("", e.BodyText());
  e.SetBodyText("z");
  EXPECT_EQ("'z'", Names(e));
  e.SetBodyText("w");
  EXPECT_EQ("w", e.BodyText());
  e.AddElement(new XmlElement(kB));
  // SetBodyText replaces all children; with an empty string, no child at all is left.
  e.SetBodyText("");
  EXPECT_EQ(nullptr, e.FirstChild());
}

TEST(XmlElementTest, InsertRemoveKeepTheLastLink) {
  XmlElement e(kA);
  XmlElement* b = new XmlElement(kB);
  e.InsertChildAfter(nullptr, b);  // into an empty element: first and last
  e.AddElement(new XmlElement(kC));
  EXPECT_EQ("bc", Names(e));
  e.RemoveChildAfter(b);  // removes c, the last one
  e.AddText("t");
  EXPECT_EQ("b't'", Names(e));
  XmlChild* t = b->NextChild();
  e.InsertChildAfter(t, new XmlElement(kC));  // after the last
  e.AddElement(new XmlElement(kA));
  EXPECT_EQ("b't'ca", Names(e));
  // A null position removes the first child.
  e.RemoveChildAfter(nullptr);
  EXPECT_EQ("'t'ca", Names(e));
  e.AddElement(new XmlElement(kC));
  e.ClearNamedChildren(kC);
  EXPECT_EQ("'t'a", Names(e));
  EXPECT_EQ(kA, e.FirstElementName());
  e.ClearChildren();
  // With no element children, the name is QN_EMPTY.
  EXPECT_EQ(QN_EMPTY, e.FirstElementName());
  // A null element is ignored.
  e.AddElement(nullptr);
  EXPECT_EQ(nullptr, e.FirstChild());
}

TEST(XmlElementTest, SearchesSkipTextAndMatchNames) {
  XmlElement e(kA);
  e.AddText("lead");
  e.AddElement(new XmlElement(kB));
  // FirstNamed compares the namespace too, so this b is skipped and the count of b elements is 2.
  e.AddElement(new XmlElement(QName(true, "urn:other", "b")));
  e.AddText("mid");
  e.AddElement(new XmlElement(kC));
  e.AddElement(new XmlElement(kB));
  e.FirstNamed(kB)->AddText("first b");
  EXPECT_EQ("first b", e.TextNamed(kB));
  EXPECT_EQ("", e.TextNamed(kA));
  int count = 0;
  for (const XmlElement* b = e.FirstNamed(kB); b; b = b->NextNamed(kB)) ++count;
  EXPECT_EQ(2, count);
  count = 0;
  for (XmlElement* x = e.FirstWithNamespace(kNs); x;
       x = x->NextWithNamespace(kNs))
    ++count;
  // The namespace search skips text and matches b, c and b, which gives 3.
  EXPECT_EQ(3, count);
  EXPECT_EQ("urn:other", e.FirstWithNamespace("urn:other")->Name().Namespace());
  // FindOrAddNamedChild returns an existing child and appends only a missing one, which then
  // becomes the last element.
  EXPECT_EQ(e.FirstNamed(kC), e.FindOrAddNamedChild(kC));
  XmlElement* added = e.FindOrAddNamedChild(kA);
  EXPECT_EQ(kA, added->Name());
  EXPECT_EQ(nullptr, added->NextElement());
}

TEST(XmlElementTest, DescendingAddsReachTheInnermostElement) {
  XmlElement iq(kA, true);
  iq.AddElement(new XmlElement(kB));
  // Depth 1 adds into the last child and depth 2 into that child's last child, so c lands in b,
  // and x and the text land in c.
  iq.AddElement(new XmlElement(kC), 1);
  iq.AddAttr(kX, "deep", 2);
  iq.AddText("text", 2);
  iq.AddAttr(kY, "mid", 1);
  EXPECT_EQ(
      "<a xmlns=\"urn:test:tree\"><b y=\"mid\"><c x=\"deep\">text</c></b></a>",
      iq.ToString());
}

TEST(XmlElementTest, DeepCopyIsIndependent) {
  auto* original = new XmlElement(kA, true);
  original->AddAttr(kX, "1");
  original->AddText("t1");
  XmlElement* b = new XmlElement(kB);
  b->AddElement(new XmlElement(kC));
  b->AddText("t2");
  original->AddElement(b);
  original->AddText("t3");
  std::string printed = original->ToString();
  // The copy must print the same after the original is deleted.
  XmlElement copy(*original);
  // A copy of an inner node is a tree of its own.
  std::unique_ptr<XmlElement> inner(new XmlElement(*b));
  // A copy of an inner node has no sibling link to the original's children.
  EXPECT_EQ(nullptr, inner->NextChild());
  delete original;
  EXPECT_EQ(printed, copy.ToString());
  EXPECT_EQ("<tree:b xmlns:tree=\"urn:test:tree\"><tree:c/>t2</tree:b>",
            inner->ToString());
}

TEST(XmlElementTest, VeryDeepTreesAreCopiedPrintedAndFreedWithoutRecursion) {
  // Deep enough to overflow the stack of a recursive walk.
  const int kDepth = 1000000;
  auto* root = new XmlElement(kX);
  XmlElement* e = root;
  for (int i = 0; i < kDepth; ++i) {
    XmlElement* child = new XmlElement(kX);
    e->AddElement(child);
    e = child;
  }
  e->AddText("bottom");
  XmlElement* copy = new XmlElement(*root);
  delete root;
  std::string text = copy->ToString();
  EXPECT_NE(std::string::npos, text.find("<x>bottom</x>"));
  // Every one of the kDepth + 1 elements closes with "</x>", so the count of '/' is 1000001. The
  // copy, the printing and both deletes must all work without recursion.
  EXPECT_EQ(kDepth,
            static_cast<int>(std::count(text.begin(), text.end(), '/')) - 1);
  delete copy;
}

}  // namespace
}  // namespace buzz
