/*
 * Checks Jid parsing case by case: how text splits into node, domain and resource, how node and
 * domain are lowercased, which characters and lengths are refused, and that a valid result prints
 * back and rebuilds to the same Jid. It then covers bare and full forms, ordering, hashing, the
 * unprepared constructor, and the warning IsBare logs for the empty Jid.
 */
#include "xmpp/jid.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/talk/base/net_peers.h"
#include "xmpp/constants.h"

namespace buzz {
namespace {

TEST(JidTest, ParsesNormalisesAndRejects) {
  // Boundary lengths: 1023 bytes pass and 1024 fail for a node or a resource, and a 63-byte domain
  // label passes where 64 fails.
  const std::string k1023(1023, 'a');
  const std::string k1024(1024, 'a');
  const std::string label63(63, 'b');
  const std::string label64(64, 'b');
  struct Case {
    std::string text;
    std::string node, domain, resource;  // all empty: the empty JID
  } cases[] = {
      {"User@Example.COM/MiXed Case", "user", "example.com", "MiXed Case"},
      {"example.com", "", "example.com", ""},
      {"@example.com", "", "example.com", ""},
      {"a@b/c/d@e", "a", "b", "c/d@e"},
      {"host/res@with@signs", "", "host", "res@with@signs"},
      {"10.0.0.1", "", "10.0.0.1", ""},
      {"a-b.c-d", "", "a-b.c-d", ""},
      {"n\x18@d", "n\x18", "d", ""},  // 0x18 passes in a node
      {"\xc3\x89t\xc3\xa9@d", "\xc3\x89t\xc3\xa9", "d", ""},
      {k1023 + "@" + "d/" + k1023, k1023, "d", k1023},
      {label63 + ".x", "", label63 + ".x", ""},
      {"", "", "", ""},
      {"node@", "", "", ""},
      {"node@/res", "", "", ""},
      {"/res", "", "", ""},
      {"a@b@c", "", "", ""},
      {"a b@d", "", "", ""},
      {"a:b@d", "", "", ""},
      {"a\"b@d", "", "", ""},
      {"a\x17@d", "", "", ""},
      {"d/tab\there", "", "", ""},
      {"d/line\nfeed", "", "", ""},
      {"d/del\x7f", "", "", ""},
      {"example.com.", "", "", ""},
      {".example.com", "", "", ""},
      {"example..com", "", "", ""},
      {"-example.com", "", "", ""},
      {"example-.com", "", "", ""},
      {"under_score.com", "", "", ""},
      {"[::1]", "", "", ""},
      {label64 + ".x", "", "", ""},
      {k1024 + "@d", "", "", ""},
      {"d/" + k1024, "", "", ""},
  };
  for (const Case& c : cases) {
    Jid jid(c.text);
    SCOPED_TRACE(c.text);
    // Validity is read off the expected domain, since every accepted case has one and every
    // refused case expects the empty JID.
    EXPECT_EQ(!c.domain.empty(), jid.IsValid());
    EXPECT_EQ(c.node, jid.Node());
    EXPECT_EQ(c.domain, jid.Domain());
    EXPECT_EQ(c.resource, jid.Resource());
    if (!c.domain.empty()) {
      std::string printed = (c.node.empty() ? "" : c.node + "@") + c.domain +
                            (c.resource.empty() ? "" : "/" + c.resource);
      EXPECT_EQ(printed, jid.ToString());
      // Printing and reparsing must give back an equal Jid, as must building it from the three
      // parts.
      EXPECT_EQ(jid, Jid(jid.ToString()));
      EXPECT_EQ(jid, Jid(c.node, c.domain, c.resource));
    } else {
      EXPECT_EQ("", jid.ToString());
      EXPECT_EQ(JID_EMPTY, jid);
    }
  }
  // A domain of 1023 bytes is accepted; 1024 is refused.
  std::string domain;
  while (domain.size() < 1023) domain += std::string(60, 'c') + ".";
  // Each piece is 60 letters and a dot, 61 bytes; the loop stops after 17 pieces at 1037 bytes,
  // and cutting to 1023 = 16 × 61 + 47 leaves a last label of 47 letters with no trailing dot.
  domain.resize(1023);
  EXPECT_TRUE(Jid(domain).IsValid());
  EXPECT_FALSE(Jid(domain + "x").IsValid());
  EXPECT_FALSE(Jid("n", "", "r").IsValid());
}

TEST(JidTest, BareFullAndComparisons) {
  Jid full("a@b/c");
  EXPECT_TRUE(full.IsFull());
  EXPECT_FALSE(full.IsBare());
  Jid bare = full.BareJid();
  EXPECT_EQ("a@b", bare.ToString());
  EXPECT_TRUE(bare.IsBare());
  EXPECT_TRUE(bare.BareEquals(full));
  EXPECT_NE(bare, full);
  // A bare JID's bare form is itself.
  Jid again = bare.BareJid();
  EXPECT_EQ(bare, again);
  EXPECT_FALSE(JID_EMPTY.BareJid().IsValid());
  EXPECT_EQ(Jid(), JID_EMPTY);
  EXPECT_FALSE(JID_EMPTY.IsValid());
  EXPECT_FALSE(JID_EMPTY.IsFull());

  EXPECT_LT(JID_EMPTY.Compare(Jid("a")), 0);
  EXPECT_GT(Jid("a").Compare(JID_EMPTY), 0);
  // Nodes are compared before domains, a prefix sorts first, and case does not matter after
  // parsing because node and domain are lowercased.
  EXPECT_LT(Jid("a@z").Compare(Jid("b@a")), 0);  // nodes first
  EXPECT_LT(Jid("a@b").Compare(Jid("a@bb")), 0);
  EXPECT_LT(Jid("a@b/x").Compare(Jid("a@b/y")), 0);
  EXPECT_EQ(0, Jid("A@B/r").Compare(Jid("a@b/r")));

  EXPECT_EQ(0u, JID_EMPTY.Hash());
  // The empty Jid hashes to 0; for the domain "ab" the expected value is 5 × 0x61 + 0x62 = 583.
  EXPECT_EQ(5u * 0x61 + 0x62, Jid("ab").Hash());

  // The true flag keeps the node exactly as given, spaces and capitals included, but such a Jid is
  // not valid and prints as empty.
  Jid special(true, "unprepared Node");
  EXPECT_EQ("unprepared Node", special.Node());
  EXPECT_FALSE(special.IsValid());
  EXPECT_EQ("", special.ToString());
  EXPECT_FALSE(Jid(false, "x").IsValid());
}

TEST(JidTest, IsBareOnTheEmptyJidWarns) {
  net_test::LogCapture log(talk_base::LS_VERBOSE);
  EXPECT_TRUE(Jid().IsBare());
  EXPECT_NE(std::string::npos,
            log.Finish().find("Warning: Calling IsBare() on the empty jid"));
}

}  // namespace
}  // namespace buzz
