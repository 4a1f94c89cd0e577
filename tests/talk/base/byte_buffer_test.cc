/*
 * Checks ByteBuffer as a queue of bytes. Writes append integers high byte first, and reads take
 * bytes from the front. A read that lacks bytes fails and takes nothing. Capacity grows or
 * compacts as writes need room, and Shift drops leading bytes. Each test builds its own buffer, so
 * no test depends on another's state.
 */
#include "talk/base/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talk_base {
namespace {

TEST(ByteBufferTest, NetworkOrderRoundTrip) {
  ByteBuffer buf;
  buf.WriteUInt8(0xab);
  buf.WriteUInt16(0x1234);
  buf.WriteUInt32(0xdeadbeef);
  buf.WriteString("hi");
  // The explicit length writes the embedded NUL as well, which gives the 0 before 'z' in want.
  buf.WriteBytes("\0z", 2);
  const unsigned char want[] = {0xab, 0x12, 0x34, 0xde, 0xad, 0xbe,
                                0xef, 'h',  'i',  0,    'z'};
  ASSERT_EQ(sizeof(want), buf.Length());
  // want shows the byte order on the wire: 0x1234 is stored as 0x12 then 0x34.
  EXPECT_EQ(0, memcmp(want, buf.Data(), sizeof(want)));

  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  std::string str = "pre";
  char bytes[2];
  ASSERT_TRUE(buf.ReadUInt8(&u8));
  ASSERT_TRUE(buf.ReadUInt16(&u16));
  ASSERT_TRUE(buf.ReadUInt32(&u32));
  // ReadString appends to what str already holds, so "pre" plus the two bytes read gives "prehi".
  ASSERT_TRUE(buf.ReadString(&str, 2));
  // A zero-length read succeeds and takes nothing, so the next read still gets both bytes.
  ASSERT_TRUE(buf.ReadBytes(bytes, 0));
  ASSERT_TRUE(buf.ReadBytes(bytes, 2));
  EXPECT_EQ(0xab, u8);
  EXPECT_EQ(0x1234, u16);
  EXPECT_EQ(0xdeadbeefu, u32);
  EXPECT_EQ("prehi", str);  // appended, not replaced
  EXPECT_EQ('z', bytes[1]);
  EXPECT_EQ(0u, buf.Length());
}

TEST(ByteBufferTest, ReadsPastTheEndFailAndConsumeNothing) {
  // Each read with one byte too few must fail and leave the byte in place.
  for (size_t have = 0; have < 4; ++have) {
    std::string data(have, '\x7f');
    ByteBuffer buf(data.data(), data.size());
    uint16_t u16;
    uint32_t u32;
    std::string str;
    char bytes[8];
    // With two or three bytes a 16-bit read would succeed and take bytes, which would spoil the
    // Length check below.
    if (have < 2) {
      EXPECT_FALSE(buf.ReadUInt16(&u16));
    }
    EXPECT_FALSE(buf.ReadUInt32(&u32));
    EXPECT_FALSE(buf.ReadString(&str, have + 1));
    EXPECT_FALSE(buf.ReadBytes(bytes, have + 1));
    // Even a ReadString that fails has left str untouched.
    EXPECT_EQ("", str);
    EXPECT_EQ(have, buf.Length());
    if (have > 0) {
      uint8_t u8 = 0;
      EXPECT_TRUE(buf.ReadUInt8(&u8));
      EXPECT_EQ(0x7f, u8);
    } else {
      uint8_t u8;
      EXPECT_FALSE(buf.ReadUInt8(&u8));
    }
  }
}

// Each case writes, reads some bytes back, then writes more. Case one: 4000 + 200 needs 4200, and
// the expected 6144 is 4096 plus its half. Case two: 4096 + 3000 needs 7096, which is past
// half-growth, so capacity is exactly the need.
TEST(ByteBufferTest, GrowthAndCompaction) {
  struct Case {
    size_t first, consumed, more, capacity;
  } cases[] = {
      {4000, 0, 200, 6144},     // grows by half
      {4096, 0, 3000, 7096},    // grows to the exact need
      {4000, 1000, 1000, 4000}, // compacted into exactly the need
  };
  for (const Case& c : cases) {
    ByteBuffer buf;
    std::vector<char> data(c.first, 'a');
    buf.WriteBytes(data.data(), data.size());
    std::vector<char> sink(c.consumed);
    ASSERT_TRUE(buf.ReadBytes(sink.data(), c.consumed));
    std::vector<char> more(c.more, 'b');
    buf.WriteBytes(more.data(), more.size());
    // On failure, streaming first and more names the failing case.
    EXPECT_EQ(c.capacity, buf.Capacity()) << c.first << "+" << c.more;
    EXPECT_EQ(c.first - c.consumed + c.more, buf.Length());
    // The oldest byte stays first and the newest last, so unread bytes survive any compaction in
    // their order.
    EXPECT_EQ('a', buf.Data()[0]);
    EXPECT_EQ('b', buf.Data()[buf.Length() - 1]);
  }
  // After the compaction a further byte grows the 4000-byte array by half.
  ByteBuffer buf;
  std::vector<char> data(4000, 'a');
  buf.WriteBytes(data.data(), 4000);
  ASSERT_TRUE(buf.ReadBytes(data.data(), 1000));
  buf.WriteBytes(data.data(), 1000);
  buf.WriteBytes("x", 1);
  // 4001 bytes exceed the compacted capacity of 4000, which then grows by half: 4000 + 2000 =
  // 6000.
  EXPECT_EQ(6000u, buf.Capacity());
  EXPECT_EQ(4001u, buf.Length());

  ByteBuffer empty("", 0);
  EXPECT_EQ(0u, empty.Length());
  empty.WriteBytes("abc", 3);
  // A buffer built from zero bytes grows to exactly the three bytes written first.
  EXPECT_EQ(3u, empty.Capacity());
  EXPECT_EQ(std::string("abc"), std::string(empty.Data(), empty.Length()));
}

TEST(ByteBufferTest, Shift) {
  ByteBuffer buf("abcdef");
  buf.Shift(7);  // more than is there: nothing happens
  EXPECT_EQ(6u, buf.Length());
  buf.Shift(2);
  EXPECT_EQ("cdef", std::string(buf.Data(), buf.Length()));
  buf.Shift(4);
  EXPECT_EQ(0u, buf.Length());
  // After everything is shifted out, the next write becomes the whole content.
  buf.WriteString("g");
  EXPECT_EQ("g", std::string(buf.Data(), buf.Length()));
}

}  // namespace
}  // namespace talk_base
