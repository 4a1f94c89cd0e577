/*
 * Implements the buffer codecs on two drivers. EncodeUnits turns each source byte, or UTF-8
 * sequence, into one whole output unit of up to 16 bytes. DecodeBytes takes one output byte per
 * step from a reader that may consume several source bytes. Each codec is a lambda passed to one
 * of them, built from shared helpers for hex escapes and XML entities. xml_decode has its own loop
 * because a numeric entity can write several bytes, and s_transform, UrlEncode and UrlDecode build
 * std::string results on top.
 */
#include "talk/base/string_encode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talk_base {

namespace {

// Bit flags in CharClasses::flags; one character can carry both.
const unsigned char URL_UNSAFE = 0x1;
const unsigned char XML_UNSAFE = 0x2;

// Class flags of the ASCII codes; bytes of 128 and above are in no class.
struct CharClasses {
  unsigned char flags[128];
  CharClasses() {
    memset(flags, 0, sizeof(flags));
    // Control characters and the space are URL-unsafe. With 127 and the list below, this makes up
    // every byte url_encode escapes.
    for (int c = 0; c <= 32; ++c) flags[c] |= URL_UNSAFE;
    flags[127] |= URL_UNSAFE;
    for (const char* p = "\"#$%&+,/:;<=>?@[\\]^`{|}"; *p; ++p)
      flags[static_cast<unsigned char>(*p)] |= URL_UNSAFE;
    for (const char* p = "\"&'<>"; *p; ++p)
      flags[static_cast<unsigned char>(*p)] |= XML_UNSAFE;
  }
  // A byte of 128 or more has no flag, so url_encode copies it unescaped.
  bool Has(unsigned char ch, unsigned char flag) const {
    return ch < 128 && (flags[ch] & flag) != 0;
  }
};
// Built once at static initialisation; the URL codecs only read it.
const CharClasses kClasses;

// A null set holds nothing. memchr searches strlen(set) bytes and so never reaches the terminator,
// which means a NUL character is in no set.
bool InSet(const char* set, char ch) {
  return set != nullptr && memchr(set, ch, strlen(set)) != nullptr;
}

// Writes one output unit per source unit until the source is used up or a
// unit does not fit whole with room for the NUL. unit(source, remaining,
// out, &advance) fills out (at most 16 bytes) and returns its length.
template <typename UnitFn>
size_t EncodeUnits(char* buffer, size_t buflen, const char* source,
                   size_t srclen, UnitFn unit) {
  if (buflen == 0) return 0;
  size_t srcpos = 0, bufpos = 0;
  while (srcpos < srclen) {
    char out[16];
    // A unit that leaves *advance alone consumes exactly one source byte.
    size_t advance = 1;
    size_t len = unit(source + srcpos, srclen - srcpos, out, &advance);
    // The +1 keeps room for the NUL. E.g. with buflen 5 and 3 bytes written, a 3-byte escape needs
    // 3+3+1 > 5, so the loop stops rather than write part of it.
    if (bufpos + len + 1 > buflen) break;
    memcpy(buffer + bufpos, out, len);
    bufpos += len;
    srcpos += advance;
  }
  buffer[bufpos] = '\0';
  return bufpos;
}

// Writes one byte per call of next(source, srclen, &srcpos), which consumes
// one or more source bytes, until the source or the buffer is used up.
template <typename ByteFn>
size_t DecodeBytes(char* buffer, size_t buflen, const char* source,
                   size_t srclen, ByteFn next) {
  if (buflen == 0) return 0;
  size_t srcpos = 0, bufpos = 0;
  // bufpos + 1 < buflen keeps the last byte for the NUL, so buflen 4 gives at most 3 decoded
  // bytes.
  while (srcpos < srclen && bufpos + 1 < buflen)
    buffer[bufpos++] = next(source, srclen, &srcpos);
  buffer[bufpos] = '\0';
  return bufpos;
}

// Always three bytes: the escape, then the high and low nibble in lower case, e.g. 0x2F with '%'
// gives %2f.
size_t HexEscape(char escape, unsigned char ch, char* out) {
  out[0] = escape;
  out[1] = hex_encode_nibble(ch >> 4);
  out[2] = hex_encode_nibble(ch & 0xF);
  return 3;
}

// escape followed by two hexadecimal digits (not validated) gives one byte;
// with fewer than two bytes after it the escape character is kept.
char HexUnescape(const char* source, size_t srclen, size_t* srcpos,
                 char escape) {
  char ch = source[(*srcpos)++];
  // *srcpos already points past the escape. For the source 'a%4' (srclen 3), only one byte
  // follows, so '%' is kept and '4' comes out on the next call as itself.
  if (ch == escape && *srcpos + 2 <= srclen) {
    ch = static_cast<char>(hex_decode_nibble(source[*srcpos]) * 16 +
                           hex_decode_nibble(source[*srcpos + 1]));
    *srcpos += 2;
  }
  return ch;
}

size_t CopyUnit(const char* src, char* out) {
  out[0] = src[0];
  return 1;
}

// The entity of an XML-unsafe character; apos is the form of the apostrophe.
const char* XmlEntity(unsigned char ch, const char* apos) {
  switch (ch) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return apos;
    case '<': return "&lt;";
    case '>': return "&gt;";
  }
  // Any other character has no entity, and callers copy the byte.
  return nullptr;
}

