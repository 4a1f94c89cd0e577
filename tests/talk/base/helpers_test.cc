#include "talk/base/helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "talk/base/time_utils.h"

namespace cricket {
namespace {

TEST(RandomTest, GeneratorSequence) {
  uint32_t saved = GetRandomSeed();
  SetRandomSeed(1);
  EXPECT_EQ(41, NextRandom());
  EXPECT_EQ(18467, NextRandom());
  EXPECT_EQ(6334, NextRandom());
  EXPECT_EQ(26500, NextRandom());
  SetRandomSeed(0);
  EXPECT_EQ(38, NextRandom());
  EXPECT_EQ(7719, NextRandom());
  EXPECT_EQ(21238, NextRandom());
  EXPECT_EQ(2437, NextRandom());
  SetRandomSeed(saved);
}

TEST(RandomTest, InitRandomMixesBytesWithTheClock) {
  struct Case {
    const char* bytes;
    size_t len;
    uint32_t hash;
  } cases[] = {{"abc", 3, 3014}, {nullptr, 5, 0}, {"abc", 0, 0}};
  for (const Case& c : cases) {
    uint32_t before = talk_base::Time();
    InitRandom(c.bytes, c.len);
    uint32_t after = talk_base::Time();
    uint32_t clock = GetRandomSeed() ^ c.hash;
    EXPECT_TRUE(talk_base::TimeInRange(after, clock, before)) << c.hash;
  }
}

TEST(RandomTest, CredentialsComeFromTheSecureSource) {
  // Not seeded, not reproducible from the generator: two generators set to
  // the same seed still give different credentials.
  SetRandomSeed(7);
  std::string a = CreateRandomString(22);
  SetRandomSeed(7);
  std::string b = CreateRandomString(22);
  EXPECT_EQ(22u, a.size());
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsBase64String(a));
  EXPECT_EQ(7u, GetRandomSeed());  // the generator was not drawn from
  EXPECT_EQ("", CreateRandomString(0));
  EXPECT_EQ("", CreateRandomString(-3));

  std::set<uint32_t> ids;
  for (int i = 0; i < 64; ++i) ids.insert(CreateRandomId());
  EXPECT_GT(ids.size(), 60u);

  // All 64 letters appear in a long string (no bias towards a subset).
  std::set<char> seen;
  for (char ch : CreateRandomString(4096)) seen.insert(ch);
  EXPECT_EQ(64u, seen.size());
}

TEST(RandomTest, Base64Strings) {
  EXPECT_TRUE(IsBase64String(""));
  EXPECT_TRUE(IsBase64String("Az09+/"));
  EXPECT_FALSE(IsBase64String("abc="));
  EXPECT_FALSE(IsBase64String("a-b"));
  EXPECT_FALSE(IsBase64Char('\0'));
}

}  // namespace
}  // namespace cricket
