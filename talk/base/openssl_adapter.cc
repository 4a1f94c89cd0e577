/*
 * Adds a TLS client layer to an AsyncSocketAdapter: a custom BIO routes OpenSSL's reads and writes
 * to the wrapped socket, and socket events drive the handshake and then the data flow. The state
 * moves from TLS_NONE through TLS_WAIT (socket not yet connected) and TLS_CONNECTING to
 * TLS_CONNECTED, or to TLS_ERROR. Until TLS is up, connect events and the reported state are held
 * back. Certificates are checked in the chain verification and again after the handshake, and an
 * adapter flag or a process setting lets bad certificates through with a log entry.
 */
#include "talk/base/openssl_adapter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>

#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/settings.h"
#include "talk/base/logging.h"

namespace talk_base {

namespace {

// What the BIO keeps: the socket beneath the adapter and the end-of-file
// mark of its last read.
struct SocketBio {
  // Not owned: socket_free deletes only this struct, never the socket.
  Socket* socket;
  // Set when Recv returns 0, and reported to OpenSSL through BIO_CTRL_EOF.
  bool eof;
};

// The retry flag is set only on a blocking error, so SSL_get_error reports SSL_ERROR_WANT_WRITE
// for it and treats any other failure as fatal.
int socket_write(BIO* b, const char* in, int inl) {
  if (!in)
    return -1;
  SocketBio* state = static_cast<SocketBio*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  int result = state->socket->Send(in, inl);
  if (result > 0)
    return result;
  if (IsBlockingError(state->socket->GetError()))
    BIO_set_retry_write(b);
  return -1;
}

// A Recv of 0 marks end of file and returns -1 without a retry flag, so OpenSSL does not wait for
// more data.
int socket_read(BIO* b, char* out, int outl) {
  if (!out)
    return -1;
  SocketBio* state = static_cast<SocketBio*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  int result = state->socket->Recv(out, outl);
  if (result > 0)
    return result;
  if (result == 0)
    state->eof = true;
  else if (IsBlockingError(state->socket->GetError()))
    BIO_set_retry_read(b);
  return -1;
}

int socket_puts(BIO* b, const char* str) {
  return socket_write(b, str, static_cast<int>(strlen(str)));
}

// Only EOF and FLUSH are answered; flush has nothing to do because Send writes straight to the
// socket, and every other command returns 0.
long socket_ctrl(BIO* b, int cmd, long num, void* ptr) {
  SocketBio* state = static_cast<SocketBio*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_EOF:
      return (state && state->eof) ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// The state is attached afterwards by BIO_new_socket; shutdown 0 keeps the BIO from acting on the
// socket when it is freed.
int socket_new(BIO* b) {
  BIO_set_data(b, nullptr);
  BIO_set_shutdown(b, 0);
  BIO_set_init(b, 1);
  return 1;
}

int socket_free(BIO* b) {
  if (!b)
    return 0;
  delete static_cast<SocketBio*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

// call_once builds the method table a single time even if threads race; it is kept for the life of
// the process.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_TYPE_BIO, "socket");
    BIO_meth_set_write(method, socket_write);
    BIO_meth_set_read(method, socket_read);
    BIO_meth_set_puts(method, socket_puts);
    BIO_meth_set_ctrl(method, socket_ctrl);
    BIO_meth_set_create(method, socket_new);
    BIO_meth_set_destroy(method, socket_free);
  });
  return method;
}

// Once SSL_set_bio hands this BIO to an SSL object, SSL_free frees it, and socket_free then
// deletes the SocketBio.
BIO* BIO_new_socket(Socket* socket) {
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio)
    return nullptr;
  BIO_set_data(bio, new SocketBio{socket, false});
  return bio;
}

// Read only by CleanupSSL.
bool g_ssl_initialized = false;

}  // namespace

// OpenSSL 3 locks for itself; what is left is loading the library once.
bool InitializeSSL() {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS |
                           OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                       nullptr) != 1)
    return false;
  g_ssl_initialized = true;
  return true;
}

