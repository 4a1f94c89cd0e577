#include "talk/base/http_client.h"

#include <strings.h>

#include "platform/settings.h"
#include "talk/base/http_authenticate.h"
#include "talk/base/logging.h"
#include "talk/base/socket_pool.h"
#include "talk/base/stream.h"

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
      in_request_(false),
      redirects_(0) {
  base_.notify(this);
}

HttpClient::~HttpClient() {
  // Nothing is reported from here on.
  base_.notify(nullptr);
  base_.Abort(HE_SHUTDOWN);
  Release();
  delete context_;
}

void HttpClient::Reset() {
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
  if (request_.verb == HV_HEAD || !HttpCodeHasBody(response_.scode))
    data_size = 0;

  // A body that another request will replace is read and dropped.
  if ((IsRedirection(response_.scode) && !fail_redirect_) ||
      (response_.scode == HC_PROXY_AUTHENTICATION_REQUIRED &&
       proxy_.type == PROXY_HTTPS))
    base_.set_ignore_data(true);

  return OnHeaderAvailable(base_.ignore_data(), chunked, data_size);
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

}  // namespace talk_base
