/*
 * Implements XmppSocket on a TLS adapter created over a stream socket of the current thread's
 * socket server. Connect starts TLS at once for the direct-TLS kind, while StartTls starts it
 * later for the STARTTLS kind. Writes go into buffer_ and are drained by OnWriteEvent, which runs
 * both from Write and from the adapter's write events. Read events are only passed on as
 * SignalRead, and Read then does one receive. The adapter's connect event opens state_, or after
 * StartTls makes it TLS-open and drains the buffer; close and error events both emit SignalClosed.
 */
#include "cloud/xmpp_socket.h"

#include <errno.h>
#include <sys/socket.h>

#include "talk/base/async_socket.h"
#include "talk/base/logging.h"
#include "talk/base/socket_server.h"
#include "talk/base/ssl_adapter.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"

// When there is no thread, socket server or socket, socket_ and tls_ stay null: Connect, Read and
// Close then return false, and Write only buffers.
XmppSocket::XmppSocket(int unused, int direct_tls)
    : socket_(nullptr), tls_(nullptr), state_(STATE_CLOSED), starttls_(!direct_tls) {
  talk_base::Thread* thread = talk_base::Thread::Current();
  talk_base::SocketServer* server = thread != nullptr ? thread->socketserver() : nullptr;
  talk_base::AsyncSocket* plain =
      server != nullptr ? server->CreateAsyncSocket(SOCK_STREAM) : nullptr;
  if (plain == nullptr) {
    LOG(LS_ERROR) << "XmppSocket: no socket";
    return;
  }
  // Both kinds wrap the TCP socket in a TLS adapter: the STARTTLS kind
  // passes plain bytes until StartTls, the direct-TLS kind starts TLS with
  // the connection.
  tls_ = talk_base::SSLAdapter::Create(plain);
  socket_ = tls_;
  socket_->SignalReadEvent.connect(this, &XmppSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &XmppSocket::OnWriteEvent);
  socket_->SignalConnectEvent.connect(this, &XmppSocket::OnConnectEvent);
  socket_->SignalCloseEvent.connect(this, &XmppSocket::OnCloseEvent);
  socket_->SignalErrorEvent.connect(this, &XmppSocket::OnErrorEvent);
}

XmppSocket::~XmppSocket() {
  Close();
  delete socket_;
}

bool XmppSocket::Connect(const talk_base::SocketAddress& addr) {
  if (socket_ == nullptr) return false;
  if (!starttls_) {
    // Verified for the name set, else for the name the address was made
    // from (its dotted text when it has none).
    std::string host = !tls_host_.empty()      ? tls_host_
                       : addr.hostname().empty() ? addr.IPAsString()
                                                 : addr.hostname();
    if (tls_->StartSSL(host.c_str(), false) != 0) return false;
  }
  // A nonblocking connect usually fails with a blocking error code; that counts as started, and
  // the state opens only with the later connect event.
  bool started =
      socket_->Connect(addr) == 0 || talk_base::IsBlockingError(socket_->GetError());
  // Stanzas are small and answered: without this every one of them waits
  // for the peer's delayed acknowledgement of the one before.
  if (started && socket_->SetOption(talk_base::Socket::OPT_NODELAY, 1) != 0)
    LOG(LS_WARNING) << "XmppSocket: TCP_NODELAY refused: " << socket_->GetError();
  return started;
}

bool XmppSocket::Read(char* data, size_t len, size_t* read) {
  if (socket_ == nullptr) return false;
  int n = socket_->Recv(data, len);
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return true;
  }
  return false;
}

bool XmppSocket::Write(const char* data, size_t len) {
  buffer_.WriteBytes(data, len);
  // Sends at once what the socket takes and leaves the rest for the next write event, so true
  // means queued, not sent.
  OnWriteEvent(socket_);
  return true;
}

bool XmppSocket::Close() {
  if (state_ != STATE_OPEN || socket_ == nullptr) return false;
  if (socket_->Close() != 0) return false;
  state_ = STATE_CLOSED;
  SignalClosed();
  return true;
}

bool XmppSocket::StartTls(const std::string& domain) {
  if (!starttls_ || tls_ == nullptr) return false;
  // Before the start: a handshake may finish inside it.
  State before = state_;
  state_ = STATE_TLS_CONNECTING;
  if (tls_->StartSSL(domain.c_str(), false) != 0) {
    state_ = before;
    return false;
  }
  return true;
}

talk_base::SocketAddress XmppSocket::GetLocalAddress() const {
  return socket_ != nullptr ? socket_->GetLocalAddress() : talk_base::SocketAddress();
}

void XmppSocket::OnReadEvent(talk_base::AsyncSocket* socket) { SignalRead(); }

// Loops until the buffer is empty or Send takes nothing. After a blocking error the rest just
// stays queued; any other error is logged, and the bytes still stay in the buffer.
void XmppSocket::OnWriteEvent(talk_base::AsyncSocket* socket) {
  if (socket_ == nullptr) return;
  int sent = 0;
  while (buffer_.Length() > 0) {
    sent = socket_->Send(buffer_.Data(), buffer_.Length());
    if (sent <= 0) break;
    buffer_.Shift(static_cast<size_t>(sent));
  }
  if (buffer_.Length() > 0 && sent < 0 &&
      !talk_base::IsBlockingError(socket_->GetError()))
    LOG(LS_ERROR) << "Send error: " << socket_->GetError();
}

void XmppSocket::OnConnectEvent(talk_base::AsyncSocket* socket) {
  // The adapter signals connect both for the TCP connect and at the end of a STARTTLS handshake,
  // and the state StartTls set tells them apart. Bytes queued during the handshake go out right
  // after it.
  if (state_ == STATE_TLS_CONNECTING) {
    state_ = STATE_TLS_OPEN;
    SignalTlsConnected();
    OnWriteEvent(socket_);
  } else {
    state_ = STATE_OPEN;
    SignalConnected();
  }
}

void XmppSocket::OnCloseEvent(talk_base::AsyncSocket* socket, int error) {
  ZLOG(LS_ERROR) << "XMPP Socket Closed Event(err | " << error << ").";
  // state_ is left as it was.
  SignalClosed();
}

void XmppSocket::OnErrorEvent(talk_base::AsyncSocket* socket, int error) {
  ZLOG(LS_ERROR) << "XMPP Socket Error Event(err | " << error << ").";
  SignalClosed();
}
