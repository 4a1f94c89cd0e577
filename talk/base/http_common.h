// The vocabulary and message records of the HTTP/1.x code: name tables,
// error codes, request and response records with their header store and
// first lines, attribute lists inside header values, dates and URLs.
//
// Plain single-threaded value code: a record belongs to one thread at a time.
#ifndef TALK_BASE_HTTP_COMMON_H_
#define TALK_BASE_HTTP_COMMON_H_

#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talk_base {

class StreamInterface;

// A name table over an enumeration: Names[value] is the value's text.
template <class E>
struct Enum {
  static const char** Names;
  static size_t Size;
};

enum HttpVersion { HVER_1_0, HVER_1_1 };
enum HttpVerb { HV_GET, HV_POST, HV_PUT, HV_DELETE, HV_CONNECT, HV_HEAD };

enum HttpHeader {
  HH_AGE,
  HH_CACHE_CONTROL,
  HH_CONNECTION,
  HH_CONTENT_LENGTH,
  HH_CONTENT_RANGE,
  HH_CONTENT_TYPE,
  HH_COOKIE,
  HH_DATE,
  HH_ETAG,
  HH_EXPIRES,
  HH_HOST,
  HH_IF_MODIFIED_SINCE,
  HH_IF_NONE_MATCH,
  HH_KEEP_ALIVE,
  HH_LAST_MODIFIED,
  HH_LOCATION,
  HH_PROXY_AUTHENTICATE,
  HH_PROXY_AUTHORIZATION,
  HH_PROXY_CONNECTION,
  HH_RANGE,
  HH_SET_COOKIE,
  HH_TE,
  HH_TRAILERS,
  HH_TRANSFER_ENCODING,
  HH_UPGRADE,
  HH_USER_AGENT,
  HH_WWW_AUTHENTICATE,
};

// The error code of the HTTP layer.
enum HttpError {
  HE_NONE,
  HE_PROTOCOL,
  HE_DISCONNECTED,
  HE_OVERFLOW,
  HE_SOCKET_ERROR,
  HE_SHUTDOWN,
  HE_OPERATION_CANCELLED,
  HE_AUTH,
  HE_CERTIFICATE_EXPIRED,
  HE_STREAM,
  HE_CACHE,
};

// Status codes the HTTP code gives a meaning to.
enum {
  HC_OK = 200,
  HC_NON_AUTHORITATIVE = 203,
  HC_PARTIAL_CONTENT = 206,
  HC_MULTIPLE_CHOICES = 300,
  HC_MOVED_PERMANENTLY = 301,
  HC_SEE_OTHER = 303,
  HC_NOT_MODIFIED = 304,
  HC_PROXY_AUTHENTICATION_REQUIRED = 407,
  HC_GONE = 410,
  HC_INTERNAL_SERVER_ERROR = 500,
};

const char* ToString(HttpVersion version);
const char* ToString(HttpVerb verb);
const char* ToString(HttpHeader header);
bool FromString(HttpVersion& version, const std::string& text);
bool FromString(HttpVerb& verb, const std::string& text);
bool FromString(HttpHeader& header, const std::string& text);

// Whole-text, case-insensitive lookup; the first equal entry wins. The index
// is written even on failure (0 for an empty table, else the count).
bool FindString(size_t& index, const char* text, const char* const* names,
                size_t count);

bool HttpCodeHasBody(uint32_t code);
bool HttpCodeIsCacheable(uint32_t code);
bool HttpHeaderIsEndToEnd(HttpHeader header);
bool HttpHeaderIsCollapsible(HttpHeader header);

// Case-insensitive name order of the header store (strcasecmp order).
struct iless {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

class HttpData {
 public:
  typedef std::multimap<std::string, std::string, iless> HeaderMap;
  typedef HeaderMap::const_iterator const_iterator;
  typedef HeaderMap::iterator iterator;

  enum HeaderCombine { HC_YES, HC_NO, HC_AUTO, HC_REPLACE, HC_NEW };

  HttpData();
  virtual ~HttpData();
  HttpData(const HttpData&) = delete;
  HttpData& operator=(const HttpData&) = delete;

