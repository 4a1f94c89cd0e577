/*
 * Checks the viewer's AES-128, SHA-1 and password helpers against published vectors and edge
 * cases. The AES tests cover block encryption, the key schedule and ECB over NUL-terminated text
 * buffers. The SHA-1 tests compare one-shot and piecewise digests. The password tests cover hex
 * digit values, decoding a 40-character digest, and decrypt_password. decrypt_password must turn
 * back what ui_encipher produces from an account, a password and a key suffix. The DecryptPassword
 * fixture puts that suffix in VEXA_CLOUD_KEY_SUFFIX before each test and removes it afterwards, so
 * decrypt_password reads it from the environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "viewer/aes128.h"
#include "viewer/password.h"
#include "viewer/sha1.h"
#include "tests/viewer/ui_cipher.h"

namespace {

using namespace test_support;

// Turns each pair of hex digits into one byte; a trailing odd digit is dropped, so "abc" gives the
// single byte 0xab.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Aes128, KnownAnswerVectors) {
  struct row {
    const char* key;
    const char* plain;
    const char* cipher;
  } rows[] = {
      // FIPS-197 appendix C.1
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      // NIST SP 800-38A, F.1.1 ECB-AES128
      {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
       "3ad77bb40d7a3660a89ecaf32466ef97"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "ae2d8a571e03ac9c9eb76fac45af8e51",
       "f5d3d58503b9699de785895a96fdbaaf"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "30c81c46a35ce411e5fbc1191a0a52ef",
       "43b1cd7f598ece23881b00e3ed030688"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "f69f2445df4f9b17ad2b417be66c3710",
       "7b0c785e27e8ad3f8223207104725dd4"},
  };
  // Each row is checked both ways with one expanded key, so decryption has to walk the same
  // schedule that encryption built.
  for (const row& r : rows) {
    SCOPED_TRACE(r.plain);
    uint8_t rk[aes128::kRoundKeys];
    aes128::expand_key(from_hex(r.key).data(), rk);
    uint8_t out[16];
    aes128::encrypt_block(from_hex(r.plain).data(), rk, out);
    EXPECT_EQ(r.cipher, to_hex(out, 16));
    aes128::decrypt_block(from_hex(r.cipher).data(), rk, out);
    EXPECT_EQ(r.plain, to_hex(out, 16));
  }
  // FIPS-197 A.1: the last round key of the key 2b7e1516...
  uint8_t rk[aes128::kRoundKeys];
  aes128::expand_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), rk);
  // The eleventh and last 16-byte round key starts at byte 10 * 16 = 160 of the schedule.
  EXPECT_EQ("d014f9a8c9ee2589e13f0cc8b6630ca6", to_hex(rk + 160, 16));
}

TEST(Aes128, EcbCountsBlocksAsTextAndReadsTheKeyAsText) {
  aes_buffer key = text_buffer("short\0ignored!!!");
  // The bytes after the zero are copied in by hand, so the key really holds them. Decrypting with
  // the plain "short" key below still works, which shows the key counts only up to its first zero.
  memcpy(key.data, "short\0ignored!!!", 16);
  aes_buffer zero_tail_key = text_buffer("short");
  struct row {
    std::string plain;
    int32_t len;
  } rows[] = {
      {"0123456789abcdef", 16},                    // full block, last byte non-zero
      {"hello", 5},                                // padded block counts as text
      {"0123456789abcdefXY", 18},                  // 16 + 2
      {std::string(128, 'p'), 128},                // all eight blocks
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.plain);
    aes_buffer plain = text_buffer(r.plain);
    // Rounds the length up to whole blocks: 5 becomes 16, 18 becomes 32, and 128 stays 128.
    plain.len = static_cast<int32_t>((r.plain.size() + 15) / 16 * 16);
    aes_buffer cipher;
    memset(&cipher, 0, sizeof(cipher));
    aes128::encrypt_ecb(key, plain, &cipher);
    EXPECT_EQ(plain.len, cipher.len);
    aes_buffer back;
    memset(&back, 0, sizeof(back));
    aes128::decrypt_ecb(zero_tail_key, cipher, &back);  // bytes after the zero do not count
    // The length read back is the text length, not the padded one: "hello" comes back as 5, not
    // 16.
    EXPECT_EQ(r.len, back.len);
    EXPECT_EQ(r.plain, std::string(reinterpret_cast<char*>(back.data), r.plain.size()));
  }
  // A length outside the buffer is held to it.
  aes_buffer bogus = text_buffer("x");
  // A claimed length far beyond the buffer must still give at most 128 bytes out, the size of
  // eight blocks.
  bogus.len = 100000;
  aes_buffer out;
  memset(&out, 0, sizeof(out));
  aes128::decrypt_ecb(key, bogus, &out);
  EXPECT_LE(out.len, 128);
}

TEST(Sha1, KnownAnswerVectorsAndPiecewiseUpdates) {
  struct row {
    std::string text;
    const char* digest;
  } rows[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 20));
    sha1_result whole = sha1_digest(r.text.data(), r.text.size());
    EXPECT_EQ(r.digest, to_hex(whole.bytes, 20));
    // Uneven pieces across block boundaries give the same digest.
    sha1_context ctx;
    sha1_init(&ctx);
    // The step grows 1, 4, 13, 40, 121, so the pieces end at uneven offsets and straddle 64-byte
    // block edges.
    size_t pos = 0, step = 1;
    while (pos < r.text.size()) {
      size_t n = std::min(step, r.text.size() - pos);
      sha1_update(&ctx, r.text.data() + pos, n);
      pos += n;
      step = step * 3 + 1;
    }
    sha1_result pieces = sha1_final(&ctx);
    EXPECT_EQ(r.digest, to_hex(pieces.bytes, 20));
  }
}

TEST(HexDigitValue, FollowsTheUiRules) {
  EXPECT_EQ(0, hex_digit_value('0'));
  EXPECT_EQ(9, hex_digit_value('9'));
  EXPECT_EQ(10, hex_digit_value('A'));
  EXPECT_EQ(10, hex_digit_value('a'));
  EXPECT_EQ(15, hex_digit_value('f'));
  // Letters past F keep counting up from 10 instead of being refused, so 'g' gives 16 and 'Z'
  // gives 35, while '-' gives 0.
  EXPECT_EQ(16, hex_digit_value('g'));  // letters past F are not masked
  EXPECT_EQ(35, hex_digit_value('Z'));
  EXPECT_EQ(0, hex_digit_value('-'));
}

TEST(PasswordDigest, DecodesTheLastFortyHexCharactersAndRefusesOthers) {
  sha1_result d = sha1_digest("secret", 6);
  std::string lower = to_hex(d.bytes, 20);
  std::string upper = to_hex(d.bytes, 20, true);
  struct row {
    std::string text;
    bool ok;
  } rows[] = {
      {lower, true},
      {upper, true},
      {"abcd" + lower, true},        // longer: the last 40 count
      {lower.substr(1), false},      // 39 characters
      {"", false},
      {lower.substr(0, 39) + "g", false},
      {lower.substr(0, 20) + " " + lower.substr(21), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    uint8_t out[20];
    // The 0xEE fill shows that a refused input leaves the output untouched.
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(r.ok, decode_password_digest(r.text.c_str(), out));
    if (r.ok) EXPECT_EQ(0, memcmp(d.bytes, out, 20));
    else EXPECT_EQ(0xEE, out[0]);
  }
  uint8_t out[20];
  EXPECT_FALSE(decode_password_digest(nullptr, out));
}

class DecryptPassword : public ::testing::Test {
 protected:
  // The suffix must be set before each call, because decrypt_password builds its key from the
  // account followed by this value.
  void SetUp() override { setenv("VEXA_CLOUD_KEY_SUFFIX", kSuffix, 1); }
  void TearDown() override { unsetenv("VEXA_CLOUD_KEY_SUFFIX"); }
  static constexpr const char* kSuffix = "0123456789ABCDEF";
};

TEST_F(DecryptPassword, RoundTripsForEveryAccountLength) {
  const char* accounts[] = {"", "alice", "exactly16chars!!", "twenty-characters-xx"};
  const char* passwords[] = {"p", "pass word", "sixteen-chars-pw", "a much longer password of 40 characters"};
  for (const char* account : accounts)
    for (const char* password : passwords) {
      SCOPED_TRACE(std::string(account) + " / " + password);
      // Each combination is enciphered once with lowercase and once with uppercase hex, and both
      // must decode.
      for (bool upper : {false, true}) {
        std::string hex = ui_encipher(account, password, kSuffix, upper);
        char out[129];
        ASSERT_TRUE(decrypt_password(account, hex.c_str(), out, sizeof(out)));
        EXPECT_STREQ(password, out);
      }
    }
}

TEST_F(DecryptPassword, KeyIsTheFirstSixteenBytesOfAccountAndSuffix) {
  // Accounts that share their first 16 characters share the key.
  std::string hex = ui_encipher("shared-prefix-16-one", "pw", kSuffix);
  char out[129];
  ASSERT_TRUE(decrypt_password("shared-prefix-16-two", hex.c_str(), out, sizeof(out)));
  EXPECT_STREQ("pw", out);
  // A different suffix gives a different key for a short account.
  std::string other = ui_encipher("bob", "pw", "fedcba9876543210");
  ASSERT_TRUE(decrypt_password("bob", other.c_str(), out, sizeof(out)));
  // A wrong key is not refused: decryption still reports success but yields different text.
  EXPECT_STRNE("pw", out);
  // An odd length ignores its first character.
  std::string odd = "7" + ui_encipher("bob", "pw", kSuffix);
  ASSERT_TRUE(decrypt_password("bob", odd.c_str(), out, sizeof(out)));
  EXPECT_STREQ("pw", out);
}

TEST_F(DecryptPassword, OverlongCipherTextAndSmallOutputDoNotOverrun) {
  std::string max = ui_encipher("bob", std::string(128, 'x'), kSuffix);
  // 128 characters fill eight 16-byte blocks, and each byte becomes two hex characters: 8 * 16 * 2
  // = 256.
  ASSERT_EQ(256u, max.size());
  char out[129];
  ASSERT_TRUE(decrypt_password("bob", max.c_str(), out, sizeof(out)));
  EXPECT_EQ(std::string(128, 'x'), out);
  // Two hex characters beyond that maximum are refused, and the output is left as an empty string
  // rather than the 'z' fill.
  std::string longer = "00" + max;
  memset(out, 'z', sizeof(out));
  EXPECT_FALSE(decrypt_password("bob", longer.c_str(), out, sizeof(out)));
  EXPECT_STREQ("", out);
  EXPECT_FALSE(decrypt_password("bob", std::string(100000, 'f').c_str(), out, sizeof(out)));
  char small[6];
  // A 6-byte output holds five characters and the terminator, so the 128-character password is cut
  // to "xxxxx".
  ASSERT_TRUE(decrypt_password("bob", max.c_str(), small, sizeof(small)));
  EXPECT_STREQ("xxxxx", small);
  // A null account is refused even when the cipher text is valid.
  EXPECT_FALSE(decrypt_password(nullptr, max.c_str(), out, sizeof(out)));
}

}  // namespace
