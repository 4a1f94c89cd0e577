// The HTTP client's response cache against nginx on loopback: nginx's
// access log shows which requests reached it and whether they were
// conditional.
#include <time.h>
#include <utime.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/http_client.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_pool.h"
#include "talk/base/stream.h"
#include "talk/base/unix_disk_cache.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using net_test::LogCapture;
using net_test::Peer;
using net_test::PumpUntil;
using net_test::TempDir;

const char kBody[] = "0123456789 cached body\n";

std::string HttpDateNow() {
  char text[64];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// One access-log line: "request|status|If-None-Match|If-Modified-Since",
// an absent header logged as an empty field.
struct Hit {
  std::string request, status, if_none_match, if_modified_since;
  bool conditional() const {
    return !if_none_match.empty() || !if_modified_since.empty();
  }
};

// nginx serving files from www/ with the caching headers of each location.
class CachingServer {
 public:
  CachingServer() {
    for (const char* sub : {"www", "www/fresh", "www/stale", "www/expired",
                            "www/nostore", "www/weak", "www/lastmod",
                            "www/query", "www/plain", "www/cookie",
                            "www/cookiestale"}) {
      TempDir::Run("mkdir -p " + dir_.File(sub));
    }
    for (const char* sub : {"fresh", "stale", "expired", "nostore", "weak",
                            "lastmod", "query", "plain", "cookie",
                            "cookiestale"})
      WriteFile(std::string(sub) + "/a.txt", kBody, 1000);
    std::string d = dir_.path();
    port_ = nginx_.StartOnFreePort([&](int port) {
      dir_.Write("nginx.conf",
                 "daemon off;\nmaster_process off;\npid " + d + "/pid;\n"
                 "error_log " + d + "/error.log;\nevents {}\nhttp {\n"
                 " log_format hits escape=none '$request|$status|$http_if_none_match|"
                 "$http_if_modified_since';\n"
                 " access_log " + d + "/access.log hits;\n"
                 " client_body_temp_path " + d + ";\n proxy_temp_path " + d +
                 ";\n fastcgi_temp_path " + d + ";\n uwsgi_temp_path " + d +
                 ";\n scgi_temp_path " + d + ";\n"
                 " server {\n  listen 127.0.0.1:" + std::to_string(port) +
                 ";\n  root " + d + "/www;\n"
                 "  location /fresh/ { expires 60s; }\n"
                 "  location /stale/ { add_header Cache-Control max-age=0; }\n"
                 "  location /expired/ { expires -1; }\n"
                 "  location /nostore/ { add_header Cache-Control "
                 "\"no-store, max-age=60\"; }\n"
                 "  location /weak/ { etag off; add_header ETag 'W/\"v1\"'; "
                 "add_header Cache-Control max-age=0; }\n"
                 "  location /lastmod/ { etag off; add_header Cache-Control "
                 "max-age=0; }\n"
                 "  location /query/ { add_header Cache-Control max-age=60; }\n"
                 "  location /cookie/ { expires 60s; add_header Set-Cookie "
                 "session=s3cret; }\n"
                 "  location /cookiestale/ { add_header Cache-Control max-age=0; "
                 "add_header Set-Cookie session=s3cret; }\n"
                 "  location = /gone { add_header Cache-Control "
                 "\"public, max-age=60\" always; return 410 gone; }\n"
                 " }\n}\n");
      return std::vector<std::string>{"nginx", "-p", d, "-c", dir_.File("nginx.conf")};
    });
  }

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  void Stop() { nginx_.Stop(); }

  // A file under www/, last modified age seconds ago.
  void WriteFile(const std::string& name, const std::string& text,
                 time_t age) {
    dir_.Write("www/" + name, text);
    utimbuf times;
    times.actime = times.modtime = time(nullptr) - age;
    utime(dir_.File("www/" + name).c_str(), &times);
  }

  // The access log once it holds at least count lines (nginx writes a line
  // after the response, so it may trail the client by a moment).
  std::vector<Hit> Hits(size_t count) {
    std::vector<Hit> hits;
    uint32_t start = Time();
    do {
      hits.clear();
      std::ifstream in(dir_.File("access.log"));
      std::string line;
      while (std::getline(in, line)) {
        Hit hit;
        std::istringstream fields(line);
        std::getline(fields, hit.request, '|');
        std::getline(fields, hit.status, '|');
        std::getline(fields, hit.if_none_match, '|');
        std::getline(fields, hit.if_modified_since, '|');
        hits.push_back(hit);
      }
      if (hits.size() >= count)
        break;
      usleep(10 * 1000);
    } while (TimeDiff(Time(), start) < 10000);  // a guard: nginx logs each request at once
    return hits;
  }

 private:
  TempDir dir_;
  int port_ = 0;
  Peer nginx_;
};

class HttpCacheTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  HttpCacheTest() : pool_(&ss_) {
    EXPECT_TRUE(cache_.Initialize(cache_dir_.File("cache"), 1 << 20));
    client_ = MakeClient(&cache_);
  }

  std::unique_ptr<HttpClient> MakeClient(DiskCache* cache) {
    std::unique_ptr<HttpClient> client(new HttpClient("vexa-test", &pool_));
    client->set_cache(cache);
    client->SignalHttpClientComplete.connect(this, &HttpCacheTest::OnComplete);
    return client;
  }

 public:
  void OnComplete(HttpClient*, int err) {
    ++completes_;
    error_ = err;
  }

 protected:
  // A fresh request as a new user would make it; true when it completed
  // within 5 s.
  bool Get(int port, const std::string& path, const char* range = nullptr) {
    HttpClient* client = client_.get();
    client->request().Clear(true);
    client->response().Clear(true);
    client->response().document.reset(new MemoryStream());
    client->SetServer(SocketAddress(0x7f000001, port));
    client->request().path = path;
    if (range)
      client->request().SetHeader(HH_RANGE, range);
    completes_ = 0;
    error_ = -1;
    client->Start();
    return PumpUntil(&ss_, [&] { return completes_ > 0; }, 5000) &&
           completes_ == 1;
  }

  std::string Body() const {
    const MemoryStream* doc =
        static_cast<const MemoryStream*>(client_->response().document.get());
    size_t size = 0;
    if (!doc || !doc->GetSize(&size) || size == 0)
      return std::string();
    return std::string(doc->GetBuffer(), size);
  }

  std::string Header(HttpHeader header) const {
    std::string value;
    client_->response().HasHeader(header, &value);
    return value;
  }

  static std::string Key(int port, const std::string& path) {
    return "GET_http://127.0.0.1:" + std::to_string(port) + path;
  }

  // The header resource of an entry as stored.
  std::string StoredHeaders(const std::string& key) {
    std::unique_ptr<StreamInterface> stored(cache_.ReadResource(key, 0));
    EXPECT_TRUE(stored);
    std::string text;
    char buf[256];
    size_t n;
    while (stored && stored->Read(buf, sizeof(buf), &n, nullptr) == SR_SUCCESS)
      text.append(buf, n);
    return text;
  }

  // Writes an entry by hand, as an earlier run might have left it.
  void StoreByHand(const std::string& key, const std::string& headers,
                   const std::string& body) {
    ASSERT_TRUE(cache_.LockResource(key));
    for (size_t index : {0, 1}) {
      std::unique_ptr<StreamInterface> s(cache_.WriteResource(key, index));
      ASSERT_TRUE(s);
      const std::string& text = index == 0 ? headers : body;
      s->WriteAll(text.data(), text.size(), nullptr, nullptr);
    }
    ASSERT_TRUE(cache_.UnlockResource(key));
  }

  PhysicalSocketServer ss_;
  NewSocketPool pool_;
  TempDir cache_dir_;
  UnixDiskCache cache_;
  std::unique_ptr<HttpClient> client_;
  int completes_ = 0;
  int error_ = -1;
};