// Only clears the flag; returns false when InitializeSSL had not succeeded.
bool CleanupSSL() {
  if (!g_ssl_initialized)
    return false;
  g_ssl_initialized = false;
  return true;
}

SSLAdapter* SSLAdapter::Create(AsyncSocket* socket) {
  return new OpenSSLAdapter(socket);
}

OpenSSLAdapter::OpenSSLAdapter(AsyncSocket* socket)
    : SSLAdapter(socket),
      state_(TLS_NONE),
      ssl_read_needs_write_(false),
      ssl_write_needs_read_(false),
      restartable_(false),
      ssl_(nullptr),
      ssl_ctx_(nullptr),
      peer_closed_(false),
      peer_close_raised_(false),
      destroyed_(nullptr) {}

OpenSSLAdapter::~OpenSSLAdapter() {
  if (destroyed_)
    *destroyed_ = true;
  Cleanup();
}

// Accepted only in TLS_NONE. On a socket that is not yet connected it just records the request,
// and OnConnectEvent later starts the handshake. A null hostname becomes empty, which skips the
// in-handshake name check, but the post-connection check then rejects the peer.
int OpenSSLAdapter::StartSSL(const char* hostname, bool restartable) {
  if (state_ != TLS_NONE)
    return -1;

  ssl_host_name_ = hostname ? hostname : "";
  restartable_ = restartable;

  if (socket_->GetState() != Socket::CS_CONNECTED) {
    state_ = TLS_WAIT;
    return 0;
  }

  state_ = TLS_CONNECTING;
  if (int err = BeginSSL()) {
    Error("BeginSSL", err, false);
    return err;
  }
  return 0;
}

// Any failure ends in Cleanup, which frees whatever was made and sets TLS_NONE; the callers then
// call Error, which leaves TLS_ERROR.
int OpenSSLAdapter::BeginSSL() {
  LOG(LS_INFO) << "BeginSSL: " << ssl_host_name_;

  int err = 0;
  BIO* bio = nullptr;

  if (!ssl_ctx_)
    ssl_ctx_ = SetupSSLContext();
  if (!ssl_ctx_) {
    err = -1;
    goto ssl_error;
  }

  bio = BIO_new_socket(socket_);
  if (!bio) {
    err = -1;
    goto ssl_error;
  }

  ssl_ = SSL_new(ssl_ctx_);
  if (!ssl_) {
    // The SSL object does not own the BIO yet, so it must be freed here.
    BIO_free(bio);
    err = -1;
    goto ssl_error;
  }

  SSL_set_app_data(ssl_, this);
  // From here on ssl_ owns the BIO for both directions, and the Cleanup on the error path frees
  // it.
  SSL_set_bio(ssl_, bio, bio);
  // With partial writes, SSL_write may accept fewer than cb bytes; the moving buffer mode lets a
  // retry pass the same data from a different address.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE |
                         SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Servers that host several names need the one we want.
  if (!ssl_host_name_.empty())
    SSL_set_tlsext_host_name(ssl_, ssl_host_name_.c_str());
  if (!SetExpectedPeerName()) {
    err = -1;
    goto ssl_error;
  }

  // ContinueSSL returns 0 both on success and while the handshake is waiting for I/O; later socket
  // events call it again.
  err = ContinueSSL();
  if (err != 0)
    goto ssl_error;
  return 0;

ssl_error:
  Cleanup();
  return err;
}

