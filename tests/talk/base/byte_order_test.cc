/*
 * Checks the byte-order helpers. The Get functions read 16, 32 and 64-bit values big- or
 * little-endian, from both char and uint8_t pointers at an odd offset. The Set functions write
 * exactly their width, leaving neighbouring bytes untouched. A 64-bit value also round-trips
 * through SetBE64 and GetBE64.
 */
#include "talk/base/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talk_base {
namespace {

// Bytes with the top bit set catch a char that sign-extends; an odd offset
// catches a read that assumes alignment.
TEST(ByteOrderTest, ReadsBothOrdersFromCharAndUnsignedBuffers) {
  const char bytes[] = "\x00\x81\xfe\x7f\x80\xff\x01\x02\x03";
  const uint8_t* ubytes = reinterpret_cast<const uint8_t*>(bytes);
  // bytes + 1 starts at 0x81, 0xfe: big-endian gives 0x81fe, little-endian 0xfe81.
  EXPECT_EQ(0x81fe, GetBE16(bytes + 1));
  EXPECT_EQ(0xfe81, GetLE16(ubytes + 1));
  EXPECT_EQ(0x81fe7f80u, GetBE32(bytes + 1));
  EXPECT_EQ(0x807ffe81u, GetLE32(ubytes + 1));
  EXPECT_EQ(0x81fe7f80ff010203ull, GetBE64(bytes + 1));
}

TEST(ByteOrderTest, WritesExactlyItsBytesInEitherOrder) {
  struct Case {
    void (*set)(void*, uint32_t);
    int width;
    uint32_t value;
    const char* want;
  };
  // The 16-bit setters take uint16_t, so lambdas narrow the value to fit the shared
  // function-pointer type. The 32-bit setters fit it directly.
  const Case cases[] = {
      {[](void* p, uint32_t v) { SetBE16(p, static_cast<uint16_t>(v)); }, 2, 0xa1b2,
       "\xa1\xb2"},
      {[](void* p, uint32_t v) { SetLE16(p, static_cast<uint16_t>(v)); }, 2, 0xa1b2,
       "\xb2\xa1"},
      {SetBE32, 4, 0xf1e2d3c4, "\xf1\xe2\xd3\xc4"},
      {SetLE32, 4, 0xf1e2d3c4, "\xc4\xd3\xe2\xf1"},
  };
  for (const Case& c : cases) {
    char buf[10];
    // Filling with '.' around offset 3 exposes any byte written outside the value's width.
    memset(buf, '.', sizeof(buf));
    c.set(buf + 3, c.value);
    std::string want = std::string(3, '.') + std::string(c.want, c.width) +
                       std::string(sizeof(buf) - 3 - c.width, '.');
    EXPECT_EQ(want, std::string(buf, sizeof(buf))) << c.want;
  }

  char wide[9] = "........";
  SetBE64(wide, 0x0102030405060708ull);
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08"), std::string(wide, 8));
  EXPECT_EQ(0x0102030405060708ull, GetBE64(wide));
}

}  // namespace
}  // namespace talk_base
