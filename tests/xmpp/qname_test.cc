#include "xmpp/qname.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

TEST(QNameTest, EmptyNamesShareTheEmptyRecord) {
  QName empty;
  EXPECT_EQ(QN_EMPTY.data(), empty.data());
  EXPECT_EQ(QN_EMPTY.data(), QName(true, "", "").data());
  EXPECT_EQ(QN_EMPTY.data(), QName("", "").data());
  EXPECT_EQ("", empty.Namespace());
  EXPECT_EQ("", empty.LocalPart());
}

TEST(QNameTest, InternedNamesShareOneRecordAndCountReferences) {
  QName first(true, "urn:test:intern", "first");
  int32_t count = first.data()->refcount_;
  EXPECT_EQ(2, count);  // the table's reference and this name
  QName second(true, "urn:test:intern", std::string("first"));
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(3, first.data()->refcount_);
  // A lookup of an interned name finds the table's record.
  QName looked(std::string("urn:test:intern"), "first");
  EXPECT_EQ(first.data(), looked.data());
  {
    QName copy = first;
    EXPECT_EQ(5, first.data()->refcount_);
  }
  EXPECT_EQ(4, first.data()->refcount_);
}

TEST(QNameTest, LookupsOfUnknownNamesArePrivateRecords) {
  QName a(std::string("urn:test:private"), "name");
  QName b(false, "urn:test:private", "name");
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(1, a.data()->refcount_);
  EXPECT_TRUE(a == b);  // by the strings
  QName c = a;
  EXPECT_EQ(2, a.data()->refcount_);
  c = b;
  EXPECT_EQ(1, a.data()->refcount_);
  EXPECT_EQ(2, b.data()->refcount_);
  // The private name is still not in the table.
  QName d(std::string("urn:test:private"), "name");
  EXPECT_NE(a.data(), d.data());
}

TEST(QNameTest, SameSlotDifferentNamespaces) {
  // Namespaces of equal length hash alike; the comparison tells them apart.
  QName a(true, "urn:aaa", "x");
  QName b(true, "urn:bbb", "x");
  EXPECT_NE(a.data(), b.data());
  EXPECT_FALSE(a == b);
  EXPECT_EQ("urn:aaa", a.Namespace());
  EXPECT_EQ("urn:bbb", b.Namespace());
}

TEST(QNameTest, MergedFormSplitsAtTheLastColon) {
  QName m(true, "jabber:client", "message");
  EXPECT_EQ("jabber:client:message", m.Merged());
  QName back(m.Merged());
  EXPECT_EQ("jabber:client", back.Namespace());
  EXPECT_EQ("message", back.LocalPart());
  EXPECT_EQ(m.data(), back.data());
  QName bare(std::string("x"));
  EXPECT_EQ("", bare.Namespace());
  EXPECT_EQ("x", bare.LocalPart());
  EXPECT_EQ("x", bare.Merged());
}

TEST(QNameTest, CompareOrdersLocalPartFirst) {
  struct Case {
    const char* ns1;
    const char* local1;
    const char* ns2;
    const char* local2;
    int sign;
  } cases[] = {
      {"b", "a", "a", "b", -1},   // local parts decide first
      {"a", "x", "ab", "x", -1},  // then the shorter namespace
      {"a", "x", "a", "x", 0},   {"", "ab", "", "a", 1},
      {"z", "a", "a", "a", 1},
  };
  for (const Case& c : cases) {
    QName a(std::string(c.ns1), c.local1);
    QName b(std::string(c.ns2), c.local2);
    int r = a.Compare(b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.ns1 << " " << c.local1;
    int back = b.Compare(a);
    EXPECT_EQ(-c.sign, (back > 0) - (back < 0));
  }
}

// The table is process-wide and never shrinks, so it is filled in a child
// process.
void FillTableAndCheck() {
  std::vector<QName> names;
  for (int i = 0; i < 700; ++i)
    names.emplace_back(true, "urn:test:fill", "n" + std::to_string(i));
  for (int i = 0; i < 700; ++i) {
    QName again(true, "urn:test:fill", "n" + std::to_string(i));
    if (!(again == names[i])) exit(1);
  }
  QName looked(std::string("urn:test:fill"), "missing");
  exit(looked.LocalPart() == "missing" ? 0 : 2);
}

TEST(QNameTest, FullTableStillAnswers) {
  EXPECT_EXIT(FillTableAndCheck(), ::testing::ExitedWithCode(0), "");
}

// The P2P worker thread builds candidate elements while the login thread
// reads stanzas: both copy the same constants and look up and intern
// names at the same time.
TEST(QNameThreadedTest, NamesAreSharedAcrossThreads) {
  auto work = [](int seed) {
    for (int i = 0; i < 2000; ++i) {
      XmlElement e(QN_IQ);
      e.AddAttr(QN_TYPE, STR_GET);
      e.AddElement(new XmlElement(QN_BIND_BIND, true));
      std::unique_ptr<XmlElement> parsed(XmlElement::FromString(
          "<iq xmlns='jabber:client' id='" + std::to_string(i) +
          "'><x xmlns='urn:t" + std::to_string(seed) + "'/></iq>"));
      QName interned(true, "urn:threads", "n" + std::to_string(i % 50));
      if (parsed->Name() != QN_IQ || e.FirstElementName() != QN_BIND_BIND)
        ADD_FAILURE();
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  EXPECT_EQ(QName(true, "urn:threads", "n7").data(),
            QName(std::string("urn:threads"), "n7").data());
}

}  // namespace
}  // namespace buzz
