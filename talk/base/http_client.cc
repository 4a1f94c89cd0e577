#include "talk/base/http_client.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "platform/settings.h"
#include "talk/base/disk_cache.h"
#include "talk/base/http_authenticate.h"
#include "talk/base/logging.h"
#include "talk/base/socket_pool.h"
#include "talk/base/stream.h"
#include "talk/base/stream_tap.h"

namespace talk_base {

namespace {

const size_t kSizeUnknown = static_cast<size_t>(-1);

bool IsInformational(uint32_t code) { return code >= 100 && code < 200; }
bool IsRedirection(uint32_t code) { return code >= 300 && code < 400; }

// Headers that carry a credential of the server the request was for; they
// are not sent on to another server.
const char* const kServerCredentialHeaders[] = {
    "Authorization",
    "Cookie",
    "X-Talk-Google-Relay-Auth",
    "X-Google-Relay-Auth",
};

bool SameServer(const SocketAddress& a, const SocketAddress& b) {
  return a.port() == b.port() &&
         strcasecmp(a.HostAsString().c_str(), b.HostAsString().c_str()) == 0;
}

// The two resources of a cache entry: the stored headers, one
// "name: value\r\n" line each (no status line), and the body bytes.
const size_t kCacheHeader = 0;
const size_t kCacheBody = 1;
const size_t kCacheCopyBuffer = 65536;

// A cookie belongs to the one response that set it: a stored copy would keep
// a session secret on disk and hand it out again with every cached answer.
bool IsCookieSetter(const std::string& name) {
  return strcasecmp(name.c_str(), "Set-Cookie") == 0 ||
         strcasecmp(name.c_str(), "Set-Cookie2") == 0;
}

// Holds one entry of the cache locked for writing; unless committed, the
// entry is deleted when the lock goes.
class CacheLock {
 public:
  CacheLock(DiskCache* cache, const std::string& id, bool rollback)
      : cache_(cache),
        id_(id),
        rollback_(rollback),
        locked_(cache->LockResource(id)) {}
  ~CacheLock() {
    if (!locked_)
      return;
    cache_->UnlockResource(id_);
    if (rollback_)
      cache_->DeleteResource(id_);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

  bool IsLocked() const { return locked_; }
  void Commit() { rollback_ = false; }

 private:
  DiskCache* cache_;
  std::string id_;
  bool rollback_;
  bool locked_;
};

// A Cache-Control directive. The attribute parser keeps the comma that
// directly follows a directive without a value ("no-store, max-age=0"
// yields "no-store,"), so that spelling counts too.
bool HasCacheDirective(const HttpAttributeList& cache_control,
                       const std::string& name, std::string* value) {
  return HttpHasAttribute(cache_control, name, value) ||
         HttpHasAttribute(cache_control, name + ",", value);
}

enum CacheFreshness { kCacheUnusable, kCacheStale, kCacheFresh };

bool IsDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) {
           return isdigit(static_cast<unsigned char>(ch)) != 0;
         });
}

bool HeaderDate(const HttpData& data, HttpHeader header, long long* seconds) {
  std::string value;
  uint32_t date;
  if (!data.HasHeader(header, &value) || !HttpDateToSeconds(value, &date))
    return false;
  *seconds = date;
  return true;
}

// Judges a stored response (RFC 2616 section 13.2). Ages and lifetimes are
// signed: an Expires before the Date, a negative max-age or a modification
// in the future means expired, not fresh for ever.
CacheFreshness JudgeFreshness(const HttpResponseData& response,
                              long long now) {
  long long date;
  if (!HeaderDate(response, HH_DATE, &date))
    return kCacheUnusable;
  std::string value;
  long long age = 0;
  if (response.HasHeader(HH_AGE, &value) && IsDecimal(value))
    age = strtoll(value.c_str(), nullptr, 10);
  // A Date ahead of our clock does not make the copy younger than new.
  long long current_age = std::max(0LL, now - date) + age;

  HttpAttributeList cache_control;
  if (response.HasHeader(HH_CACHE_CONTROL, &value))
    HttpParseAttributes(value.data(), value.size(), cache_control);
  long long lifetime, expires, modified;
  if (HasCacheDirective(cache_control, "max-age", &value))
    lifetime = strtol(value.c_str(), nullptr, 10);
  else if (HeaderDate(response, HH_EXPIRES, &expires))
    lifetime = expires - date;
  else if (HeaderDate(response, HH_LAST_MODIFIED, &modified))
    lifetime = (now - modified) / 10;
  else
    return kCacheStale;
  return lifetime > current_age ? kCacheFresh : kCacheStale;
}