TEST_F(HttpCacheTest, FreshEntryIsServedWithoutAskingTheServer) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(Get(server.port(), "/fresh/a.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(kBody, Body());
  ASSERT_TRUE(cache_.HasResource(Key(server.port(), "/fresh/a.txt")));

  ASSERT_TRUE(Get(server.port(), "/fresh/a.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(200u, client_->response().scode);
  EXPECT_EQ(kBody, Body());
  EXPECT_EQ("max-age=60", Header(HH_CACHE_CONTROL));
  usleep(100 * 1000);
  EXPECT_EQ(1u, server.Hits(1).size());

  // Without the server, and after a restart of the cache over its folder.
  server.Stop();
  ASSERT_TRUE(Get(server.port(), "/fresh/a.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(kBody, Body());

  UnixDiskCache restarted;
  ASSERT_TRUE(restarted.Initialize(cache_dir_.File("cache"), 1 << 20));
  client_ = MakeClient(&restarted);
  ASSERT_TRUE(Get(server.port(), "/fresh/a.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(kBody, Body());
  client_.reset();
}

TEST_F(HttpCacheTest, StaleEntryIsRevalidated) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  const std::string path = "/stale/a.txt";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Get(server.port(), path));
    EXPECT_EQ(0, error_);
    EXPECT_EQ(200u, client_->response().scode);
    EXPECT_EQ(kBody, Body());
    // The 304's headers replace the stored ones instead of joining them.
    uint32_t date;
    EXPECT_TRUE(HttpDateToSeconds(Header(HH_DATE), &date)) << Header(HH_DATE);
    EXPECT_EQ(std::string::npos, Header(HH_ETAG).find(','));
  }
  std::vector<Hit> hits = server.Hits(3);
  ASSERT_EQ(3u, hits.size());
  EXPECT_EQ("200", hits[0].status);
  EXPECT_FALSE(hits[0].conditional());
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ("304", hits[i].status) << i;
    EXPECT_NE("", hits[i].if_none_match) << i;
    EXPECT_NE("", hits[i].if_modified_since) << i;
  }

  // The stored headers leave out the hop-by-hop ones.
  std::string text = StoredHeaders(Key(server.port(), path));
  EXPECT_NE(std::string::npos, text.find("ETag: "));
  EXPECT_EQ(std::string::npos, text.find("Connection"));

  // A changed file: the conditional request gets a 200 that replaces the
  // entry, and the next revalidation serves the new body.
  server.WriteFile("stale/a.txt", "new body", 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Get(server.port(), path));
    EXPECT_EQ(0, error_);
    EXPECT_EQ("new body", Body());
  }
  hits = server.Hits(5);
  ASSERT_EQ(5u, hits.size());
  EXPECT_EQ("200", hits[3].status);
  EXPECT_TRUE(hits[3].conditional());
  EXPECT_EQ("304", hits[4].status);
}

// Which responses are stored, and how a second identical request goes.
TEST_F(HttpCacheTest, StoreDecisions) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* path;
    size_t requests;       // reaching nginx for two GETs
    bool conditional;      // the second one carries validators
    uint32_t second_status;
  } cases[] = {
      {"/fresh/a.txt?x=1", 1, false, 200},  // a query, but with Expires
      {"/query/a.txt?x=1", 2, false, 200},  // a query without Expires
      {"/nostore/a.txt", 2, false, 200},
      {"/plain/a.txt", 1, false, 200},      // fresh from its age
      {"/expired/a.txt", 2, true, 200},     // Expires in the past
      {"/lastmod/a.txt", 2, true, 200},     // only Last-Modified to check
      {"/gone", 2, false, 410},             // public, but not a 200
  };
  size_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(Get(server.port(), c.path));
    ASSERT_TRUE(Get(server.port(), c.path));
    EXPECT_EQ(0, error_);
    EXPECT_EQ(c.second_status, client_->response().scode);
    total += c.requests;
    usleep(50 * 1000);
    std::vector<Hit> hits = server.Hits(total);
    ASSERT_EQ(total, hits.size());
    EXPECT_EQ(c.conditional, hits.back().conditional());
  }
}