  // Writes the first line, without line end; returns the characters written.
  virtual size_t FormatLeader(char* buffer, size_t size) const = 0;
  // Parses a received first line; the line end follows it in memory.
  virtual HttpError ParseLeader(const char* line, size_t len) = 0;

  // The one way headers are added (see HeaderCombine).
  void ChangeHeader(const std::string& name, const std::string& value,
                    HeaderCombine combine);
  void SetHeader(HttpHeader header, const std::string& value,
                 bool overwrite = true);
  void AddHeader(HttpHeader header, const std::string& value,
                 bool append = true);
  // The first value of that name goes to value when asked for.
  bool HasHeader(const std::string& name, std::string* value) const;
  bool HasHeader(HttpHeader header, std::string* value) const;
  void ClearHeader(const std::string& name);
  void ClearHeader(HttpHeader header);

  iterator begin() { return headers_.begin(); }
  iterator end() { return headers_.end(); }
  const_iterator begin() const { return headers_.begin(); }
  const_iterator end() const { return headers_.end(); }
  iterator begin(const std::string& name) { return headers_.lower_bound(name); }
  iterator end(const std::string& name) { return headers_.upper_bound(name); }
  iterator begin(HttpHeader header) { return begin(ToString(header)); }
  iterator end(HttpHeader header) { return end(ToString(header)); }

  void Clear(bool release_document);
  // Takes ownership of the document; sets the content type and either its
  // length or chunked transfer.
  void SetContent(const std::string& content_type, StreamInterface* document);

  HttpVersion version;
  // The body to send, or the sink of a received body; null when none.
  std::unique_ptr<StreamInterface> document;

 private:
  HeaderMap headers_;
};

class HttpRequestData : public HttpData {
 public:
  HttpRequestData() : verb(HV_GET) {}
  void Clear(bool release_document);
  size_t FormatLeader(char* buffer, size_t size) const override;
  HttpError ParseLeader(const char* line, size_t len) override;

  HttpVerb verb;
  std::string path;
};

class HttpResponseData : public HttpData {
 public:
  HttpResponseData() : scode(HC_INTERNAL_SERVER_ERROR) {}
  void Clear(bool release_document);
  size_t FormatLeader(char* buffer, size_t size) const override;
  HttpError ParseLeader(const char* line, size_t len) override;

  // Reply builders.
  void SetSuccess(uint32_t scode = HC_OK);
  void SetSuccess(const std::string& content_type, StreamInterface* document,
                  uint32_t scode = HC_OK);
  void SetRedirect(const std::string& location,
                   uint32_t scode = HC_MOVED_PERMANENTLY);
  void SetError(uint32_t scode);

  uint32_t scode;
  std::string message;
};

// Whether the connection may be kept after this message.
bool HttpShouldKeepAlive(const HttpData& data);

typedef std::pair<std::string, std::string> HttpAttribute;
typedef std::vector<HttpAttribute> HttpAttributeList;

// Appends the attributes of a header value: name[=value] items separated by
// whitespace or commas, values optionally quoted with backslash escapes.
void HttpParseAttributes(const char* data, size_t len,
                         HttpAttributeList& attributes);
// First pair whose name is exactly the given one (case-sensitive).
bool HttpHasAttribute(const HttpAttributeList& attributes,
                      const std::string& name, std::string* value);
bool HttpHasNthAttribute(HttpAttributeList& attributes, size_t index,
                         std::string* name, std::string* value);

// Reads an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT"); false for any
// other form, seconds untouched.
bool HttpDateToSeconds(const std::string& date, uint32_t* seconds);

// A parsed "http://" or "https://" URL; any other text leaves it empty.
class Url {
 public:
  explicit Url(const std::string& url);

  const std::string& server() const { return server_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  uint16_t port() const { return port_; }
  bool secure() const { return secure_; }
  std::string full_path() const { return path_ + query_; }
  std::string FullPath() const { return full_path(); }

 private:
  std::string server_;
  std::string path_;
  std::string query_;
  uint16_t port_;
  bool secure_;
};

}  // namespace talk_base

#endif  // TALK_BASE_HTTP_COMMON_H_
