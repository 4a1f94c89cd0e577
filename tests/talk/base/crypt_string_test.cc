/*
 * Checks CryptString's value behaviour. It is empty by default and keeps its own text, apart from
 * the implementation it was built from and from its copies. It keeps its text when assigned to
 * itself. Also checks scoped_ptr ownership, counting live Tracked objects to see each deletion.
 */
#include "talk/base/crypt_string.h"

#include <gtest/gtest.h>

#include "talk/base/scoped_ptr.h"

namespace talk_base {
namespace {

TEST(CryptStringTest, DefaultIsEmpty) {
  CryptString s;
  EXPECT_EQ(0u, s.GetLength());
  char buf[2] = {'x', 'y'};
  // For an empty string, CopyTo with true writes only the terminating NUL, and with false writes
  // nothing.
  s.CopyTo(buf, true);
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ('y', buf[1]);
  buf[0] = 'x';
  s.CopyTo(buf, false);
  EXPECT_EQ('x', buf[0]);
  s.Clear();
  EXPECT_EQ("", s.AsText());
}

TEST(CryptStringTest, ValueIsIndependentOfItsSourceAndCopies) {
  CryptString s;
  {
    InsecureCryptStringImpl impl;
    impl.MutableText() = "secret";
    s = CryptString(impl);
    // This change after construction must not reach s.
    impl.MutableText() = "changed";
  }
  EXPECT_EQ("secret", s.AsText());
  char buf[7];
  s.CopyTo(buf, true);
  EXPECT_STREQ("secret", buf);

  CryptString copy(s);
  copy.Clear();
  EXPECT_EQ(0u, copy.GetLength());
  EXPECT_EQ(6u, s.GetLength());

  CryptString assigned;
  assigned = s;
  const CryptString& self = assigned;
  // Self-assignment through a const reference must keep the text.
  assigned = self;
  EXPECT_EQ("secret", assigned.AsText());
}

// Counts live instances so tests can see when the owner deletes.
struct Tracked {
  explicit Tracked(int* live) : live(live) { ++*live; }
  // The virtual destructor lets scoped_ptr<Tracked> delete a TrackedChild and still decrement the
  // count.
  virtual ~Tracked() { --*live; }
  int* live;
};
struct TrackedChild : Tracked {
  using Tracked::Tracked;
};

TEST(ScopedPtrTest, OwnsAndResets) {
  int live = 0;
  {
    scoped_ptr<Tracked> p(new TrackedChild(&live));
    EXPECT_EQ(1, live);
    Tracked* same = p.get();
    p.reset(same);  // same pointer: kept
    EXPECT_EQ(1, live);
    // The old object is deleted and a new one made, so the count stays at 1.
    p.reset(new Tracked(&live));
    EXPECT_EQ(1, live);
    Tracked* raw = p.release();
    EXPECT_EQ(nullptr, p.get());
    // After release the test owns raw; handing it back lets the end of scope delete it, bringing
    // live to 0.
    p.reset(raw);
  }
  EXPECT_EQ(0, live);
}

TEST(ScopedPtrDeathTest, NullDereferenceAborts) {
  scoped_ptr<int> p;
  // The second argument is a regular expression matched against the death message.
  EXPECT_DEATH((void)*p, "scoped_ptr.*ptr != 0");
}

}  // namespace
}  // namespace talk_base