size_t EntityUnit(const char* entity, char* out) {
  // The longest entity here is six bytes, well within the 16-byte unit.
  size_t len = strlen(entity);
  memcpy(out, entity, len);
  return len;
}

// Copies the entity name at source[i] when the whole entity is there.
bool Matches(const char* source, size_t srclen, size_t i, const char* ent) {
  size_t len = strlen(ent);
  // Compares only when the whole entity fits before srclen, so a cut '&am' at the end never
  // matches.
  return i + len <= srclen && memcmp(source + i, ent, len) == 0;
}

}  // namespace

size_t escape(char* buffer, size_t buflen, const char* source, size_t srclen,
              const char* illegal, char escape) {
  return EncodeUnits(buffer, buflen, source, srclen,
                     [illegal, escape](const char* src, size_t, char* out,
                                       size_t*) -> size_t {
                       // Ordinary bytes pass through. E.g. with illegal ";" and escape '\\', a;b
                       // becomes a\\;b.
                       if (src[0] != escape && !InSet(illegal, src[0]))
                         return CopyUnit(src, out);
                       out[0] = escape;
                       out[1] = src[0];
                       return 2;
                     });
}

size_t unescape(char* buffer, size_t buflen, const char* source,
                size_t srclen, char escape) {
  return DecodeBytes(buffer, buflen, source, srclen,
                     [escape](const char* src, size_t len, size_t* pos) {
                       char ch = src[(*pos)++];
                       // The byte after an escape is taken as it is. A lone escape at the very end
                       // is kept as itself.
                       if (ch == escape && *pos < len) ch = src[(*pos)++];
                       return ch;
                     });
}

size_t encode(char* buffer, size_t buflen, const char* source, size_t srclen,
              const char* illegal, char escape) {
  return EncodeUnits(buffer, buflen, source, srclen,
                     [illegal, escape](const char* src, size_t, char* out,
                                       size_t*) -> size_t {
                       // NUL is always escaped, since InSet never matches it. With escape '%', a
                       // zero byte becomes %00.
                       if (src[0] != escape && src[0] != '\0' &&
                           !InSet(illegal, src[0]))
                         return CopyUnit(src, out);
                       return HexEscape(escape,
                                        static_cast<unsigned char>(src[0]),
                                        out);
                     });
}

size_t decode(char* buffer, size_t buflen, const char* source, size_t srclen,
              char escape) {
  return DecodeBytes(buffer, buflen, source, srclen,
                     [escape](const char* src, size_t len, size_t* pos) {
                       return HexUnescape(src, len, pos, escape);
                     });
}

size_t url_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  // Sizing answer: each byte at most triples, plus the NUL, e.g. srclen 10 asks for 31.
  if (buffer == nullptr) return srclen * 3 + 1;
  return EncodeUnits(buffer, buflen, source, srclen,
                     [](const char* src, size_t, char* out, size_t*) {
                       unsigned char ch = static_cast<unsigned char>(src[0]);
                       return kClasses.Has(ch, URL_UNSAFE)
                                  ? HexEscape('%', ch, out)
                                  : CopyUnit(src, out);
                     });
}

size_t url_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  // Decoding never lengthens the text, so srclen + 1 always suffices.
  if (buffer == nullptr) return srclen + 1;
  return DecodeBytes(buffer, buflen, source, srclen,
                     [](const char* src, size_t len, size_t* pos) {
                       // '+' reads as a space here, unlike decode with escape '%'.
                       if (src[*pos] == '+') {
                         ++*pos;
                         return ' ';
                       }
                       return HexUnescape(src, len, pos, '%');
                     });
}

size_t xml_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  return EncodeUnits(buffer, buflen, source, srclen,
                     [](const char* src, size_t, char* out, size_t*) {
                       const char* ent = XmlEntity(
                           static_cast<unsigned char>(src[0]), "&apos;");
                       return ent ? EntityUnit(ent, out) : CopyUnit(src, out);
                     });
}

