/*
 * Wraps a socket so it connects through an HTTP proxy. For destination port 80 the proxy
 * connection passes straight through; otherwise a CONNECT request is sent and the proxy's answer
 * is parsed line by line from buffered input before connect is signalled. A 407 answer feeds
 * Proxy-Authenticate lines to HttpAuthenticate, whose reply becomes a Proxy-Authorization header.
 * Once the body is skipped, the request is resent on the same connection when the proxy keeps it
 * alive, or after a reconnect otherwise. Fail only records an error; ProcessInput delivers it as a
 * close event once its loop ends.
 */
#include "talk/base/async_https_proxy_socket.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/settings.h"
#include "talk/base/http_authenticate.h"
#include "talk/base/logging.h"

namespace talk_base {

namespace {

// Error reported when HttpAuthenticate answers HAR_CREDENTIALS.
const int kAccessDenied = 13;

// The incompatibility report is written once per process.
bool g_incompatibility_reported = false;

// Logged at most once, when no offered mechanism was usable; the help address comes from settings.
std::string IncompatibilityMessage() {
  std::string msg(
      "Unable to connect to the Google Talk service due to an incompatibility "
      "with your proxy.\r\nPlease help us resolve this issue by submitting "
      "the following information to us using our technical issue submission "
      "form at:\r\n\r\n");
  msg.append(vexa::settings::proxy_help_url());
  msg.append(
      "\r\n\r\nWe apologize for the inconvenience.\r\n\r\nInformation to "
      "submit to Google: ");
  return msg;
}

}  // namespace

// Reads are buffered in 1024-byte units; the state starts closed.
AsyncHttpsProxySocket::AsyncHttpsProxySocket(AsyncSocket* socket,
                                             const std::string& user_agent,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, 1024),
      proxy_(proxy),
      agent_(user_agent),
      user_(username),
      pass_(password),
      content_length_(0),
      defer_error_(0),
      expect_close_(true),
      state_(HP_CLOSED),
      context_(nullptr),
      fail_pending_(false),
      fail_error_(0) {}

AsyncHttpsProxySocket::~AsyncHttpsProxySocket() { delete context_; }

int AsyncHttpsProxySocket::Connect(const SocketAddress& addr) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::Connect(" << proxy_.ToString()
                  << ")";
  dest_ = addr;
  // Other destinations buffer input, so the proxy's answer reaches ProcessInput rather than the
  // reader.
  if (dest_.port() != 80)
    BufferInput(true);
  // The socket connects to the proxy; dest_ is kept for the CONNECT line and GetRemoteAddress.
  return BufferedReadAdapter::Connect(proxy_);
}

SocketAddress AsyncHttpsProxySocket::GetRemoteAddress() const { return dest_; }

// Drops pending credentials and the authentication context, so a later Connect starts afresh.
int AsyncHttpsProxySocket::Close() {
  headers_.clear();
  state_ = HP_CLOSED;
  delete context_;
  context_ = nullptr;
  return BufferedReadAdapter::Close();
}

void AsyncHttpsProxySocket::OnConnectEvent(AsyncSocket* socket) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::OnConnectEvent";
  if (dest_.port() == 80) {
    state_ = HP_TUNNEL;
    BufferedReadAdapter::OnConnectEvent(socket);
    return;
  }
  SendRequest();
}

void AsyncHttpsProxySocket::OnCloseEvent(AsyncSocket* socket, int err) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::OnCloseEvent(" << err << ")";
  // Only a clean close while waiting for the proxy to close leads to a reconnect; any other close
  // goes upward.
  if (state_ == HP_WAIT_CLOSE && err == 0) {
    // A new connection carries the request with the credentials.
    state_ = HP_CLOSED;
    Connect(dest_);
  } else {
    BufferedReadAdapter::OnCloseEvent(socket, err);
  }
}

void AsyncHttpsProxySocket::ProcessInput(char* data, size_t* len) {
  size_t start = 0;
  for (size_t pos = start; state_ < HP_TUNNEL && pos < *len;) {
    if (state_ == HP_SKIP_BODY) {
      // With 50 body bytes still due and 30 at hand, 30 are consumed and 20 stay due.
      size_t consume = *len - pos;
      if (consume > content_length_)
        consume = content_length_;
      pos += consume;
      start = pos;
      content_length_ -= consume;
      if (content_length_ == 0)
        EndResponse();
      continue;
    }

    // A line without its newline stays in the buffer for the next input.
    if (data[pos++] != '\n')
      continue;

    // The newline and a trailing carriage return are left out, and the line is terminated in place
    // for sscanf and strncasecmp.
    size_t line_len = pos - start - 1;
    if (line_len > 0 && data[start + line_len - 1] == '\r')
      --line_len;
    data[start + line_len] = 0;
    ProcessLine(data + start, line_len);
    start = pos;
  }

  *len -= start;
  if (*len > 0)
    memmove(data, data + start, *len);

  // Handled after the loop, so the error is signalled only once the input is put away and the
  // socket closed.
  if (fail_pending_) {
    fail_pending_ = false;
    *len = 0;
    BufferInput(false);
    Close();
    SetError(fail_error_);
    SignalCloseEvent(this, fail_error_);
    return;
  }

  if (state_ == HP_WAIT_CLOSE) {
    // Whatever followed belongs to the connection being dropped.
    *len = 0;
    socket_->Close();
    OnCloseEvent(this, 0);
    return;
  }

  if (state_ != HP_TUNNEL)
    return;

  bool remainder = (*len > 0);
  // Buffering is turned off before connect is signalled, so later input goes to the reader.
  BufferInput(false);
  SignalConnectEvent(this);
  // The far end may have spoken right behind the proxy's answer.
  if (remainder)
    SignalReadEvent(this);
}