std::string TrimWhitespace(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string HttpAddress(const SocketAddress& address) {
  // An address without a name still needs a Host value.
  return (address.port() == 80) ? address.HostAsString() : address.ToString();
}

HttpClient::HttpClient(const std::string& agent, StreamPool* pool)
    : agent_(agent),
      pool_(pool),
      fail_redirect_(false),
      absolute_uri_(false),
      context_(nullptr),
      cache_(nullptr),
      cache_state_(CS_READY),
      in_request_(false),
      redirects_(0) {
  base_.notify(this);
}

HttpClient::~HttpClient() {
  // Nothing is reported from here on.
  base_.notify(nullptr);
  base_.Abort(HE_SHUTDOWN);
  // Without this the half-stored body would be kept as a complete one.
  if (cache_state_ == CS_WRITING)
    CompleteCacheFile(HE_SHUTDOWN);
  Release();
  delete context_;
}

void HttpClient::Reset() {
  // The response's document, which is about to go, carries the body being
  // stored; the incomplete entry goes with it.
  if (cache_state_ == CS_WRITING)
    CompleteCacheFile(HE_OPERATION_CANCELLED);
  server_.Clear();
  request_.Clear(true);
  response_.Clear(true);
  delete context_;
  context_ = nullptr;
  base_.Abort(HE_OPERATION_CANCELLED);
}

void HttpClient::SetServer(const SocketAddress& address) {
  server_ = address;
  request_.SetHeader(HH_HOST, HttpAddress(server_));
}

void HttpClient::PrepareGet(const std::string& url) {
  Reset();
  Url purl(url);
  SetServer(SocketAddress(purl.server(), purl.port(), false));
  request_.verb = HV_GET;
  request_.path = purl.full_path();
}

void HttpClient::PreparePost(const std::string& url,
                             const std::string& content_type,
                             StreamInterface* request_doc) {
  Reset();
  Url purl(url);
  SetServer(SocketAddress(purl.server(), purl.port(), false));
  request_.verb = HV_POST;
  request_.path = purl.full_path();
  request_.SetContent(content_type, request_doc);
}

void HttpClient::Release() {
  StreamInterface* stream = base_.Detach();
  if (stream && pool_)
    pool_->ReturnConnectedStream(stream);
}

void HttpClient::Start() {
  if (base_.mode() != HM_NONE)
    return;
  redirects_ = 0;
  StartRequest();
}

void HttpClient::StartRequest() {
  if (base_.mode() != HM_NONE)
    return;
  if (request_.HasHeader(HH_TRANSFER_ENCODING, nullptr))
    return;

  request_.SetHeader(HH_CONTENT_LENGTH, "0", false);
  request_.SetHeader(HH_USER_AGENT, agent_, false);
  request_.SetHeader(HH_CONNECTION, "Keep-Alive", false);
  if (strncasecmp(request_.path.c_str(), "http", 4) == 0)
    request_.SetHeader(HH_PROXY_CONNECTION, "Keep-Alive", false);

  bool absolute_uri = absolute_uri_;
  if (proxy_.type == PROXY_HTTPS) {
    request_.version = HVER_1_0;
    absolute_uri = true;
  }
  if (absolute_uri && strncasecmp(request_.path.c_str(), "http://", 7) != 0)
    request_.path = "http://" + HttpAddress(server_) + request_.path;

  if (cache_ && CheckCache())
    return;

  in_request_ = true;

  int err = 0;
  StreamInterface* stream =
      pool_ ? pool_->RequestConnectedStream(server_, &err) : nullptr;
  if (!pool_)
    err = -1;
  if (!stream) {
    if (err) {
      LOG(LS_ERROR) << "RequestConnectedStream returned: " << err;
      onHttpComplete(HM_CONNECT, HE_SOCKET_ERROR);
    } else {
      onHttpComplete(HM_CONNECT, HE_NONE);
    }
    return;
  }

  base_.Attach(stream);
  if (stream->GetState() == SS_OPEN)
    base_.Send(&request_);
  // Otherwise the stream's open event sends it.
}

HttpError HttpClient::OnHeaderAvailable(bool ignore_data, bool chunked,
                                        size_t data_size) {
  if (!ignore_data && !chunked && data_size != kSizeUnknown &&
      response_.document) {
    if (!response_.document->ReserveSize(data_size))
      return HE_OVERFLOW;
  }
  SignalHeaderAvailable(this, chunked, data_size);
  return HE_NONE;
}

HttpError HttpClient::onHttpHeaderComplete(bool chunked, size_t& data_size) {
  if (cache_state_ == CS_VALIDATING && !IsInformational(response_.scode)) {
    if (response_.scode == HC_NOT_MODIFIED) {
      // A 304 has no body whatever its headers say; the stored one stands
      // in for it.
      data_size = 0;
      return CompleteValidate();
    }
    cache_state_ = CS_READY;
    cache_->DeleteResource(GetCacheID());
  }

  if (request_.verb == HV_HEAD || !HttpCodeHasBody(response_.scode))
    data_size = 0;

  // A body that another request will replace is read and dropped.
  if ((IsRedirection(response_.scode) && !fail_redirect_) ||
      (response_.scode == HC_PROXY_AUTHENTICATION_REQUIRED &&
       proxy_.type == PROXY_HTTPS))
    base_.set_ignore_data(true);

  HttpError err = OnHeaderAvailable(base_.ignore_data(), chunked, data_size);
  if (err == HE_NONE && cache_ && !base_.ignore_data() &&
      ShouldCacheResponse() && BeginCacheFile())
    cache_state_ = CS_WRITING;
  return err;
}

void HttpClient::DropCredentials() {
  for (const char* header : kServerCredentialHeaders)
    request_.ClearHeader(header);
}

void HttpClient::onHttpComplete(HttpMode mode, HttpError err) {
  if (err != HE_NONE) {
    CompleteRequest(err);
    return;
  }

  if (mode == HM_CONNECT) {
    base_.Send(&request_);
    return;
  }
  if (mode == HM_SEND || IsInformational(response_.scode)) {
    // An interim response's headers stay; the next status line overwrites
    // version, status and message.
    base_.Recv(&response_);
    return;
  }

  if (!HttpShouldKeepAlive(response_)) {
    LOG(LS_INFO) << "HttpClient: closing socket";
    if (base_.stream())
      base_.stream()->Close();
  }

  if (IsRedirection(response_.scode) && !fail_redirect_) {
    std::string location;
    if (!response_.HasHeader(HH_LOCATION, &location)) {
      err = HE_PROTOCOL;
    } else if (++redirects_ > vexa::settings::http_max_redirects()) {
      LOG(LS_WARNING) << "HttpClient: too many redirects";
      err = HE_PROTOCOL;
    } else {
      Url purl(location);
      SocketAddress next(purl.server(), purl.port(), false);
      if (!SameServer(next, server_))
        DropCredentials();
      SetServer(next);
      request_.path = purl.full_path();
      if (response_.scode == HC_SEE_OTHER) {
        request_.verb = HV_GET;
        request_.ClearHeader(HH_CONTENT_TYPE);
        request_.ClearHeader(HH_CONTENT_LENGTH);
        request_.document.reset();
      } else if (request_.document && !request_.document->Rewind()) {
        err = HE_STREAM;
      }
      if (err == HE_NONE) {
        delete context_;
        context_ = nullptr;
        response_.Clear(false);
        Release();
        StartRequest();
        return;
      }
    }
  } else if (response_.scode == HC_PROXY_AUTHENTICATION_REQUIRED &&
             proxy_.type == PROXY_HTTPS) {
    for (HttpData::iterator it = response_.begin(HH_PROXY_AUTHENTICATE);
         it != response_.end(HH_PROXY_AUTHENTICATE); ++it) {
      std::string authorization, auth_method;
      HttpAuthResult res = HttpAuthenticate(
          it->second.data(), it->second.size(), proxy_.address,
          ToString(request_.verb), request_.path, proxy_.username,
          proxy_.password, context_, authorization, auth_method);
      if (res == HAR_RESPONSE) {
        request_.SetHeader(HH_PROXY_AUTHORIZATION, authorization);
        if (request_.document && !request_.document->Rewind()) {
          err = HE_STREAM;
        } else {
          // The context stays for the repeated request.
          response_.Clear(false);
          Release();
          StartRequest();
          return;
        }
      } else if (res == HAR_IGNORE) {
        LOG(LS_INFO) << "Ignoring Proxy-Authenticate: " << auth_method;
        continue;
      } else {
        break;
      }
    }
  }

  CompleteRequest(err);
}

void HttpClient::CompleteRequest(HttpError err) {
  in_request_ = false;
  if (cache_state_ == CS_WRITING)
    CompleteCacheFile(err);
  // Also a validation that ended before its answer came: the next response
  // is not one.
  cache_state_ = CS_READY;
  Release();
  SignalHttpClientComplete(this, err);
}

void HttpClient::onHttpClosed(HttpError err) {
  // A request that could not get a usable stream fails now rather than
  // leaving its owner to wait for a time-out.
  if (in_request_) {
    CompleteRequest(err);
    return;
  }
  SignalHttpClientClosed(this, err);
}

std::string HttpClient::GetCacheID() const {
  std::string id = std::string(ToString(request_.verb)) + "_";
  if (strncasecmp(request_.path.c_str(), "http://", 7) == 0 ||
      strncasecmp(request_.path.c_str(), "https://", 8) == 0)
    return id + request_.path;
  return id + "http://" + HttpAddress(server_) + request_.path;
}

bool HttpClient::CheckCache() {
  std::string id = GetCacheID();
  if (!cache_->HasResource(id))
    return false;

  HttpError err = ReadCacheHeaders(id, true);
  if (err == HE_NONE) {
    switch (JudgeFreshness(response_, time(nullptr))) {
      case kCacheFresh:
        err = ReadCacheBody(id);
        cache_state_ = CS_READY;
        break;
      case kCacheStale:
        if (PrepareValidate())
          return false;
        response_.Clear(false);
        return false;
      case kCacheUnusable:
        response_.Clear(false);
        return false;
    }
  }

  if (err == HE_CACHE) {
    LOG_F(LS_WARNING) << "Cache failure, continuing with normal request";
    response_.Clear(false);
    return false;
  }
  CompleteRequest(err);
  return true;
}

bool HttpClient::PrepareValidate() {
  enum Strength { kNone, kWeak, kStrong };
  Strength required =
      (request_.verb != HV_GET || request_.HasHeader(HH_RANGE, nullptr))
          ? kStrong
          : kWeak;

  std::string etag, last_modified;
  bool has_etag = response_.HasHeader(HH_ETAG, &etag);
  bool has_last_modified = response_.HasHeader(HH_LAST_MODIFIED, &last_modified);
  Strength available = kNone;
  if (has_etag) {
    available = (strncasecmp(etag.c_str(), "W/", 2) == 0) ? kWeak : kStrong;
  } else if (has_last_modified) {
    long long modified, date;
    available = (HeaderDate(response_, HH_LAST_MODIFIED, &modified) &&
                 HeaderDate(response_, HH_DATE, &date) &&
                 date > modified + 60)
                    ? kStrong
                    : kWeak;
  }
  if (available < required)
    return false;

  // Replaced rather than appended: a request record used again must not
  // pile up validators of earlier copies.
  if (has_etag)
    request_.SetHeader(HH_IF_NONE_MATCH, etag);
  if (has_last_modified)
    request_.SetHeader(HH_IF_MODIFIED_SINCE, last_modified);
  response_.Clear(false);
  cache_state_ = CS_VALIDATING;
  return true;
}

HttpError HttpClient::CompleteValidate() {
  std::string id = GetCacheID();
  HttpError err = ReadCacheHeaders(id, false);
  if (err == HE_NONE) {
    CacheLock lock(cache_, id, false);
    err = WriteCacheHeaders(id);
  }
  if (err == HE_NONE)
    err = ReadCacheBody(id);
  return err;
}

bool HttpClient::ShouldCacheResponse() const {
  if (request_.verb != HV_GET && request_.verb != HV_HEAD)
    return false;
  bool has_expires = response_.HasHeader(HH_EXPIRES, nullptr);
  bool cacheable =
      (has_expires || request_.path.find('?') == std::string::npos) &&
      (has_expires || HttpCodeIsCacheable(response_.scode));
  if (response_.HasHeader(HH_CONTENT_RANGE, nullptr))
    cacheable = false;

  std::string value;
  if (response_.HasHeader(HH_CACHE_CONTROL, &value)) {
    HttpAttributeList cache_control;
    HttpParseAttributes(value.data(), value.size(), cache_control);
    if (HasCacheDirective(cache_control, "no-store", nullptr))
      cacheable = false;
    else if (HasCacheDirective(cache_control, "public", nullptr))
      cacheable = true;
  }

  // No status line is stored: every copy is read back as a 200, so only
  // responses that are one (or as good as one) may be kept.
  return cacheable &&
         (response_.scode == HC_OK || response_.scode == HC_NON_AUTHORITATIVE);
}

bool HttpClient::BeginCacheFile() {
  std::string id = GetCacheID();
  CacheLock lock(cache_, id, true);
  if (!lock.IsLocked()) {
    LOG_F(LS_WARNING) << "Couldn't lock cache";
    return false;
  }
  if (WriteCacheHeaders(id) != HE_NONE)
    return false;
  StreamInterface* body = cache_->WriteResource(id, kCacheBody);
  if (!body) {
    LOG_F(LS_ERROR) << "Couldn't open body cache";
    return false;
  }
  lock.Commit();

  // Every body byte written to the document from now on is also written to
  // the cache.
  StreamInterface* document = response_.document.release();
  if (!document)
    document = new NullStream();
  response_.document.reset(new StreamTap(document, body));
  return true;
}

HttpError HttpClient::WriteCacheHeaders(const std::string& id) {
  std::unique_ptr<StreamInterface> stream(
      cache_->WriteResource(id, kCacheHeader));
  if (!stream) {
    LOG_F(LS_ERROR) << "Couldn't open header cache";
    return HE_CACHE;
  }
  for (HttpData::const_iterator it = response_.begin(); it != response_.end();
       ++it) {
    HttpHeader header;
    if (FromString(header, it->first) && !HttpHeaderIsEndToEnd(header))
      continue;
    if (IsCookieSetter(it->first))
      continue;
    std::string line = it->first + ": " + it->second + "\r\n";
    if (stream->WriteAll(line.data(), line.size(), nullptr, nullptr) !=
        SR_SUCCESS) {
      LOG_F(LS_ERROR) << "Couldn't write header cache";
      return HE_CACHE;
    }
  }
  return HE_NONE;
}

HttpError HttpClient::ReadCacheHeaders(const std::string& id, bool override) {
  std::unique_ptr<StreamInterface> stream(
      cache_->ReadResource(id, kCacheHeader));
  if (!stream)
    return HE_CACHE;

  // Merging into a 304: the headers it carries are the newer ones (RFC 2616
  // section 10.3.5); the stored ones only fill in the names it lacks.
  std::set<std::string, iless> fresh_names;
  if (!override) {
    for (HttpData::const_iterator it = response_.begin();
         it != response_.end(); ++it)
      fresh_names.insert(it->first);
  }

  for (;;) {
    std::string line;
    StreamResult result = stream->ReadLine(&line);
    if (result == SR_EOS)
      break;
    if (result != SR_SUCCESS) {
      LOG_F(LS_ERROR) << "ReadLine error in cache headers";
      return HE_CACHE;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      LOG_F(LS_WARNING) << "Malformed cache header";
      continue;
    }
    std::string name = line.substr(0, colon);
    std::string value = TrimWhitespace(line.substr(colon + 1));
    // An entry from before cookies were left out: served without them.
    if (IsCookieSetter(name))
      continue;
    if (override)
      response_.ChangeHeader(name, value, HttpData::HC_REPLACE);
    else if (fresh_names.count(name) == 0)
      response_.ChangeHeader(name, value, HttpData::HC_AUTO);
  }
  response_.scode = HC_OK;
  return HE_NONE;
}

HttpError HttpClient::ReadCacheBody(const std::string& id) {
  cache_state_ = CS_READING;
  std::unique_ptr<StreamInterface> stream(cache_->ReadResource(id, kCacheBody));
  size_t size = 0;
  if (!stream || !stream->GetSize(&size)) {
    LOG_F(LS_ERROR) << "Unavailable cache body";
    return HE_CACHE;
  }
  HttpError err = OnHeaderAvailable(false, false, size);
  if (err != HE_NONE)
    return err;
  if (request_.verb != HV_HEAD && response_.document) {
    std::vector<char> buffer(kCacheCopyBuffer);
    if (Flow(stream.get(), buffer.data(), buffer.size(),
             response_.document.get()) != SR_SUCCESS)
      return HE_STREAM;
  }
  return HE_NONE;
}

void HttpClient::CompleteCacheFile(HttpError err) {
  cache_state_ = CS_READY;
  StreamTap* tap = dynamic_cast<StreamTap*>(response_.document.get());
  if (!tap) {
    // The document, and the body stream with it, is gone already; so is
    // any way to know the copy is whole.
    cache_->DeleteResource(GetCacheID());
    return;
  }
  response_.document.release();
  response_.document.reset(tap->Detach());
  int error = 0;
  StreamResult result = tap->GetTapResult(&error);
  // Deleting the tap deletes the body stream, which gives the entry back.
  delete tap;
  if (result != SR_SUCCESS)
    LOG(LS_ERROR) << "Cache file error: " << error;
  // A request that failed part-way leaves a body that is not the whole one.
  if (result != SR_SUCCESS || err != HE_NONE)
    cache_->DeleteResource(GetCacheID());
}

}  // namespace talk_base
