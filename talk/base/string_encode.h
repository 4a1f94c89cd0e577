// Text codecs of the transport side.
//
// Buffer codecs share one convention: they write into the caller's buffer,
// always end it with a NUL (unless the buffer length is 0, when nothing is
// written), never write part of an escape, entity or UTF-8 sequence, stop
// silently at the first unit that does not fit, and return the number of
// characters written without the NUL. None of them reports an error.
#ifndef TALK_BASE_STRING_ENCODE_H_
#define TALK_BASE_STRING_ENCODE_H_

#include <cstddef>
#include <string>

namespace talk_base {

// Each character of illegal, and the escape character, becomes escape + the
// character.
size_t escape(char* buffer, size_t buflen, const char* source, size_t srclen,
              const char* illegal, char escape);
size_t unescape(char* buffer, size_t buflen, const char* source,
                size_t srclen, char escape);

// Each character of illegal, the escape character and NUL become escape and
// two lower-case hexadecimal digits.
size_t encode(char* buffer, size_t buflen, const char* source, size_t srclen,
              const char* illegal, char escape);
size_t decode(char* buffer, size_t buflen, const char* source, size_t srclen,
              char escape);

// Percent-encoding of URL-unsafe ASCII. With a null buffer nothing is
// written and the buffer length needed is returned.
size_t url_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);
size_t url_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);

size_t xml_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);
// Stops at the first entity it cannot read; the rest of the source is
// dropped.
size_t xml_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);
// As xml_encode, with &#39; for the apostrophe and numeric entities for
// bytes of 128 and above (decoded as UTF-8 where they form a sequence).
size_t html_encode(char* buffer, size_t buflen, const char* source,
                   size_t srclen);
size_t html_decode(char* buffer, size_t buflen, const char* source,
                   size_t srclen);

// UTF-8 form of a code point below 2097152: bytes written (no NUL), or 0
// when it does not fit.
size_t utf8_encode(char* buffer, size_t buflen, unsigned long value);
// Bytes consumed (1 to 4) with the code point in *value, or 0 for a short or
// malformed sequence. Overlong forms are accepted.
size_t utf8_decode(const char* source, size_t srclen, unsigned long* value);

char hex_encode_nibble(unsigned char val);  // '!' above 15
unsigned char hex_decode_nibble(char ch);   // does not validate
size_t hex_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);
size_t hex_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen);

// '_' for characters that must not appear in a file name.
char safe_filename_char(char ch);
// Those characters, as a NUL-terminated text.
const char* unsafe_filename_characters();

typedef size_t (*Transform)(char* buffer, size_t buflen, const char* source,
                            size_t srclen);
// Sizes the output by asking the codec with a null buffer; only the two URL
// codecs answer that question, any other gives an empty string.
std::string s_transform(const std::string& source, Transform t);
// Converts into at most len characters; returns the count.
size_t s_transform(std::string& dest, size_t len, const std::string& source,
                   Transform t);

// Form encoding of a whole string: space as '+', upper-case escapes. Both
// stop at the first NUL of the source.
std::string UrlEncode(const std::string& source);
// A '%' without two hexadecimal digits after it becomes '?'.
std::string UrlDecode(const std::string& source);

}  // namespace talk_base

#endif  // TALK_BASE_STRING_ENCODE_H_