// The name is checked by the chain verification, inside the handshake: a
// certificate for another name then ends the handshake with an alert before
// our Finished, and nothing is sent over a connection to the wrong peer.
// With bad certificates allowed the name is left to the check after the
// handshake, which logs the mismatch and lets the connection through. Names
// compare as in that check (an address against the certificate's
// addresses).
bool OpenSSLAdapter::SetExpectedPeerName() {
  // With no host name there is nothing to pin; with bad certificates allowed, the name is left to
  // SSLPostConnectionCheck.
  if (ssl_host_name_.empty() || IgnoreBadCert())
    return true;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  const char* host = ssl_host_name_.c_str();
  struct in_addr numeric;
  int ok = (inet_pton(AF_INET, host, &numeric) == 1)
               ? X509_VERIFY_PARAM_set1_ip_asc(param, host)
               : X509_VERIFY_PARAM_set1_host(param, host, 0);
  if (ok != 1) {
    LOG(LS_ERROR) << "BeginSSL: cannot set the expected peer name";
    return false;
  }
  return true;
}

int OpenSSLAdapter::ContinueSSL() {
  LOG(LS_INFO) << "ContinueSSL";

  // Returns 0 on success or while waiting. Other errors return the SSL_connect result, with 0
  // mapped to -1 so the caller always sees a failure.
  int code = SSL_connect(ssl_);
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      LOG(LS_INFO) << " -- success";
      // On a failed check, Cleanup resets to TLS_NONE and frees ssl_; the caller's Error then sets
      // TLS_ERROR.
      if (!SSLPostConnectionCheck(ssl_, ssl_host_name_.c_str())) {
        LOG(LS_ERROR) << "TLS post connection check failed";
        Cleanup();
        return -1;
      }
      state_ = TLS_CONNECTED;
      // Listeners hear of the connection only now, after TLS is up.
      AsyncSocketAdapter::OnConnectEvent(this);
      break;

    case SSL_ERROR_WANT_READ:
      LOG(LS_INFO) << " -- error want read";
      break;

    case SSL_ERROR_WANT_WRITE:
      LOG(LS_INFO) << " -- error want write";
      break;

    default:
      LOG(LS_INFO) << " -- error " << code;
      return (code != 0) ? code : -1;
  }
  return 0;
}

// With signal false the socket stays open, and the caller must report the failure itself.
void OpenSSLAdapter::Error(const char* context, int err, bool signal) {
  LOG(LS_WARNING) << "SChannelAdapter::Error(" << context << ", " << err
                  << ")";
  state_ = TLS_ERROR;
  SetError(err);
  if (signal) {
    // A connection whose TLS failed carries nothing more, plain or not.
    socket_->Close();
    AsyncSocketAdapter::OnCloseEvent(this, err);
  }
}

// Returning to TLS_NONE lets a later StartSSL begin again; freeing ssl_ also frees the BIO and its
// SocketBio, and the context is made anew by the next BeginSSL.
void OpenSSLAdapter::Cleanup() {
  LOG(LS_INFO) << "Cleanup";

  state_ = TLS_NONE;
  ssl_read_needs_write_ = false;
  ssl_write_needs_read_ = false;
  peer_closed_ = false;
  peer_close_raised_ = false;

  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
}

// While waiting or handshaking, EWOULDBLOCK tells the caller to retry later. In TLS_ERROR, false
// is returned without touching the error that Error stored.
bool OpenSSLAdapter::ReadyForData() {
  switch (state_) {
    case TLS_CONNECTED:
      return true;
    case TLS_WAIT:
    case TLS_CONNECTING:
      SetError(EWOULDBLOCK);
      return false;
    default:
      return false;
  }
}

// In TLS_NONE data passes through in the clear.
int OpenSSLAdapter::Send(const void* pv, size_t cb) {
  if (state_ == TLS_NONE)
    return AsyncSocketAdapter::Send(pv, cb);
  if (!ReadyForData())
    return -1;

  if (cb == 0)
    return 0;

  ssl_write_needs_read_ = false;
  int code = SSL_write(ssl_, pv, static_cast<int>(cb));
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      return code;
    case SSL_ERROR_WANT_READ:
      // The next readable event then also raises a write event, so the writer retries once OpenSSL
      // has read what it needed.
      ssl_write_needs_read_ = true;
      SetError(EWOULDBLOCK);
      break;
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_ZERO_RETURN:
      SetError(EWOULDBLOCK);
      break;
    default:
      Error("SSL_write", (code ? code : -1), false);
      break;
  }
  return -1;
}