TEST_F(HttpCacheTest, WeakValidatorIsNotEnoughForARange) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(Get(server.port(), "/weak/a.txt"));
  ASSERT_TRUE(Get(server.port(), "/weak/a.txt", "bytes=0-3"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(206u, client_->response().scode);
  EXPECT_EQ("0123", Body());
  ASSERT_TRUE(Get(server.port(), "/weak/a.txt"));
  EXPECT_EQ(kBody, Body());

  std::vector<Hit> hits = server.Hits(3);
  ASSERT_EQ(3u, hits.size());
  EXPECT_FALSE(hits[1].conditional());
  EXPECT_EQ("W/\"v1\"", hits[2].if_none_match);
}

TEST_F(HttpCacheTest, LockedEntryIsNotWritten) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  std::string key = Key(server.port(), "/fresh/a.txt");
  ASSERT_TRUE(cache_.LockResource(key));
  LogCapture log;
  ASSERT_TRUE(Get(server.port(), "/fresh/a.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(kBody, Body());
  EXPECT_NE(std::string::npos,
            log.Finish().find("BeginCacheFile: Couldn't lock cache"));
  ASSERT_TRUE(cache_.UnlockResource(key));
  EXPECT_FALSE(cache_.HasResource(key));
}

// A stored entry written by hand: a line without ':' is skipped with a
// warning, the others count; no server is needed for a fresh entry.
TEST_F(HttpCacheTest, MalformedStoredHeaderLineIsSkipped) {
  int port = net_test::FreePort();
  StoreByHand(Key(port, "/hand"),
              "Date: " + HttpDateNow() +
                  "\r\nCache-Control: max-age=60\r\nbogus line\r\n"
                  "X-Kept: yes\r\n",
              "by hand");

  LogCapture log;
  ASSERT_TRUE(Get(port, "/hand"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ("by hand", Body());
  std::string kept;
  EXPECT_TRUE(client_->response().HasHeader("X-Kept", &kept));
  EXPECT_EQ("yes", kept);
  EXPECT_NE(std::string::npos,
            log.Finish().find("ReadCacheHeaders: Malformed cache header"));
}

// A cookie belongs to the response that set it: the cache neither keeps it
// on disk (also when a 304 brings one) nor serves one with a stored copy.
TEST_F(HttpCacheTest, CookiesAreNotStored) {
  CachingServer server;
  ASSERT_TRUE(server.ok());
  for (const char* path : {"/cookie/a.txt", "/cookiestale/a.txt"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Get(server.port(), path));
    EXPECT_EQ("session=s3cret", Header(HH_SET_COOKIE));  // the live answer keeps it
    ASSERT_TRUE(Get(server.port(), path));  // from the cache, or revalidated
    EXPECT_EQ(0, error_);
    EXPECT_EQ(kBody, Body());
    std::string stored = StoredHeaders(Key(server.port(), path));
    EXPECT_NE(std::string::npos, stored.find("Date: "));
    EXPECT_EQ(std::string::npos, stored.find("Set-Cookie"));
    EXPECT_EQ(std::string::npos, stored.find("s3cret"));
  }
  usleep(50 * 1000);
  EXPECT_EQ(3u, server.Hits(3).size());  // the fresh copy was served from disk

  // The first GET of the fresh path was answered by nginx, the second from
  // the cache: that one carries no cookie.
  ASSERT_TRUE(Get(server.port(), "/cookie/a.txt"));
  EXPECT_FALSE(client_->response().HasHeader(HH_SET_COOKIE, nullptr));

  // An entry left on disk with a cookie is served without it.
  int port = net_test::FreePort();
  StoreByHand(Key(port, "/old"),
              "Date: " + HttpDateNow() +
                  "\r\nCache-Control: max-age=60\r\nSet-Cookie: old=1\r\n",
              "old body");
  ASSERT_TRUE(Get(port, "/old"));
  EXPECT_EQ("old body", Body());
  EXPECT_FALSE(client_->response().HasHeader(HH_SET_COOKIE, nullptr));
}

// A body cut short is not kept as if it were whole.
TEST_F(HttpCacheTest, IncompleteBodyIsNotKept) {
  TempDir dir;
  dir.Write("reply", "HTTP/1.1 200 OK\r\nDate: " + HttpDateNow() +
                         "\r\nCache-Control: max-age=60\r\n"
                         "Content-Length: 100\r\n\r\nonly this");
  Peer peer;
  int port = net_test::StartScriptPeer(&peer, "http", {dir.File("reply")});
  ASSERT_NE(0, port);
  ASSERT_TRUE(Get(port, "/cut"));
  EXPECT_EQ(HE_DISCONNECTED, error_);
  EXPECT_FALSE(cache_.HasResource(Key(port, "/cut")));
}

}  // namespace
}  // namespace talk_base