size_t xml_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  // Own loop instead of DecodeBytes because one numeric entity can write up to four bytes at once.
  if (buflen == 0) return 0;
  size_t srcpos = 0, bufpos = 0;
  while (srcpos < srclen && bufpos + 1 < buflen) {
    char ch = source[srcpos];
    if (ch != '&') {
      buffer[bufpos++] = ch;
      ++srcpos;
      continue;
    }
    // Named entities are tried first. Each must match case by case and in full, including its ';'.
    static const struct {
      const char* entity;
      char ch;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''},
                  {"&quot;", '"'}, {"&amp;", '&'}};
    bool named = false;
    for (const auto& n : kNamed) {
      if (Matches(source, srclen, srcpos, n.entity)) {
        buffer[bufpos++] = n.ch;
        srcpos += strlen(n.entity);
        named = true;
        break;
      }
    }
    if (named) continue;
    // '&#' starts a numeric entity, decimal or, after a lower-case 'x', hexadecimal, e.g. '&#x41;'
    // gives 'A'.
    if (srcpos + 1 < srclen && source[srcpos + 1] == '#') {
      size_t digits = srcpos + 2;
      int base = 10;
      if (digits < srclen && source[digits] == 'x') {
        base = 16;
        ++digits;
      }
      // strtoul needs a terminated copy: the source need not be one.
      std::string number(source + digits, srclen - digits);
      char* end = nullptr;
      // used is how far strtoul read. The entity counts only if ';' stands right there.
      unsigned long val = strtoul(number.c_str(), &end, base);
      size_t used = static_cast<size_t>(end - number.c_str());
      if (used < number.size() && number[used] == ';') {
        // buflen - bufpos - 1 keeps the NUL's place. If utf8_encode returns 0 (no room, or value
        // too large), control falls to the break below.
        size_t len = utf8_encode(buffer + bufpos, buflen - bufpos - 1, val);
        if (len > 0) {
          bufpos += len;
          srcpos = digits + used + 1;
          continue;
        }
      }
    }
    break;  // an entity we cannot read ends the conversion
  }
  buffer[bufpos] = '\0';
  return bufpos;
}

size_t html_encode(char* buffer, size_t buflen, const char* source,
                   size_t srclen) {
  return EncodeUnits(
      buffer, buflen, source, srclen,
      [](const char* src, size_t remaining, char* out,
         size_t* advance) -> size_t {
        unsigned char ch = static_cast<unsigned char>(src[0]);
        // Bytes of 128 and above always become numeric entities, e.g. the two bytes C3 A9 give (3
        // << 6) + 41 = 233, written as &#233;.
        if (ch >= 128) {
          // A UTF-8 sequence gives its code point, a stray byte itself.
          unsigned long val = ch;
          size_t len = utf8_decode(src, remaining, &val);
          // When decoding fails, val stays the byte itself and advance stays 1, so only that byte
          // is consumed.
          if (len > 0) *advance = len;
          // utf8_decode yields at most 2097151, so the entity is at most ten bytes and fits the
          // 16-byte unit.
          return static_cast<size_t>(snprintf(out, 16, "&#%lu;", val));
        }
        const char* ent = XmlEntity(ch, "&#39;");
        return ent ? EntityUnit(ent, out) : CopyUnit(src, out);
      });
}

size_t html_decode(char* buffer, size_t buflen, const char* source,
                   size_t srclen) {
  return xml_decode(buffer, buflen, source, srclen);
}

