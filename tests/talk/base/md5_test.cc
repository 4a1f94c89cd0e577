/*
 * Checks MD5 against known digests, and checks that feeding the same bytes through MD5Init,
 * MD5Update and MD5Final in pieces of several sizes gives the same lowercase hex text as the
 * one-call MD5 helper.
 */
#include "talk/base/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace talk_base {
namespace {

// RFC 1321 appendix A.5.
TEST(Md5Test, KnownAnswers) {
  const char* vectors[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901"
       "234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each failure streams the input, so the failing vector names itself.
  for (auto& v : vectors) EXPECT_EQ(v[1], MD5(v[0])) << v[0];
}

TEST(Md5Test, PiecewiseUpdatesMatchOneUpdate) {
  // Lengths around the 56-byte padding boundary and the 64-byte block.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 200u}) {
    std::string input;
    // The input cycles through the alphabet, so 57 bytes end in "e" (index 56, and 56 % 26 = 4).
    for (size_t i = 0; i < len; ++i) input += static_cast<char>('a' + i % 26);
    const std::string whole = MD5(input);
    for (size_t piece : {1u, 63u, 64u, 65u}) {
      MD5_CTX ctx;
      MD5Init(&ctx);
      for (size_t at = 0; at < len; at += piece) {
        // The last piece is whatever remains: 65 bytes in pieces of 64 go as 64, then 1.
        size_t n = std::min(piece, len - at);
        MD5Update(&ctx, reinterpret_cast<const unsigned char*>(input.data()) + at, n);
      }
      unsigned char digest[16];
      MD5Final(digest, &ctx);
      std::string hex;
      static const char kHex[] = "0123456789abcdef";
      for (unsigned char b : digest) {
        // The high nibble comes first, so the byte 0xd4 becomes "d4".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
      }
      EXPECT_EQ(whole, hex) << len << " in pieces of " << piece;
      EXPECT_EQ(nullptr, ctx.md);  // the context is cleared
    }
  }
  // 56 bytes need a second final block.
  EXPECT_EQ("49f193adce178490e34d1b3a4ec0064c",
            MD5("12345678901234567890123456789012345678901234567890123456"));
}

}  // namespace
}  // namespace talk_base