void AsyncHttpsProxySocket::SendRequest() {
  std::string request;
  // headers_ holds a Proxy-Authorization line from an earlier 407 round, or nothing.
  request.append("CONNECT ").append(dest_.ToString()).append(" HTTP/1.0\r\n");
  request.append("User-Agent: ").append(agent_).append("\r\n");
  request.append("Host: ").append(dest_.HostAsString()).append("\r\n");
  request.append("Content-Length: 0\r\n");
  request.append("Proxy-Connection: Keep-Alive\r\n");
  // The copy to log is taken before the credentials are appended.
  std::string logged = request;
  request.append(headers_);
  request.append("\r\n");
  DirectSend(request.data(), request.size());
  explicit_bzero(&request[0], request.size());

  // Parse state restarts for each answer; a close is expected until the proxy announces
  // keep-alive.
  state_ = HP_STATUS_LINE;
  expect_close_ = true;
  content_length_ = 0;
  if (!headers_.empty())
    logged.append("Proxy-Authorization: ## omitted for privacy ##\r\n");
  headers_.clear();
  logged.append("\r\n");
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket >> " << logged;
}

void AsyncHttpsProxySocket::ProcessLine(char* data, size_t len) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket << " << data;

  if (len == 0) {
    if (state_ == HP_TUNNEL_HEADERS) {
      state_ = HP_TUNNEL;
    } else if (state_ == HP_ERROR_HEADERS) {
      Fail(defer_error_);
    } else if (state_ == HP_SKIP_HEADERS) {
      if (content_length_)
        state_ = HP_SKIP_BODY;
      else
        EndResponse();
    } else {
      // A blank line in any other state means no usable answer came.
      if (!unknown_mechanisms_.empty() && !g_incompatibility_reported) {
        g_incompatibility_reported = true;
        LOG(LS_ERROR) << "Oops!\n\n" << IncompatibilityMessage()
                      << unknown_mechanisms_;
      }
      // No usable answer came.
      Fail(0);
    }
  } else if (state_ == HP_STATUS_LINE) {
    unsigned long code;
    // "HTTP/1.1 407 Proxy Authentication Required" yields 407.
    if (sscanf(data, "HTTP/%*u.%*u %lu", &code) != 1) {
      Fail(0);
      return;
    }
    if (code == 200) {
      state_ = HP_TUNNEL_HEADERS;
    } else if (code == 407) {
      state_ = HP_AUTH_HEADERS;
    } else {
      defer_error_ = 0;
      state_ = HP_ERROR_HEADERS;
    }
  } else if (state_ == HP_AUTH_HEADERS &&
             strncasecmp(data, "Proxy-Authenticate:", 19) == 0) {
    std::string response, auth_method;
    // context_ carries the mechanism's state from one round to the next.
    switch (HttpAuthenticate(data + 19, len - 19, proxy_, "CONNECT", "/", user_,
                             pass_, context_, response, auth_method)) {
      case HAR_IGNORE:
        LOG(LS_VERBOSE) << "Ignoring Proxy-Authenticate: " << auth_method;
        if (!unknown_mechanisms_.empty())
          unknown_mechanisms_.append(", ");
        unknown_mechanisms_.append(auth_method);
        break;
      case HAR_RESPONSE:
        headers_ = "Proxy-Authorization: ";
        headers_.append(response);
        headers_.append("\r\n");
        explicit_bzero(&response[0], response.size());
        // With credentials ready, the rest of the 407 answer and its body are skipped before the
        // request is resent.
        state_ = HP_SKIP_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_CREDENTIALS:
        defer_error_ = kAccessDenied;
        state_ = HP_ERROR_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_ERROR:
        defer_error_ = 0;
        state_ = HP_ERROR_HEADERS;
        unknown_mechanisms_.clear();
        break;
    }
  } else if (strncasecmp(data, "Content-Length:", 15) == 0) {
    // Base 0 also accepts hexadecimal and octal forms, so "0x10" gives 16.
    content_length_ = strtoul(data + 15, nullptr, 0);
  } else if (strncasecmp(data, "Proxy-Connection: Keep-Alive", 28) == 0) {
    // Keep-alive lets the next request go on this connection.
    expect_close_ = false;
  }
}

void AsyncHttpsProxySocket::EndResponse() {
  // On a kept-alive connection the request with credentials goes out at once.
  if (!expect_close_) {
    SendRequest();
    return;
  }
  // The proxy closes after this answer; ProcessInput reconnects once the
  // input is put away.
  state_ = HP_WAIT_CLOSE;
}

void AsyncHttpsProxySocket::Fail(int error) {
  fail_pending_ = true;
  fail_error_ = error;
  // Ends the input loop.
  state_ = HP_CLOSED;
}

}  // namespace talk_base