size_t utf8_encode(char* buffer, size_t buflen, unsigned long value) {
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  // Each branch needs both its range and enough room. Otherwise nothing is written and 0 comes
  // back. E.g. 0xE9 takes the two-byte form C3 A9.
  if (value <= 0x7F && buflen >= 1) {
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  if (value > 0x7F && value <= 0x7FF && buflen >= 2) {
    out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value > 0x7FF && value <= 0xFFFF && buflen >= 3) {
    out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 3;
  }
  if (value > 0xFFFF && value <= 0x1FFFFF && buflen >= 4) {
    out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 4;
  }
  return 0;
}

size_t utf8_decode(const char* source, size_t srclen, unsigned long* value) {
  // An empty source holds no sequence; it is never read.
  if (srclen == 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  if (s[0] < 0x80) {
    *value = s[0];
    return 1;
  }
  size_t len;
  unsigned long val;
  // The lead byte fixes the length: 110xxxxx gives two, 1110xxxx three, 11110xxx four. A
  // continuation byte or a lead of F8 to FF returns 0.
  if ((s[0] & 0xE0) == 0xC0) {
    len = 2;
    val = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    len = 3;
    val = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    len = 4;
    val = s[0] & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the source returns 0 with *value untouched.
  if (srclen < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    // Each following byte must be 10xxxxxx and adds six bits.
    if ((s[i] & 0xC0) != 0x80) return 0;
    val = (val << 6) | (s[i] & 0x3F);
  }
  *value = val;
  return len;
}

char hex_encode_nibble(unsigned char val) {
  static const char kHex[] = "0123456789abcdef";
  return val < 16 ? kHex[val] : '!';
}

unsigned char hex_decode_nibble(char ch) {
  // Digits map directly. Letters are folded to lower case and 87 is subtracted, so 'a' (97) gives
  // 10 and 'F' gives 15.
  if (ch <= '9') return static_cast<unsigned char>(ch - '0');
  return static_cast<unsigned char>(
      std::tolower(static_cast<unsigned char>(ch)) - 87);
}

size_t hex_encode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  if (buflen == 0) return 0;
  // Each byte takes two characters, plus one for the NUL. buflen 8 holds (8-1)/2 = 3 bytes in 7
  // characters.
  size_t count = srclen < (buflen - 1) / 2 ? srclen : (buflen - 1) / 2;
  for (size_t i = 0; i < count; ++i) {
    unsigned char ch = static_cast<unsigned char>(source[i]);
    buffer[2 * i] = hex_encode_nibble(ch >> 4);
    buffer[2 * i + 1] = hex_encode_nibble(ch & 0xF);
  }
  buffer[2 * count] = '\0';
  return 2 * count;
}

size_t hex_decode(char* buffer, size_t buflen, const char* source,
                  size_t srclen) {
  if (buflen == 0) return 0;
  // Two digits per byte; an odd last digit is ignored, e.g. srclen 5 yields 2 bytes.
  size_t count = srclen / 2 < buflen - 1 ? srclen / 2 : buflen - 1;
  for (size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<char>(hex_decode_nibble(source[2 * i]) * 16 +
                                  hex_decode_nibble(source[2 * i + 1]));
  }
  buffer[count] = '\0';
  return count;
}

char safe_filename_char(char ch) {
  unsigned char uch = static_cast<unsigned char>(ch);
  // Bytes below 32 and the listed punctuation become '_'. Bytes of 128 and above pass unchanged.
  if (uch < 32 || strchr("\"*/:<>?\\|", ch) != nullptr) return '_';
  return ch;
}

const char* unsafe_filename_characters() {
  // The same characters safe_filename_char replaces, except NUL, which a NUL-terminated list
  // cannot hold.
  return "\"*/:<>?\\|"
         "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
         "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
}

std::string s_transform(const std::string& source, Transform t) {
  // maxlen already counts the NUL slot, so the second call fills at most maxlen - 1 characters,
  // and resize trims to what was written.
  size_t maxlen = t(nullptr, 0, source.data(), source.size());
  if (maxlen == 0) return std::string();
  std::string buffer(maxlen, '\0');
  size_t len = t(&buffer[0], maxlen, source.data(), source.size());
  buffer.resize(len);
  return buffer;
}

size_t s_transform(std::string& dest, size_t len, const std::string& source,
                   Transform t) {
  // len + 1 leaves room for the NUL, so up to len characters come back.
  std::string buffer(len + 1, '\0');
  size_t count = t(&buffer[0], len + 1, source.data(), source.size());
  dest.assign(buffer.data(), count);
  return count;
}

std::string UrlEncode(const std::string& source) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Stops at an embedded NUL as well as at the end.
  for (size_t i = 0; i < source.size() && source[i] != '\0'; ++i) {
    unsigned char ch = static_cast<unsigned char>(source[i]);
    if (ch == ' ') {
      out += '+';
    } else if (std::isalnum(ch) || strchr("-_.!~*'()", ch) != nullptr) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& source) {
  // strnlen stops at an embedded NUL, so only the text before it is decoded.
  size_t len = strnlen(source.c_str(), source.size());
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    char ch = source[i];
    if (ch == '+') {
      out += ' ';
    } else if (ch == '%') {
      // i + 2 < len needs both digits inside the text. A trailing '%4' gives '?' and then '4'.
      if (i + 2 < len &&
          std::isxdigit(static_cast<unsigned char>(source[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(source[i + 2]))) {
        out += static_cast<char>(hex_decode_nibble(source[i + 1]) * 16 +
                                 hex_decode_nibble(source[i + 2]));
        i += 2;
      } else {
        out += '?';
      }
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace talk_base
