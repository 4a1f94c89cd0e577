/*
 * Holds the HTTP name tables and their conversions, the header store with its merging rules,
 * first-line formatting and parsing for requests and responses, reply builders, and parsers for
 * attribute lists, RFC 1123 dates and URLs. Every header change in HttpData goes through
 * ChangeHeader. SetHeader and AddHeader only turn their bool into a combine mode. The name tables
 * are indexed by enum value, so ToString and FromString depend on each table keeping the order of
 * its enum in the header.
 */
#include "talk/base/http_common.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "talk/base/stream.h"
#include "talk/base/string_utils.h"

namespace talk_base {

namespace {

const char* kVersionNames[] = {"1.0", "1.1"};
const char* kVerbNames[] = {"GET", "POST", "PUT", "DELETE", "CONNECT", "HEAD"};
// Must list the names in exactly the order of HttpHeader, because ToString(HH_x) is
// kHeaderNames[HH_x].
const char* kHeaderNames[] = {
    "Age",
    "Cache-Control",
    "Connection",
    "Content-Length",
    "Content-Range",
    "Content-Type",
    "Cookie",
    "Date",
    "ETag",
    "Expires",
    "Host",
    "If-Modified-Since",
    "If-None-Match",
    "Keep-Alive",
    "Last-Modified",
    "Location",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Proxy-Connection",
    "Range",
    "Set-Cookie",
    "TE",
    "Trailers",
    "Transfer-Encoding",
    "Upgrade",
    "User-Agent",
    "WWW-Authenticate",
};

// Looks the text up in the enum's registered name table and casts the matching index back to the
// enum. Unknown text leaves value untouched.
template <class E>
bool FromStringT(E& value, const std::string& text) {
  size_t index;
  if (!FindString(index, text.c_str(), Enum<E>::Names, Enum<E>::Size))
    return false;
  value = static_cast<E>(index);
  return true;
}

bool IsWhite(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// These specializations connect each enum to its table. Size is computed from the array, so a
// table and its count cannot disagree.
template <>
const char** Enum<HttpVersion>::Names = kVersionNames;
template <>
size_t Enum<HttpVersion>::Size = sizeof(kVersionNames) / sizeof(kVersionNames[0]);
template <>
const char** Enum<HttpVerb>::Names = kVerbNames;
template <>
size_t Enum<HttpVerb>::Size = sizeof(kVerbNames) / sizeof(kVerbNames[0]);
template <>
const char** Enum<HttpHeader>::Names = kHeaderNames;
template <>
size_t Enum<HttpHeader>::Size = sizeof(kHeaderNames) / sizeof(kHeaderNames[0]);

// No range check: the argument must be a real enumerator or the lookup reads outside the table.
const char* ToString(HttpVersion version) { return kVersionNames[version]; }
const char* ToString(HttpVerb verb) { return kVerbNames[verb]; }
const char* ToString(HttpHeader header) { return kHeaderNames[header]; }

bool FromString(HttpVersion& version, const std::string& text) {
  return FromStringT(version, text);
}
bool FromString(HttpVerb& verb, const std::string& text) {
  return FromStringT(verb, text);
}
bool FromString(HttpHeader& header, const std::string& text) {
  return FromStringT(header, text);
}

// A linear scan. When nothing matches, the loop leaves index equal to count.
bool FindString(size_t& index, const char* text, const char* const* names,
                size_t count) {
  for (index = 0; index < count; ++index) {
    if (strcasecmp(text, names[index]) == 0)
      return true;
  }
  return false;
}

// 1xx replies and 304 carry no body; every other code is treated as having one.
bool HttpCodeHasBody(uint32_t code) {
  return !((code >= 100 && code < 200) || code == HC_NOT_MODIFIED);
}

bool HttpCodeIsCacheable(uint32_t code) {
  switch (code) {
    case HC_OK:
    case HC_NON_AUTHORITATIVE:
    case HC_PARTIAL_CONTENT:
    case HC_MULTIPLE_CHOICES:
    case HC_MOVED_PERMANENTLY:
    case HC_GONE:
      return true;
    default:
      return false;
  }
}

// Returns false for the hop-by-hop headers, which belong to one connection and are not passed on
// end to end.
bool HttpHeaderIsEndToEnd(HttpHeader header) {
  switch (header) {
    case HH_CONNECTION:
    case HH_KEEP_ALIVE:
    case HH_PROXY_AUTHENTICATE:
    case HH_PROXY_AUTHORIZATION:
    case HH_TE:
    case HH_TRAILERS:
    case HH_TRANSFER_ENCODING:
    case HH_UPGRADE:
      return false;
    default:
      return true;
  }
}

// These headers may appear several times and must not be joined into one comma-separated value.
// ChangeHeader's HC_AUTO mode relies on this.
bool HttpHeaderIsCollapsible(HttpHeader header) {
  switch (header) {
    case HH_PROXY_AUTHENTICATE:
    case HH_SET_COOKIE:
    case HH_WWW_AUTHENTICATE:
      return false;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------

HttpData::HttpData() : version(HVER_1_1) {}

HttpData::~HttpData() = default;

void HttpData::ChangeHeader(const std::string& name, const std::string& value,
                            HeaderCombine combine) {
  // HC_AUTO becomes HC_NO for a known non-collapsible name (a second Set-Cookie becomes its own
  // entry) and HC_YES otherwise. Unknown names count as collapsible, so "Cache-Control: no-cache"
  // followed by "max-age=0" becomes "no-cache,max-age=0".
  if (combine == HC_AUTO) {
    HttpHeader header;
    combine = (FromString(header, name) && !HttpHeaderIsCollapsible(header))
                  ? HC_NO
                  : HC_YES;
  } else if (combine == HC_REPLACE) {
    // Erases every entry of the name, so one new entry replaces them all.
    headers_.erase(name);
    combine = HC_NO;
  }
  // HC_YES appends to the first existing entry. HC_NEW keeps an existing value and drops the new
  // one. Either mode inserts only when the name is absent.
  if (combine == HC_YES || combine == HC_NEW) {
    HeaderMap::iterator it = headers_.find(name);
    if (it != headers_.end()) {
      if (combine == HC_YES) {
        it->second.append(",");
        it->second.append(value);
      }
      return;
    }
  }
  // A multimap inserts after every entry of an equal name.
  headers_.insert(HeaderMap::value_type(name, value));
}

// overwrite true replaces all values; false sets the value only if the header is missing.
void HttpData::SetHeader(HttpHeader header, const std::string& value,
                         bool overwrite) {
  ChangeHeader(ToString(header), value, overwrite ? HC_REPLACE : HC_NEW);
}

// append true merges or separates by header kind (HC_AUTO); false always adds another entry.
void HttpData::AddHeader(HttpHeader header, const std::string& value,
                         bool append) {
  ChangeHeader(ToString(header), value, append ? HC_AUTO : HC_NO);
}

bool HttpData::HasHeader(const std::string& name, std::string* value) const {
  // lower_bound gives the first entry of the name in insertion order; find
  // may give any of them.
  HeaderMap::const_iterator it = headers_.lower_bound(name);
  if (it == headers_.end() || strcasecmp(it->first.c_str(), name.c_str()) != 0)
    return false;
  if (value)
    *value = it->second;
  return true;
}

bool HttpData::HasHeader(HttpHeader header, std::string* value) const {
  return HasHeader(ToString(header), value);
}

void HttpData::ClearHeader(const std::string& name) { headers_.erase(name); }

void HttpData::ClearHeader(HttpHeader header) { ClearHeader(ToString(header)); }

void HttpData::Clear(bool release_document) {
  if (release_document)
    document.reset();
  headers_.clear();
}

void HttpData::SetContent(const std::string& content_type,
                          StreamInterface* new_document) {
  // Resetting to the pointer it already holds would delete the document being kept, so the same
  // stream is left alone.
  if (new_document != document.get())
    document.reset(new_document);
  SetHeader(HH_CONTENT_TYPE, content_type);
  size_t size;
  // A stream that reports its size is sent with Content-Length; otherwise the body is sent
  // chunked.
  if (document && document->GetSize(&size)) {
    char buffer[32];
    sprintfn(buffer, sizeof(buffer), "%d", static_cast<int>(size));
    SetHeader(HH_CONTENT_LENGTH, buffer);
  } else {
    SetHeader(HH_TRANSFER_ENCODING, "chunked");
  }
}

// ---------------------------------------------------------------------------

namespace {

// "HTTP/%lu.%lu" must give major 1 and minor 0 or 1.
bool VersionFromNumbers(unsigned long major, unsigned long minor,
                        HttpVersion* version) {
  // Because HVER_1_0 and HVER_1_1 are 0 and 1, the minor number can be cast straight to the enum.
  if (major != 1 || minor > 1)
    return false;
  *version = static_cast<HttpVersion>(minor);
  return true;
}

}  // namespace

void HttpRequestData::Clear(bool release_document) {
  HttpData::Clear(release_document);
  verb = HV_GET;
  path.clear();
}

// The %.*s bounds the path by its length. For example: "GET /a HTTP/1.1".
size_t HttpRequestData::FormatLeader(char* buffer, size_t size) const {
  return sprintfn(buffer, size, "%s %.*s HTTP/%s", ToString(verb),
                  static_cast<int>(path.size()), path.data(),
                  ToString(version));
}

HttpError HttpRequestData::ParseLeader(const char* line, size_t len) {
  // The line is not terminated where it ends; scan a bounded copy so that
  // sscanf never reads past the line.
  std::string text(line, len);
  unsigned int vmajor, vminor;
  int vend, dstart, dend;
  // The %n conversions record offsets but are not counted, so 2 means both version numbers were
  // read. For "GET /index.html HTTP/1.1": vend 3, dstart 4, dend 15.
  if (sscanf(text.c_str(), "%*s%n %n%*s%n HTTP/%u.%u", &vend, &dstart, &dend,
             &vmajor, &vminor) != 2)
    return HE_PROTOCOL;
  if (!VersionFromNumbers(vmajor, vminor, &version))
    return HE_PROTOCOL;
  std::string sverb(text, 0, vend);
  if (!FromString(verb, sverb))
    return HE_PROTOCOL;
  // Using the example above, this takes 11 characters from offset 4, giving "/index.html".
  path.assign(text, dstart, dend - dstart);
  return HE_NONE;
}

void HttpResponseData::Clear(bool release_document) {
  HttpData::Clear(release_document);
  scode = HC_INTERNAL_SERVER_ERROR;
  message.clear();
}

// The reason phrase is optional and is appended after a space only when present.
size_t HttpResponseData::FormatLeader(char* buffer, size_t size) const {
  size_t len = sprintfn(buffer, size, "HTTP/%s %lu", ToString(version),
                        static_cast<unsigned long>(scode));
  if (!message.empty()) {
    len += sprintfn(buffer + len, size - len, " %.*s",
                    static_cast<int>(message.size()), message.data());
  }
  return len;
}

HttpError HttpResponseData::ParseLeader(const char* line, size_t len) {
  std::string text(line, len);
  unsigned long vmajor, vminor, code;
  int pos = 0;
  // For "HTTP/1.1 404 Not Found", pos becomes 12, just after the code.
  if (sscanf(text.c_str(), "HTTP/%lu.%lu %lu%n", &vmajor, &vminor, &code,
             &pos) != 3)
    return HE_PROTOCOL;
  if (!VersionFromNumbers(vmajor, vminor, &version))
    return HE_PROTOCOL;
  scode = static_cast<uint32_t>(code);
  // Skips the spaces after the code, so the message from the example is "Not Found". The message
  // may be empty.
  size_t p = static_cast<size_t>(pos);
  while (p < len && IsWhite(text[p]))
    ++p;
  message.assign(text, p, len - p);
  return HE_NONE;
}

void HttpResponseData::SetSuccess(uint32_t code) {
  // Content-Length 0 marks the end of an empty body, so the peer does not wait for more data.
  scode = code;
  message.clear();
  SetHeader(HH_CONTENT_LENGTH, "0");
}

void HttpResponseData::SetSuccess(const std::string& content_type,
                                  StreamInterface* doc, uint32_t code) {
  scode = code;
  message.clear();
  SetContent(content_type, doc);
}

void HttpResponseData::SetRedirect(const std::string& location,
                                   uint32_t code) {
  scode = code;
  message.clear();
  SetHeader(HH_LOCATION, location);
  SetHeader(HH_CONTENT_LENGTH, "0");
}

void HttpResponseData::SetError(uint32_t code) {
  scode = code;
  message.clear();
  SetHeader(HH_CONTENT_LENGTH, "0");
}

// ---------------------------------------------------------------------------

bool HttpShouldKeepAlive(const HttpData& data) {
  // Proxy-Connection is checked before Connection. Whichever is found decides alone, so any value
  // other than Keep-Alive, such as "close", ends the connection.
  std::string connection;
  if (data.HasHeader(HH_PROXY_CONNECTION, &connection) ||
      data.HasHeader(HH_CONNECTION, &connection)) {
    return strcasecmp(connection.c_str(), "Keep-Alive") == 0;
  }
  // With neither header present, HTTP/1.1 keeps the connection and HTTP/1.0 does not.
  return data.version >= HVER_1_1;
}

void HttpParseAttributes(const char* data, size_t len,
                         HttpAttributeList& attributes) {
  size_t pos = 0;
  while (true) {
    while (pos < len && IsWhite(data[pos]))
      ++pos;
    if (pos >= len)
      return;

    size_t start = pos;
    // A name ends at whitespace, or at an '=' followed by a value character. An '=' followed by
    // '=' or by the end stays in the name, so "xyz==" is a single name with no value.
    while (pos < len && !IsWhite(data[pos])) {
      if (data[pos] == '=' && pos + 1 < len && !IsWhite(data[pos + 1]) &&
          data[pos + 1] != '=')
        break;
      ++pos;
    }
    HttpAttribute attribute;
    attribute.first.assign(data + start, pos - start);

    if (pos < len && data[pos] == '=') {
      ++pos;
      // For `Basic realm="x y", nonce=abc` this yields ("Basic",""), ("realm","x y") and
      // ("nonce","abc").
      if (pos < len && data[pos] == '"') {
        while (++pos < len) {
          if (data[pos] == '"') {
            ++pos;
            break;
          }
          // A backslash is dropped and the next character is kept literally. An unclosed quote
          // keeps everything up to the end.
          if (data[pos] == '\\' && pos + 1 < len)
            ++pos;
          attribute.second.append(1, data[pos]);
        }
      } else {
        // An unquoted value stops at whitespace or at a comma.
        while (pos < len && !IsWhite(data[pos]) && data[pos] != ',')
          attribute.second.append(1, data[pos++]);
      }
    }
    attributes.push_back(attribute);
    // Consumes one separating comma so that the next loop starts at the following item.
    if (pos < len && data[pos] == ',')
      ++pos;
  }
}

// The first match wins; later pairs with the same name are not reached.
bool HttpHasAttribute(const HttpAttributeList& attributes,
                      const std::string& name, std::string* value) {
  for (const HttpAttribute& attribute : attributes) {
    if (attribute.first == name) {
      if (value)
        *value = attribute.second;
      return true;
    }
  }
  return false;
}

bool HttpHasNthAttribute(HttpAttributeList& attributes, size_t index,
                         std::string* name, std::string* value) {
  if (index >= attributes.size())
    return false;
  if (name)
    *name = attributes[index].first;
  if (value)
    *value = attributes[index].second;
  return true;
}

bool HttpDateToSeconds(const std::string& date, uint32_t* seconds) {
  const char* const kTimeZones[] = {
      "UT", "GMT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT",
      "A",  "B",   "C",   "D",   "E",   "F",   "G",   "H",   "I",   "K",
      "L",  "M",   "N",   "O",   "P",   "Q",   "R",   "S",   "T",   "U",
      "V",  "W",   "X",   "Y"};
  const int kTimeZoneOffsets[] = {
      0,  0,  -5,  -4,  -6,  -5, -7, -6, -8, -7, -1, -2, -3, -4, -5, -6, -7,
      -8, -9, -10, -11, -12, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12};

  struct tm tval;
  memset(&tval, 0, sizeof(tval));
  char month[4], zone[6];
  memset(month, 0, sizeof(month));
  memset(zone, 0, sizeof(zone));
  // The weekday is skipped by %*3s. month and zone are zeroed beforehand so that they stay
  // terminated after %3s and %5c.
  if (sscanf(date.c_str(), "%*3s, %d %3s %d %d:%d:%d %5c", &tval.tm_mday,
             month, &tval.tm_year, &tval.tm_hour, &tval.tm_min, &tval.tm_sec,
             zone) < 7)
    return false;

  switch (toupper(static_cast<unsigned char>(month[2]))) {
    case 'N': tval.tm_mon = (month[1] == 'A') ? 0 : 5; break;
    case 'B': tval.tm_mon = 1; break;
    case 'R': tval.tm_mon = (month[0] == 'M') ? 2 : 3; break;
    case 'Y': tval.tm_mon = 4; break;
    case 'L': tval.tm_mon = 6; break;
    case 'G': tval.tm_mon = 7; break;
    case 'P': tval.tm_mon = 8; break;
    case 'T': tval.tm_mon = 9; break;
    case 'V': tval.tm_mon = 10; break;
    case 'C': tval.tm_mon = 11; break;
  }
  // struct tm counts years from 1900 and months from 0, so "Nov" (the 'V' case) is 10.
  tval.tm_year -= 1900;

  // The fields are the zone's wall-clock time; read them as UTC directly so
  // that the local zone and its daylight saving play no part.
  long long gmt = static_cast<long long>(timegm(&tval));

  // A zone ahead of UTC (+hhmm, or a positive table entry) names a wall
  // clock that is ahead, so UTC is that much earlier.
  if (zone[0] == '+' || zone[0] == '-') {
    if (!isdigit(static_cast<unsigned char>(zone[1])) ||
        !isdigit(static_cast<unsigned char>(zone[2])) ||
        !isdigit(static_cast<unsigned char>(zone[3])) ||
        !isdigit(static_cast<unsigned char>(zone[4])))
      return false;
    // For +0100 the offset is 3600 seconds. A wall time of 10:00 +0100 becomes 09:00 UTC.
    int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    long long offset = (hours * 60LL + minutes) * 60;
    gmt += (zone[0] == '+') ? -offset : offset;
  } else {
    size_t index;
    // Named zones are looked up without regard to case in the table, and each has a whole-hour
    // offset.
    if (!FindString(index, zone, kTimeZones,
                    sizeof(kTimeZones) / sizeof(kTimeZones[0])))
      return false;
    // EST's entry is -5, so 18000 seconds are added: 08:00 EST becomes 13:00 UTC.
    gmt -= kTimeZoneOffsets[index] * 3600LL;
  }
  *seconds = static_cast<uint32_t>(gmt);
  return true;
}

// Only the two schemes are accepted. Each sets its default port, 80 or 443, which an explicit port
// then overrides.
Url::Url(const std::string& url) : port_(0), secure_(false) {
  size_t pos;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    port_ = 80;
    pos = 7;
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    port_ = 443;
    secure_ = true;
    pos = 8;
  } else {
    return;
  }
  // Neither a colon nor a slash means the rest of the text is the server and the path defaults to
  // "/".
  size_t colon = url.find(':', pos);
  size_t slash = url.find('/', pos);
  if (colon == std::string::npos && slash == std::string::npos) {
    server_.assign(url, pos, std::string::npos);
    path_ = "/";
    return;
  }
  size_t split = std::min(colon, slash);
  server_.assign(url, pos, split - pos);
  pos = split;
  // Reads digits only, so "host:/p" gives port 0. The parsed number is cut down to 16 bits.
  if (split == colon) {
    ++pos;
    unsigned long port = 0;
    while (pos < url.size() && isdigit(static_cast<unsigned char>(url[pos])))
      port = port * 10 + (url[pos++] - '0');
    port_ = static_cast<uint16_t>(port);
  }
  // The query keeps its leading '?', so full_path() rejoins it directly: path "/a" and query
  // "?x=1".
  size_t query = url.find('?', pos);
  if (query == std::string::npos) {
    path_.assign(url, pos, std::string::npos);
  } else {
    path_.assign(url, pos, query - pos);
    query_.assign(url, query, std::string::npos);
  }
}

}  // namespace talk_base
