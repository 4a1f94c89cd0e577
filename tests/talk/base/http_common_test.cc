/*
 * Checks the HTTP helpers one at a time: status and request line parsing and formatting, the
 * header store and its combine modes, content and reply builders, the keep-alive rule, the name
 * tables and their predicates, attribute lists, dates and URLs. Most tests are tables of inputs
 * with the results expected, run in a loop under SCOPED_TRACE so a failure names its case. Each
 * case builds fresh data objects, so cases share no state. The one outside state touched is TZ,
 * which the date test sets and then restores.
 */
#include "talk/base/http_common.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <gtest/gtest.h>

#include "talk/base/stream.h"

namespace talk_base {
namespace {

// Version 1.2 or 2.0, a missing code, another protocol name and an empty line are all refused.
// Fields are checked only on success. In "301   Moved  Permanently" the spaces before the message
// are skipped, but the double space inside it stays.
TEST(HttpCommonTest, StatusLines) {
  struct Case {
    const char* line;
    HttpError error;
    HttpVersion version;
    uint32_t code;
    const char* message;
  } cases[] = {
      {"HTTP/1.1 200 OK", HE_NONE, HVER_1_1, 200, "OK"},
      {"HTTP/1.0 404", HE_NONE, HVER_1_0, 404, ""},
      {"HTTP/1.1 301   Moved  Permanently", HE_NONE, HVER_1_1, 301,
       "Moved  Permanently"},
      {"HTTP/1.2 200 OK", HE_PROTOCOL, HVER_1_1, 0, ""},
      {"HTTP/2.0 200 OK", HE_PROTOCOL, HVER_1_1, 0, ""},
      {"HTTP/1.1 OK", HE_PROTOCOL, HVER_1_1, 0, ""},
      {"ICY 200 OK", HE_PROTOCOL, HVER_1_1, 0, ""},
      {"", HE_PROTOCOL, HVER_1_1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpResponseData response;
    // The line stands in a receive buffer, followed by its line end.
    std::string buffer = std::string(c.line) + "\r\n";
    // The length given stops before the "\r\n" that follows in the buffer, so the parser must keep
    // to that length and not read on to the line end.
    EXPECT_EQ(c.error, response.ParseLeader(buffer.data(), strlen(c.line)));
    if (c.error == HE_NONE) {
      EXPECT_EQ(c.version, response.version);
      EXPECT_EQ(c.code, response.scode);
      EXPECT_EQ(c.message, response.message);
    }
  }
}

// Verb names match without regard to case ("get"). PATCH is refused because the verb table has no
// such name, and a line without a version is refused as well.
TEST(HttpCommonTest, RequestLines) {
  struct Case {
    const char* line;
    HttpError error;
    HttpVerb verb;
    const char* path;
    HttpVersion version;
  } cases[] = {
      {"GET /a?b HTTP/1.0", HE_NONE, HV_GET, "/a?b", HVER_1_0},
      {"get / HTTP/1.1", HE_NONE, HV_GET, "/", HVER_1_1},
      {"CONNECT h:443 HTTP/1.1", HE_NONE, HV_CONNECT, "h:443", HVER_1_1},
      {"PATCH / HTTP/1.1", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"GET / HTTP/1.2", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"GET /", HE_PROTOCOL, HV_GET, "", HVER_1_1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpRequestData request;
    EXPECT_EQ(c.error, request.ParseLeader(c.line, strlen(c.line)));
    if (c.error == HE_NONE) {
      EXPECT_EQ(c.verb, request.verb);
      EXPECT_EQ(c.path, request.path);
      EXPECT_EQ(c.version, request.version);
    }
  }
}

TEST(HttpCommonTest, LeadersFormatAndAreCutToTheBuffer) {
  HttpResponseData response;
  char buffer[64];
  // A fresh response has code 500 and no message, so its leader "HTTP/1.1 500" is 12 characters
  // with no trailing space. The count returned leaves out the terminator.
  EXPECT_EQ(12u, response.FormatLeader(buffer, sizeof(buffer)));
  EXPECT_STREQ("HTTP/1.1 500", buffer);
  response.scode = 200;
  response.message = "OK";
  response.FormatLeader(buffer, sizeof(buffer));
  EXPECT_STREQ("HTTP/1.1 200 OK", buffer);

  HttpRequestData request;
  request.verb = HV_POST;
  request.path = "/relay/create_session";
  request.version = HVER_1_0;
  request.FormatLeader(buffer, sizeof(buffer));
  EXPECT_STREQ("POST /relay/create_session HTTP/1.0", buffer);
  char small[8];
  // With 8 bytes the leader is cut to 7 characters plus the terminator, "POST /r", and the count
  // returned is that cut length, 7.
  EXPECT_EQ(7u, request.FormatLeader(small, sizeof(small)));
  EXPECT_STREQ("POST /r", small);
}

// A name given in lower case ("content-length") is still found by its header constant.
TEST(HttpCommonTest, HeaderStoreCombinesByMode) {
  HttpRequestData data;
  data.ChangeHeader("content-length", "5", HttpData::HC_AUTO);
  std::string value;
  ASSERT_TRUE(data.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("5", value);

  data.ChangeHeader("User-Agent", "ua", HttpData::HC_AUTO);
  data.ChangeHeader("Host", "h", HttpData::HC_AUTO);
  data.ChangeHeader("Connection", "close", HttpData::HC_AUTO);
  // Iteration follows the names compared without case. "Connection" comes before "content-length"
  // because 'n' comes before 't', and each name keeps the spelling it was first given.
  std::vector<std::string> order;
  for (HttpData::const_iterator it = data.begin(); it != data.end(); ++it)
    order.push_back(it->first);
  EXPECT_EQ((std::vector<std::string>{"Connection", "content-length", "Host",
                                      "User-Agent"}),
            order);

  // Non-collapsible headers stay apart; unknown names are joined.
  data.ChangeHeader("Set-Cookie", "a=1", HttpData::HC_AUTO);
  // Set-Cookie is not collapsible, so a second value makes a second entry. X-Thing is unknown, so
  // HC_AUTO joins its values with a comma, whatever the case of the name.
  data.ChangeHeader("Set-Cookie", "b=2", HttpData::HC_AUTO);
  data.ChangeHeader("X-Thing", "a", HttpData::HC_AUTO);
  data.ChangeHeader("x-thing", "b", HttpData::HC_AUTO);
  int cookies = 0;
  for (HttpData::iterator it = data.begin(HH_SET_COOKIE);
       it != data.end(HH_SET_COOKIE); ++it)
    ++cookies;
  EXPECT_EQ(2, cookies);
  ASSERT_TRUE(data.HasHeader("X-THING", &value));
  EXPECT_EQ("a,b", value);

  // HC_NEW leaves a header that already exists as it was.
  data.ChangeHeader("Host", "other", HttpData::HC_NEW);
  data.HasHeader(HH_HOST, &value);
  EXPECT_EQ("h", value);

  // HC_NO always adds a separate entry. HC_REPLACE then folds the three entries into one that
  // holds the new value.
  data.ChangeHeader("V", "1", HttpData::HC_NO);
  data.ChangeHeader("V", "2", HttpData::HC_NO);
  data.ChangeHeader("V", "3", HttpData::HC_NO);
  data.HasHeader("v", &value);
  EXPECT_EQ("1", value);  // the first of equal names, in insertion order
  data.ChangeHeader("V", "4", HttpData::HC_REPLACE);
  int count = 0;
  for (HttpData::iterator it = data.begin("V"); it != data.end("V"); ++it)
    ++count;
  EXPECT_EQ(1, count);
  data.HasHeader("V", &value);
  EXPECT_EQ("4", value);

  // Clearing by name also ignores case.
  data.ClearHeader("v");
  EXPECT_FALSE(data.HasHeader("V", nullptr));
}

TEST(HttpCommonTest, SetContentTakesTheDocumentAndItsLength) {
  HttpRequestData data;
  // A stream of known size gets a Content-Length, here 5, and no Transfer-Encoding.
  data.SetContent("text/plain", new MemoryStream("hello"));
  std::string value;
  ASSERT_TRUE(data.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("5", value);
  EXPECT_FALSE(data.HasHeader(HH_TRANSFER_ENCODING, nullptr));

  // A document of unknown size (a file stream not open) goes chunked.
  data.SetContent("text/plain", new FileStream());
  ASSERT_TRUE(data.HasHeader(HH_TRANSFER_ENCODING, &value));
  EXPECT_EQ("chunked", value);
  // A NullStream has a known size of 0, so it gets a length header again and not chunking.
  data.SetContent("text/html", new NullStream());
  ASSERT_TRUE(data.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("0", value);
  ASSERT_TRUE(data.HasHeader(HH_CONTENT_TYPE, &value));
  EXPECT_EQ("text/html", value);
  // Clear(true) drops the document together with every header.
  data.Clear(true);
  EXPECT_EQ(nullptr, data.document.get());
  EXPECT_FALSE(data.HasHeader(HH_CONTENT_TYPE, nullptr));
}

TEST(HttpCommonTest, ReplyBuildersAndClear) {
  HttpResponseData response;
  response.message = "Old";
  // SetSuccess with no document empties the message and sets Content-Length to 0.
  response.SetSuccess();
  EXPECT_EQ(200u, response.scode);
  EXPECT_EQ("", response.message);
  std::string value;
  ASSERT_TRUE(response.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("0", value);

  response.SetRedirect("http://relay.test/x", 302);
  EXPECT_EQ(302u, response.scode);
  ASSERT_TRUE(response.HasHeader(HH_LOCATION, &value));
  EXPECT_EQ("http://relay.test/x", value);

  // SetError, like SetSuccess, also sets Content-Length to 0.
  response.SetError(404);
  EXPECT_EQ(404u, response.scode);
  ASSERT_TRUE(response.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("0", value);

  response.SetSuccess("text/plain", new MemoryStream("abc"), 203);
  EXPECT_EQ(203u, response.scode);
  ASSERT_TRUE(response.HasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("3", value);

  // Clear keeps the version and, unless asked, the document.
  response.version = HVER_1_0;
  response.message = "Non-Authoritative";
  // After Clear(false) the code is back to 500 and the headers are gone, while the version and the
  // document remain.
  response.Clear(false);
  EXPECT_EQ(500u, response.scode);
  EXPECT_EQ("", response.message);
  EXPECT_EQ(HVER_1_0, response.version);
  EXPECT_NE(nullptr, response.document.get());
  EXPECT_FALSE(response.HasHeader(HH_LOCATION, nullptr));

  HttpRequestData request;
  request.verb = HV_POST;
  request.path = "/p";
  request.document.reset(new MemoryStream("body"));
  request.Clear(true);
  // A cleared request falls back to GET with an empty path.
  EXPECT_EQ(HV_GET, request.verb);
  EXPECT_EQ("", request.path);
  EXPECT_EQ(nullptr, request.document.get());
}

// HTTP/1.0 closes by default and HTTP/1.1 keeps the connection. Connection overrides that default,
// and Proxy-Connection, when set, wins over Connection in either direction.
TEST(HttpCommonTest, KeepAlive) {
  struct Case {
    HttpVersion version;
    const char* connection;
    const char* proxy_connection;
    bool keep;
  } cases[] = {
      {HVER_1_0, nullptr, nullptr, false},
      {HVER_1_1, nullptr, nullptr, true},
      {HVER_1_1, "close", nullptr, false},
      {HVER_1_0, "Keep-Alive", nullptr, true},
      {HVER_1_1, "close", "keep-alive", true},
      {HVER_1_1, "keep-alive", "close", false},
  };
  for (const Case& c : cases) {
    HttpResponseData response;
    response.version = c.version;
    if (c.connection)
      response.SetHeader(HH_CONNECTION, c.connection);
    if (c.proxy_connection)
      response.SetHeader(HH_PROXY_CONNECTION, c.proxy_connection);
    EXPECT_EQ(c.keep, HttpShouldKeepAlive(response))
        << c.version << " " << (c.connection ? c.connection : "-") << " "
        << (c.proxy_connection ? c.proxy_connection : "-");
  }
}

TEST(HttpCommonTest, NameTablesAndPredicates) {
  HttpHeader header;
  // Name lookup ignores case and fails on names missing from the table.
  EXPECT_TRUE(FromString(header, "www-authenticate"));
  EXPECT_EQ(HH_WWW_AUTHENTICATE, header);
  EXPECT_FALSE(FromString(header, "X-Nothing"));
  HttpVerb verb;
  EXPECT_TRUE(FromString(verb, "head"));
  EXPECT_EQ(HV_HEAD, verb);
  EXPECT_STREQ("Proxy-Authorization", ToString(HH_PROXY_AUTHORIZATION));

  // Codes 100 to 199 and 304 carry no body.
  EXPECT_FALSE(HttpCodeHasBody(100));
  EXPECT_FALSE(HttpCodeHasBody(199));
  EXPECT_FALSE(HttpCodeHasBody(304));
  EXPECT_TRUE(HttpCodeHasBody(200));
  EXPECT_TRUE(HttpCodeIsCacheable(410));
  EXPECT_FALSE(HttpCodeIsCacheable(302));

  // The whole header table: wire names and the two predicates.
  struct Row {
    const char* name;
    bool end_to_end, collapsible;
  } rows[] = {
      {"Age", true, true},
      {"Cache-Control", true, true},
      {"Connection", false, true},
      {"Content-Length", true, true},
      {"Content-Range", true, true},
      {"Content-Type", true, true},
      {"Cookie", true, true},
      {"Date", true, true},
      {"ETag", true, true},
      {"Expires", true, true},
      {"Host", true, true},
      {"If-Modified-Since", true, true},
      {"If-None-Match", true, true},
      {"Keep-Alive", false, true},
      {"Last-Modified", true, true},
      {"Location", true, true},
      {"Proxy-Authenticate", false, false},
      {"Proxy-Authorization", false, true},
      {"Proxy-Connection", true, true},
      {"Range", true, true},
      {"Set-Cookie", true, false},
      {"TE", false, true},
      {"Trailers", false, true},
      {"Transfer-Encoding", false, true},
      {"Upgrade", false, true},
      {"User-Agent", true, true},
      {"WWW-Authenticate", true, false},
  };
  // The rows follow the enum's order, and the size check makes sure that any new header needs a
  // new row here.
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), Enum<HttpHeader>::Size);
  for (size_t i = 0; i < Enum<HttpHeader>::Size; ++i) {
    HttpHeader h = static_cast<HttpHeader>(i);
    EXPECT_STREQ(rows[i].name, ToString(h));
    EXPECT_EQ(rows[i].end_to_end, HttpHeaderIsEndToEnd(h)) << rows[i].name;
    EXPECT_EQ(rows[i].collapsible, HttpHeaderIsCollapsible(h)) << rows[i].name;
  }
  // The value 27 is one past the last row, and both predicates answer true for it.
  EXPECT_TRUE(HttpHeaderIsEndToEnd(static_cast<HttpHeader>(27)));
  EXPECT_TRUE(HttpHeaderIsCollapsible(static_cast<HttpHeader>(27)));

  // The index is written even when nothing matches.
  size_t index = 99;
  // On a miss the index is overwritten too. Here it becomes 2, and 0 for the empty table, never
  // the 99 it held before.
  EXPECT_FALSE(FindString(index, "3.0", Enum<HttpVersion>::Names,
                          Enum<HttpVersion>::Size));
  EXPECT_EQ(2u, index);
  EXPECT_FALSE(FindString(index, "GET", nullptr, 0));
  EXPECT_EQ(0u, index);
  // "delete" matches the verb names at index 3 regardless of case.
  EXPECT_TRUE(FindString(index, "delete", Enum<HttpVerb>::Names,
                         Enum<HttpVerb>::Size));
  EXPECT_EQ(3u, index);
}

// A first token without "=" becomes a name with an empty value. Quoted values keep their commas
// and drop backslash escapes. "token==" and "a=" followed by a space stay whole names with empty
// values. An unclosed quote runs to the end, a trailing backslash is kept as is, and blank text
// gives no pairs.
TEST(HttpCommonTest, AttributeLists) {
  struct Case {
    const char* text;
    std::vector<HttpAttribute> pairs;
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n,1\", qop=\"auth,auth-int\"",
       {{"Digest", ""}, {"realm", "r"}, {"nonce", "n,1"},
        {"qop", "auth,auth-int"}}},
      {"Basic realm=\"a \\\"quoted\\\" name\"",
       {{"Basic", ""}, {"realm", "a \"quoted\" name"}}},
      {"token== x=1,y", {{"token==", ""}, {"x", "1"}, {"y", ""}}},
      {"a= b", {{"a=", ""}, {"b", ""}}},
      {"open=\"never closed", {{"open", "never closed"}}},
      {"tail=\"x\\", {{"tail", "x\\"}}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HttpAttributeList list;
    HttpParseAttributes(c.text, strlen(c.text), list);
    EXPECT_EQ(c.pairs, list);
  }
  HttpAttributeList list;
  HttpParseAttributes("A realm=x", 9, list);
  std::string value;
  EXPECT_TRUE(HttpHasAttribute(list, "realm", &value));
  EXPECT_EQ("x", value);
  // Attribute names are matched with case, so "Realm" is not found.
  EXPECT_FALSE(HttpHasAttribute(list, "Realm", nullptr));
  std::string name;
  EXPECT_TRUE(HttpHasNthAttribute(list, 0, &name, nullptr));
  EXPECT_EQ("A", name);
  // The list holds only "A" and "realm", so index 2 is past the end.
  EXPECT_FALSE(HttpHasNthAttribute(list, 2, &name, &value));
}

TEST(HttpCommonTest, Dates) {
  // Comparing the zone forms against one number shows that each offset is applied. The "+01"
  // offset, an unknown zone, the dashed two-digit-year form and the form without a comma are all
  // refused.
  const uint32_t kMoment = 784111777;  // 06 Nov 1994 08:49:37 UTC
  struct Case {
    const char* text;
    bool ok;
    uint32_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kMoment},
      {"Sun, 06 Nov 1994 08:49:37 gmt", true, kMoment},
      // A zone ahead of UTC shows a later wall clock for the same moment.
      {"Sun, 06 Nov 1994 09:49:37 +0100", true, kMoment},
      {"Sun, 06 Nov 1994 03:49:37 EST", true, kMoment},
      {"Sun, 06 Nov 1994 08:49:37 +01", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 XYZ", false, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},
      {"Sun Nov  6 08:49:37 1994", false, 0},
  };
  // A zone with daylight saving is set, so that any dependence on local time would change the
  // results.
  setenv("TZ", "America/New_York", 1);  // daylight saving must not matter
  tzset();
  for (const Case& c : cases) {
    // The value 7 shows that a failed parse leaves the output untouched.
    uint32_t seconds = 7;
    EXPECT_EQ(c.ok, HttpDateToSeconds(c.text, &seconds)) << c.text;
    EXPECT_EQ(c.ok ? c.seconds : 7u, seconds) << c.text;
  }
  unsetenv("TZ");
  tzset();
}

// Scheme names ignore case, and the port defaults to 80 or 443 by scheme. A host alone gives path
// "/", while a host with a port gives an empty path. Port 99999 keeps only its low 16 bits. Other
// schemes and relative text leave every field empty, and full_path is the path followed by the
// query.
TEST(HttpCommonTest, Urls) {
  struct Case {
    const char* text;
    const char* server;
    uint16_t port;
    const char* path;
    const char* query;
    bool secure;
  } cases[] = {
      {"http://relay.example", "relay.example", 80, "/", "", false},
      {"http://h:8080", "h", 8080, "", "", false},
      {"HTTPS://h:8443/a?b=c", "h", 8443, "/a", "?b=c", true},
      {"https://h/p", "h", 443, "/p", "", true},
      {"http://h:99999/", "h", 99999 & 0xffff, "/", "", false},
      {"ftp://h/x", "", 0, "", "", false},
      {"/relative", "", 0, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Url url(c.text);
    EXPECT_EQ(c.server, url.server());
    EXPECT_EQ(c.port, url.port());
    EXPECT_EQ(c.path, url.path());
    EXPECT_EQ(c.query, url.query());
    EXPECT_EQ(c.secure, url.secure());
    EXPECT_EQ(std::string(c.path) + c.query, url.full_path());
  }
}

}  // namespace
}  // namespace talk_base
