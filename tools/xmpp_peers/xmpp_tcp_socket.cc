/*
 * Adapts a socket server's asynchronous TCP socket, wrapped in an SSL adapter, to the client's
 * AsyncSocket interface. Connect starts a non-blocking connect, and the adapter's connect, read,
 * write, close and error events move state_ and are passed on as SignalConnected,
 * SignalTlsConnected, SignalRead and SignalClosed. Write only queues bytes in output_. Flush sends
 * what the adapter takes, and runs again on each write and connect event. StartTls moves to
 * STATE_TLS_CONNECTING, and a start that fails at once comes back through OnMessage as a close.
 */
#include "tools/xmpp_peers/xmpp_tcp_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "talk/base/logging.h"
#include "talk/base/thread.h"

namespace xmpp_peers {

XmppTcpSocket::XmppTcpSocket(talk_base::SocketServer* ss,
                             const std::string& direct_tls_host)
    : socket_(
          talk_base::SSLAdapter::Create(ss->CreateAsyncSocket(SOCK_STREAM))),
      direct_tls_host_(direct_tls_host),
      state_(STATE_CLOSED),
      error_(0) {
  socket_->SignalConnectEvent.connect(this, &XmppTcpSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &XmppTcpSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &XmppTcpSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &XmppTcpSocket::OnCloseEvent);
  // An error event ends the connection through the same path as a close.
  socket_->SignalErrorEvent.connect(this, &XmppTcpSocket::OnCloseEvent);
}

XmppTcpSocket::~XmppTcpSocket() { socket_->Close(); }

bool XmppTcpSocket::Connect(const talk_base::SocketAddress& addr) {
  // Only a closed socket can connect.
  if (state_ != STATE_CLOSED) return false;
  talk_base::InitializeSSL();
  // The direct kind starts TLS before connecting, so the handshake runs as soon as TCP is up.
  if (!direct_tls_host_.empty() &&
      socket_->StartSSL(direct_tls_host_.c_str(), false) != 0)
    return false;
  // A non-blocking connect normally returns EINPROGRESS or EWOULDBLOCK. Only other errors fail
  // here, and they are kept in error_. Success arrives later in OnConnectEvent.
  if (socket_->Connect(addr) != 0 && socket_->GetError() != EINPROGRESS &&
      socket_->GetError() != EWOULDBLOCK) {
    error_ = socket_->GetError();
    return false;
  }
  state_ = STATE_CONNECTING;
  return true;
}

bool XmppTcpSocket::Read(char* data, size_t len, size_t* len_read) {
  int n = socket_->Recv(data, len);
  // Both 0 and a negative count give false. *len_read is set only on success.
  if (n <= 0) return false;
  *len_read = static_cast<size_t>(n);
  return true;
}

bool XmppTcpSocket::Write(const char* data, size_t len) {
  output_.append(data, len);
  Flush();
  // Always true: a send failure shows up later as a close.
  return true;
}

bool XmppTcpSocket::Close() {
  if (state_ == STATE_CLOSED) return false;
  socket_->Close();
  state_ = STATE_CLOSED;
  // Raised directly. error_ keeps whatever an earlier close left in it.
  SignalClosed();
  return true;
}

bool XmppTcpSocket::StartTls(const std::string& domain) {
  // The direct kind already runs TLS.
  if (state_ != STATE_OPEN || !direct_tls_host_.empty()) return false;
  state_ = STATE_TLS_CONNECTING;
  if (socket_->StartSSL(domain.c_str(), false) != 0) {
    talk_base::Thread* thread = talk_base::Thread::Current();
    if (thread)
      thread->Post(this);
    else
      OnMessage(nullptr);
  }
  return true;
}

void XmppTcpSocket::OnMessage(talk_base::Message* msg) {
  // If the handshake finished or the connection closed before this message ran, there is nothing
  // to report.
  if (state_ != STATE_TLS_CONNECTING) return;
  int err = socket_->GetError();
  socket_->Close();
  // -1 stands in for a missing code, so error_ is non-zero and error() gives ERROR_WINSOCK.
  OnCloseEvent(socket_.get(), err != 0 ? err : -1);
}

void XmppTcpSocket::Flush() {
  while (!output_.empty()) {
    int n = socket_->Send(output_.data(), output_.size());
    if (n > 0) {
      output_.erase(0, static_cast<size_t>(n));
      continue;
    }
    int err = socket_->GetError();
    // Would-block leaves the bytes for the next write event, and so does a zero send with no
    // error. Any other error drops them.
    if (err != EWOULDBLOCK && err != EINPROGRESS && err != 0) {
      // The close event that follows tells the client.
      LOG(LS_WARNING) << "XMPP socket send failed: " << err;
      output_.clear();
    }
    return;
  }
}

void XmppTcpSocket::OnConnectEvent(talk_base::AsyncSocket* socket) {
  // After StartTls the adapter's connect event means the handshake is done, not the TCP connect.
  if (state_ == STATE_TLS_CONNECTING) {
    state_ = STATE_TLS_OPEN;
    SignalTlsConnected();
  } else {
    state_ = STATE_OPEN;
    SignalConnected();
  }
  // Sends the bytes queued while connecting or during the handshake.
  Flush();
}

void XmppTcpSocket::OnReadEvent(talk_base::AsyncSocket* socket) {
  SignalRead();
}

void XmppTcpSocket::OnWriteEvent(talk_base::AsyncSocket* socket) { Flush(); }

void XmppTcpSocket::OnCloseEvent(talk_base::AsyncSocket* socket, int err) {
  // A close that follows one with an error is ignored, so the first error stays. After a plain
  // Close(), error_ is 0 and a later event still signals.
  if (state_ == STATE_CLOSED && error_ != 0) return;
  error_ = err;
  state_ = STATE_CLOSED;
  output_.clear();
  SignalClosed();
}

}  // namespace xmpp_peers