int OpenSSLAdapter::Recv(void* pv, size_t cb) {
  if (state_ == TLS_NONE)
    return AsyncSocketAdapter::Recv(pv, cb);
  if (!ReadyForData())
    return -1;

  if (cb == 0)
    return 0;
  // Once close_notify has been seen, every Recv returns 0.
  if (peer_closed_)
    return 0;

  ssl_read_needs_write_ = false;
  int code = SSL_read(ssl_, pv, static_cast<int>(cb));
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      return code;
    case SSL_ERROR_WANT_READ:
      SetError(EWOULDBLOCK);
      break;
    case SSL_ERROR_WANT_WRITE:
      // The next writable event then also raises a read event, so the reader retries.
      ssl_read_needs_write_ = true;
      SetError(EWOULDBLOCK);
      break;
    case SSL_ERROR_ZERO_RETURN:
      // The peer ended TLS (close_notify): the end of the stream, followed
      // by a close event once the reader's handler has returned.
      peer_closed_ = true;
      return 0;
    default:
      Error("SSL_read", (code ? code : -1), false);
      break;
  }
  return -1;
}

// A restartable adapter goes back to TLS_WAIT, so the next connect event starts a new handshake
// with the same host name.
int OpenSSLAdapter::Close() {
  Cleanup();
  state_ = restartable_ ? TLS_WAIT : TLS_NONE;
  return AsyncSocketAdapter::Close();
}

// Reports connecting until the handshake has finished, even though the TCP socket is already
// connected.
Socket::ConnState OpenSSLAdapter::GetState() const {
  ConnState state = socket_->GetState();
  if (state == CS_CONNECTED &&
      (state_ == TLS_WAIT || state_ == TLS_CONNECTING))
    state = CS_CONNECTING;
  return state;
}

// The connect event is forwarded only from ContinueSSL, once TLS is up; a failure here closes the
// socket and raises the close event.
void OpenSSLAdapter::OnConnectEvent(AsyncSocket* socket) {
  LOG(LS_INFO) << "OpenSSLAdapter::OnConnectEvent";
  if (state_ != TLS_WAIT) {
    AsyncSocketAdapter::OnConnectEvent(socket);
    return;
  }

  state_ = TLS_CONNECTING;
  if (int err = BeginSSL())
    Error("BeginSSL", err, true);
}

// Fires at most once per TLS session; Cleanup resets peer_close_raised_.
void OpenSSLAdapter::RaisePeerClose() {
  if (peer_closed_ && !peer_close_raised_ && state_ == TLS_CONNECTED) {
    peer_close_raised_ = true;
    AsyncSocketAdapter::OnCloseEvent(this, 0);
  }
}

void OpenSSLAdapter::OnReadEvent(AsyncSocket* socket) { OnIoEvent(socket, true); }

void OpenSSLAdapter::OnWriteEvent(AsyncSocket* socket) { OnIoEvent(socket, false); }

// Before the handshake an event drives it. Once connected, an event may also
// unblock the other direction: OpenSSL can need a read to finish a write and
// a write to finish a read.
void OpenSSLAdapter::OnIoEvent(AsyncSocket* socket, bool readable) {
  auto pass_read = [&] { AsyncSocketAdapter::OnReadEvent(socket); };
  auto pass_write = [&] { AsyncSocketAdapter::OnWriteEvent(socket); };

  if (state_ == TLS_NONE) {
    readable ? pass_read() : pass_write();
    return;
  }

  if (state_ == TLS_CONNECTING) {
    if (int err = ContinueSSL())
      Error("ContinueSSL", err);
    return;
  }

  if (state_ != TLS_CONNECTED)
    return;

  // A handler may delete this adapter; the destructor sets this local through destroyed_, so
  // nothing is touched after that.
  bool destroyed = false;
  destroyed_ = &destroyed;
  // Example: a readable event while a write waits for a read first raises a write event, then the
  // read event itself.
  if (readable ? ssl_write_needs_read_ : ssl_read_needs_write_)
    readable ? pass_write() : pass_read();
  if (!destroyed)
    readable ? pass_read() : pass_write();
  // The object is gone, so destroyed_ must not be written.
  if (destroyed)
    return;
  destroyed_ = nullptr;
  // The handlers have read the remaining data, so an end of stream seen by Recv is now reported as
  // a close with error 0.
  RaisePeerClose();
}

void OpenSSLAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  LOG(LS_INFO) << "OpenSSLAdapter::OnCloseEvent(" << err << ")";
  // A close_notify already reported stands for this close.
  if (peer_close_raised_)
    return;
  AsyncSocketAdapter::OnCloseEvent(socket, err);
}

// Bad certificates are allowed if either the adapter's own flag or the process-wide setting asks
// for it.
bool OpenSSLAdapter::IgnoreBadCert() const {
  return ignore_bad_cert() || vexa::settings::tls_ignore_bad_cert();
}

bool OpenSSLAdapter::SSLPostConnectionCheck(SSL* ssl, const char* host) {
  if (!host || !*host)
    return false;

  // The get1 call takes a reference, so X509_free is needed on this path.
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (!certificate)
    return false;

  // Subject alternative names first, the common name only when there are
  // none; names compare without regard to case. An address is matched
  // against the certificate's addresses.
  struct in_addr numeric;
  int match = (inet_pton(AF_INET, host, &numeric) == 1)
                  ? X509_check_ip_asc(certificate, host, 0)
                  : X509_check_host(certificate, host, strlen(host), 0,
                                    nullptr);
  X509_free(certificate);

  bool ok = (match == 1);
  // Example: with bad certificates allowed, a wrong name and a failed chain verification still
  // return true, with a warning and an info log.
  if (!ok) {
    if (!IgnoreBadCert())
      return false;
    LOG(LS_WARNING) << "TLS certificate check FAILED.  "
                    << "Allowing connection anyway.";
    ok = true;
  }

  if (SSL_get_verify_result(ssl) != X509_V_OK) {
    if (IgnoreBadCert()) {
      LOG(LS_INFO) << "Other TLS post connection checks failed.";
    } else {
      ok = false;
    }
  }
  return ok;
}

// OpenSSL calls this for each certificate in the chain. Returning 1 overrides a failure; the
// adapter is found through the app data that BeginSSL sets before the handshake.
int OpenSSLAdapter::SSLVerifyCallback(int ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  OpenSSLAdapter* adapter =
      static_cast<OpenSSLAdapter*>(SSL_get_app_data(ssl));
  if (!ok && adapter && adapter->IgnoreBadCert()) {
    LOG(LS_WARNING) << "Ignoring cert error while verifying cert chain";
    ok = 1;
  }
  return ok;
}

SSL_CTX* OpenSSLAdapter::SetupSSLContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx)
    return nullptr;
  // Servers that offer only older protocol versions fail the handshake.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);

  // Trust anchors: the platform's store, plus the file the setting names.
  SSL_CTX_set_default_verify_paths(ctx);
  std::string ca_file = vexa::settings::tls_ca_file();
  // A named CA file that cannot be loaded makes the whole context fail, so BeginSSL returns -1 and
  // no connection is attempted.
  if (!ca_file.empty() &&
      SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    LOG(LS_ERROR) << "SetupSSLContext: cannot load trust anchors from "
                  << ca_file;
    SSL_CTX_free(ctx);
    return nullptr;
  }

  // SSL_VERIFY_PEER makes a failed verification end the handshake unless SSLVerifyCallback
  // overrides it.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, SSLVerifyCallback);
  SSL_CTX_set_verify_depth(ctx, 4);
  SSL_CTX_set_cipher_list(ctx, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
  return ctx;
}

}  // namespace talk_base
