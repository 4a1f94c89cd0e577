/*
 * Checks the string codecs: transforms that write into a caller's buffer and return a length,
 * UTF-8 encoding and decoding, hex nibbles, mapping characters for file names, Base64, form URL
 * coding, and bounded copy and format. RunCodec gives each codec a buffer one byte longer than the
 * codec is told about. That way a write past the limit shows up, and it checks that each result is
 * NUL-terminated and shorter than the buffer. The four small wrappers give escape, unescape,
 * encode and decode the Transform signature, each with a fixed character set and escape character.
 */
#include "talk/base/string_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "talk/base/base64.h"
#include "talk/base/string_utils.h"

namespace talk_base {
namespace {

// Runs a buffer codec on text with a buffer of buflen bytes.
std::string RunCodec(Transform t, const std::string& text, size_t buflen,
                size_t* count = nullptr) {
  // The '#' byte past buflen lies outside what the codec may touch; with buflen 0 even the first
  // byte must stay '#'.
  std::string buf(buflen + 1, '#');
  size_t n = t(&buf[0], buflen, text.data(), text.size());
  if (count) *count = n;
  if (buflen == 0) return buf.substr(0, 1);  // must be untouched
  EXPECT_EQ('\0', buf[n]) << "not terminated";
  // The output must leave room for its terminator, so n is at most buflen - 1.
  EXPECT_LT(n, buflen);
  return buf.substr(0, n);
}

size_t EscapeSlash(char* b, size_t l, const char* s, size_t n) {
  return escape(b, l, s, n, "'", '\\');
}
size_t UnescapeSlash(char* b, size_t l, const char* s, size_t n) {
  return unescape(b, l, s, n, '\\');
}
size_t EncodePct(char* b, size_t l, const char* s, size_t n) {
  return encode(b, l, s, n, "/", '%');
}
size_t DecodePct(char* b, size_t l, const char* s, size_t n) {
  return decode(b, l, s, n, '%');
}

TEST(StringEncodeTest, BufferCodecTable) {
  // The cut rows show that output stops at the last whole item that still fits with its
  // terminator. For example, "a b/c" in 4 bytes gives only "a", because "a%20" plus the NUL would
  // need 5.
  struct Case {
    const char* name;
    Transform t;
    std::string in;
    size_t buflen;
    std::string out;
  } cases[] = {
      {"url_encode", url_encode, "a b/c", 64, "a%20b%2fc"},
      {"url_encode cut", url_encode, "a b/c", 4, "a"},
      {"url_encode high bytes", url_encode, "\xc3\xa9~", 64, "\xc3\xa9~"},
      {"url_decode", url_decode, "a+b%41", 64, "a bA"},
      {"url_decode trailing", url_decode, "x%4", 64, "x%4"},
      {"encode", EncodePct, "a%b/c", 64, "a%25b%2fc"},
      {"encode nul", EncodePct, std::string("a\0b", 3), 64, "a%00b"},
      {"decode", DecodePct, "a%25b%2fc", 64, "a%b/c"},
      {"decode short", DecodePct, "ab%4", 64, "ab%4"},
      {"escape", EscapeSlash, "it's", 64, "it\\'s"},
      {"escape cut", EscapeSlash, "it's", 4, "it"},
      {"unescape", UnescapeSlash, "it\\'s\\", 64, "it's\\"},
      {"xml_encode", xml_encode, "a<b & 'c'", 64, "a&lt;b &amp; &apos;c&apos;"},
      {"xml_encode cut", xml_encode, "a&b", 5, "a"},
      {"html_encode", html_encode, "'\xe2\x82\xac\xff\"", 64,
       "&#39;&#8364;&#255;&quot;"},
      {"xml_decode", xml_decode, "x&#65;y&#x42;z&lt;&gt;&apos;&quot;&amp;", 64,
       "xAyBz<>'\"&"},
      {"xml_decode unknown", xml_decode, "a&bogus;b", 64, "a"},
      {"xml_decode no semicolon", xml_decode, "a&#65", 64, "a"},
      {"xml_decode utf8", html_decode, "&#8364;", 64, "\xe2\x82\xac"},
      {"xml_decode utf8 no room", html_decode, "&#8364;", 3, ""},
      {"hex_encode", hex_encode, "\x01\xab", 64, "01ab"},
      {"hex_encode cut", hex_encode, "\x01\xab", 4, "01"},
      {"hex_decode", hex_decode, "4a4", 64, "J"},
      {"hex_decode one char", hex_decode, "4", 64, ""},
      {"empty source", url_encode, "", 64, ""},
      {"one-byte buffer", xml_encode, "abc", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, RunCodec(c.t, c.in, c.buflen)) << c.name;
  }
  // A zero-length buffer is never written.
  EXPECT_EQ("#", RunCodec(xml_encode, "abc", 0));
  // With no buffer the return value is a length instead of output, and it matches 5 × 3 + 1 for
  // url_encode and 5 + 1 for url_decode of the same 5 bytes.
  EXPECT_EQ(16u, url_encode(nullptr, 0, "a b/c", 5));
  EXPECT_EQ(6u, url_decode(nullptr, 0, "a b/c", 5));
  EXPECT_EQ("a%20b", s_transform("a b", url_encode));
  EXPECT_EQ("", s_transform("a b", xml_encode));
  std::string dest;
  // The sized form writes into dest and returns its length. 3 bytes leave room for "a" only, since
  // "&lt;" does not fit.
  EXPECT_EQ(1u, s_transform(dest, 3, "a<b", xml_encode));
  EXPECT_EQ("a", dest);
}

TEST(StringEncodeTest, Utf8) {
  char buf[4];
  // The whole sequence must fit. 8364 needs 3 bytes, so a 2-byte buffer yields 0. 2097152 is 2^21,
  // beyond the 21 bits that 4 bytes carry, so it yields 0 too.
  EXPECT_EQ(0u, utf8_encode(buf, 2, 8364));
  ASSERT_EQ(3u, utf8_encode(buf, 3, 8364));
  EXPECT_EQ(0, memcmp(buf, "\xe2\x82\xac", 3));
  EXPECT_EQ(1u, utf8_encode(buf, 1, 'A'));
  EXPECT_EQ(4u, utf8_encode(buf, 4, 0x10FFFF));
  EXPECT_EQ(0u, utf8_encode(buf, 4, 2097152));

  // A len of 0 marks rejected input. The decoder accepts overlong forms, but rejects a bad
  // continuation byte, a cut sequence, a lone continuation byte, a 5-byte lead and empty input.
  struct Case {
    std::string in;
    size_t len;
    unsigned long value;
  } cases[] = {
      {"A", 1, 'A'},
      {"\xc3\xa9", 2, 233},
      {"\xe2\x82\xac", 3, 8364},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xc0\x80", 2, 0},  // overlong forms pass
      {"\xc3\x41", 0, 0},
      {"\xe2\x82", 0, 0},  // short
      {"\x80", 0, 0},      // lone continuation byte
      {"\xf8\x80\x80\x80\x80", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    unsigned long value = 0;
    EXPECT_EQ(c.len, utf8_decode(c.in.data(), c.in.size(), &value)) << c.in;
    if (c.len) {
      EXPECT_EQ(c.value, value) << c.in;
    }
  }
}

TEST(StringEncodeTest, HexNibbles) {
  // Values above 15 encode as '!', and decoding accepts either letter case.
  EXPECT_EQ('f', hex_encode_nibble(15));
  EXPECT_EQ('!', hex_encode_nibble(16));
  EXPECT_EQ(10, hex_decode_nibble('A'));
  EXPECT_EQ(10, hex_decode_nibble('a'));
  EXPECT_EQ(9, hex_decode_nibble('9'));
}

TEST(StringEncodeTest, FileNames) {
  // Control bytes and every character in the unsafe list map to '_', and that list includes '/'.
  EXPECT_EQ('_', safe_filename_char(':'));
  EXPECT_EQ('_', safe_filename_char('\x01'));
  EXPECT_EQ('a', safe_filename_char('a'));
  for (const char* p = unsafe_filename_characters(); *p; ++p)
    EXPECT_EQ('_', safe_filename_char(*p)) << static_cast<int>(*p);
  EXPECT_NE(nullptr, strchr(unsafe_filename_characters(), '/'));
}

// RFC 4648 section 10 vectors.
TEST(Base64Test, KnownAnswers) {
  const char* vectors[][2] = {{"", ""},           {"f", "Zg=="},
                              {"fo", "Zm8="},     {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    EXPECT_EQ(v[1], Base64::Encode(v[0]));
    EXPECT_EQ(v[0], Base64::Decode(v[1]));
  }
  // SASL PLAIN with its NUL separators.
  std::string plain("\0foo@bar.com\0secret", 19);
  EXPECT_EQ("AGZvb0BiYXIuY29tAHNlY3JldA==", Base64::Encode(plain));
  EXPECT_EQ(plain, Base64::Decode("AGZvb0BiYXIuY29tAHNlY3JldA=="));
  std::string out;
  const unsigned char bytes[] = {0xff, 0xfe, 0x00};
  // EncodeFromArray encodes raw bytes, including a trailing zero byte.
  Base64::EncodeFromArray(bytes, 3, &out);
  EXPECT_EQ("//4A", out);
  EXPECT_EQ(std::string("\xff\xfe\x00", 3), Base64::Decode("//4A"));
}

TEST(Base64Test, DecodeNeverFails) {
  // A line break inside yields extra bytes instead of an error; everything
  // after a pad in the third or fourth place is ignored.
  EXPECT_NE("abcabc", Base64::Decode("YWJj\nYWJj"));
  EXPECT_GT(Base64::Decode("YWJj\nYWJj").size(), 6u);
  EXPECT_EQ("ab", Base64::Decode("YWI=YWJj"));
  // A lone character still decodes to one byte instead of failing.
  EXPECT_EQ(1u, Base64::Decode("Y").size());
  // '=' maps to -1 in the table, so padding never counts as data, and '/' maps to 63.
  EXPECT_EQ(-1, Base64::DecodeTable[static_cast<unsigned char>('=')]);
  EXPECT_EQ(63, Base64::DecodeTable[static_cast<unsigned char>('/')]);
}

TEST(StringEncodeTest, FormEncoding) {
  // Space becomes '+', and - _ . ! ~ * ' ( ) stay as they are. Other bytes are escaped in
  // uppercase hex, and encoding stops at an embedded NUL.
  EXPECT_EQ("a+b~c%2F", UrlEncode("a b~c/"));
  EXPECT_EQ("%C3%A9-_.!~*'()", UrlEncode("\xc3\xa9-_.!~*'()"));
  EXPECT_EQ("a", UrlEncode(std::string("a\0b", 3)));
  // A bad or cut escape decodes to '?' and the characters after it are kept, so "%zz" gives "?zz"
  // and a lone "%" gives "?".
  EXPECT_EQ("100?zz", UrlDecode("100%zz"));
  EXPECT_EQ("AB", UrlDecode("%41%42"));
  EXPECT_EQ("a b?4", UrlDecode("a+b%4"));
  EXPECT_EQ("?", UrlDecode("%"));
  EXPECT_EQ("a b~c/", UrlDecode(UrlEncode("a b~c/")));
}

TEST(StringUtilsTest, BoundedCopyAndFormat) {
  char buf[8];
  memset(buf, '#', sizeof(buf));
  // strcpyn copies at most buflen - 1 bytes, or the given count if smaller, terminates the result
  // and returns the number copied. With buflen 0 it copies nothing.
  EXPECT_EQ(3u, strcpyn(buf, 4, "abcdef"));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(2u, strcpyn(buf, 4, "abcdef", 2));
  EXPECT_STREQ("ab", buf);
  EXPECT_EQ(0u, strcpyn(buf, 0, "abcdef"));
  // sprintfn cuts its output to fit in the same way, and with buflen 0 it leaves the buffer
  // untouched.
  EXPECT_EQ(3u, sprintfn(buf, 4, "%s", "0123456789"));
  EXPECT_STREQ("012", buf);
  EXPECT_EQ(2u, sprintfn(buf, 8, "%d", 42));
  EXPECT_STREQ("42", buf);
  buf[0] = '#';
  EXPECT_EQ(0u, sprintfn(buf, 0, "%d", 42));
  EXPECT_EQ('#', buf[0]);
}

}  // namespace
}  // namespace talk_base
