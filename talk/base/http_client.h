// Performs HTTP/1.x requests over streams borrowed from a stream pool: adds
// the default headers, addresses an HTTPS proxy, follows redirects (up to
// the HTTP_MAX_REDIRECTS setting), answers the proxy's authentication
// challenges, and raises SignalHttpClientComplete once per request.
//
// With a disk cache set, cacheable responses are stored in it; a later
// identical request is answered from there while the stored response is
// fresh (the completion is then raised inside Start), and a stale one is
// revalidated with a conditional request whose 304 answer is completed from
// the stored copy.
//
// A client belongs to one message thread; its stream's events, its signals
// and its operations all run there.
#ifndef TALK_BASE_HTTP_CLIENT_H_
#define TALK_BASE_HTTP_CLIENT_H_

#include <string>

#include "talk/base/http_base.h"
#include "talk/base/http_common.h"
#include "talk/base/proxy_info.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class DiskCache;
class HttpAuthContext;
class StreamPool;

// The Host header's form of an address: the bare host for port 80, else
// host:port.
std::string HttpAddress(const SocketAddress& address);

class HttpClient : private IHttpNotify {
 public:
  // pool is not owned and may be set later.
  HttpClient(const std::string& agent, StreamPool* pool);
  ~HttpClient();

  void set_pool(StreamPool* pool) { pool_ = pool; }
  void set_agent(const std::string& agent) { agent_ = agent; }
  const std::string& agent() const { return agent_; }
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  const ProxyInfo& proxy() const { return proxy_; }
  // Deliver redirect responses instead of following them.
  void set_fail_redirect(bool fail_redirect) { fail_redirect_ = fail_redirect; }
  bool fail_redirect() const { return fail_redirect_; }
  // Always send the request target as an absolute URL.
  void use_absolute_uri(bool absolute_uri) { absolute_uri_ = absolute_uri; }
  bool absolute_uri() const { return absolute_uri_; }
  // Not owned; must outlive the client. Null (the default) turns caching
  // off.
  void set_cache(DiskCache* cache) { cache_ = cache; }
  DiskCache* cache() const { return cache_; }

  // Abandons everything; an active request completes with
  // HE_OPERATION_CANCELLED.
  void Reset();

  void SetServer(const SocketAddress& address);
  const SocketAddress& server() const { return server_; }

  HttpRequestData& request() { return request_; }
  const HttpRequestData& request() const { return request_; }
  HttpResponseData& response() { return response_; }
  const HttpResponseData& response() const { return response_; }

  void PrepareGet(const std::string& url);
  // Takes ownership of request_doc.
  void PreparePost(const std::string& url, const std::string& content_type,
                   StreamInterface* request_doc);

  // Starts the prepared request; nothing happens during a transfer or for a
  // request that carries its own Transfer-Encoding.
  void Start();

  // The headers of a response are complete (client, chunked, body size or
  // all bits set when unknown).
  sigslot::signal3<const HttpClient*, bool, size_t> SignalHeaderAvailable;
  // The request ended: 0 with a final response in response(), else an
  // HttpError.
  sigslot::signal2<HttpClient*, int> SignalHttpClientComplete;
  // The stream closed while no request was under way.
  sigslot::signal2<HttpClient*, int> SignalHttpClientClosed;

 private:
  enum CacheState { CS_READY, CS_WRITING, CS_READING, CS_VALIDATING };

  void StartRequest();
  void Release();
  void CompleteRequest(HttpError err);
  HttpError OnHeaderAvailable(bool ignore_data, bool chunked, size_t data_size);
  // Before following a redirect to another server.
  void DropCredentials();

  // The cache's name of the current request.
  std::string GetCacheID() const;
  // True when the request was answered from the cache.
  bool CheckCache();
  // Whether the stored response now in response_ may be used unasked.
  bool IsCacheFresh() const;
  // True when the request was made conditional on the stored response.
  bool PrepareValidate();
  HttpError CompleteValidate();
  bool ShouldCacheResponse() const;
  bool BeginCacheFile();
  HttpError WriteCacheHeaders(const std::string& id);
  HttpError ReadCacheHeaders(const std::string& id, bool override);
  HttpError ReadCacheBody(const std::string& id);
  // Ends the storing of the response; an incomplete copy is deleted.
  void CompleteCacheFile(HttpError err);

  // IHttpNotify
  HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override;
  void onHttpComplete(HttpMode mode, HttpError err) override;
  void onHttpClosed(HttpError err) override;

  std::string agent_;
  StreamPool* pool_;
  HttpBase base_;
  SocketAddress server_;
  ProxyInfo proxy_;
  HttpRequestData request_;
  HttpResponseData response_;
  bool fail_redirect_;
  bool absolute_uri_;
  HttpAuthContext* context_;
  DiskCache* cache_;
  CacheState cache_state_;
  bool in_request_;
  int redirects_;
};

}  // namespace talk_base

#endif  // TALK_BASE_HTTP_CLIENT_H_
