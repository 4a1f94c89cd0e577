// The TLS adapter over OpenSSL. OpenSSL reads and writes the wrapped socket
// through a custom BIO; its want-read and want-write conditions become the
// socket interface's would-block results and events.
//
// Verification: the peer's chain must lead to the system store or to the
// TLS_CA_FILE setting's anchors, and its certificate must carry the host
// name (subject alternative names, else the common name; case-insensitive).
// The name is part of the chain verification, so a certificate for another
// name fails the handshake itself (the server gets an alert, never our
// Finished); it is checked again once the handshake is done, which is where
// the ignore-bad-certificate setting lets a mismatch through with a log
// line. SNI is sent. A failed start closes the connection; nothing ever falls back
// to plain text. The peer's close_notify is reported as a close.
#ifndef TALK_BASE_OPENSSL_ADAPTER_H_
#define TALK_BASE_OPENSSL_ADAPTER_H_

#include <string>

#include "talk/base/ssl_adapter.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace talk_base {

class OpenSSLAdapter : public SSLAdapter {
 public:
  explicit OpenSSLAdapter(AsyncSocket* socket);
  ~OpenSSLAdapter() override;

  int StartSSL(const char* hostname, bool restartable) override;
  int Send(const void* pv, size_t cb) override;
  int Recv(void* pv, size_t cb) override;
  int Close() override;
  ConnState GetState() const override;

  enum SSLState {
    TLS_NONE,
    TLS_WAIT,
    TLS_CONNECTING,
    TLS_CONNECTED,
    TLS_ERROR
  };
  SSLState ssl_state() const { return state_; }

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnReadEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;

 private:
  int BeginSSL();
  int ContinueSSL();
  // Gives the verification the name the certificate must carry, unless bad
  // certificates are allowed; false when OpenSSL refuses it.
  bool SetExpectedPeerName();
  void Error(const char* context, int err, bool signal = true);
  void Cleanup();
  // Whether data may pass now; false with EWOULDBLOCK set while the
  // handshake is still to come or under way.
  bool ReadyForData();
  bool IgnoreBadCert() const;
  bool SSLPostConnectionCheck(SSL* ssl, const char* host);
  // Raises the close for a close_notify seen by Recv, once the user's read
  // handler has returned (and unless it deleted this adapter).
  void RaisePeerClose();
  void OnIoEvent(AsyncSocket* socket, bool readable);

  static SSL_CTX* SetupSSLContext();
  static int SSLVerifyCallback(int ok, X509_STORE_CTX* store);

  SSLState state_;
  bool ssl_read_needs_write_;
  bool ssl_write_needs_read_;
  bool restartable_;
  SSL* ssl_;
  SSL_CTX* ssl_ctx_;
  std::string ssl_host_name_;
  bool peer_closed_;
  bool peer_close_raised_;
  bool* destroyed_;
};

}  // namespace talk_base

#endif  // TALK_BASE_OPENSSL_ADAPTER_H_
