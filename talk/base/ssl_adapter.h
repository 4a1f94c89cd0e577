// A socket adapter that passes plain data until StartSSL, then runs a TLS
// client over the socket it wraps. Its SignalConnectEvent after StartSSL is
// the TLS-open event.
#ifndef TALK_BASE_SSL_ADAPTER_H_
#define TALK_BASE_SSL_ADAPTER_H_

#include <string>

#include "talk/base/async_socket_adapter.h"

namespace talk_base {

class SSLAdapter : public AsyncSocketAdapter {
 public:
  explicit SSLAdapter(AsyncSocket* socket)
      : AsyncSocketAdapter(socket), ignore_bad_cert_(false) {}

  // Certificate failures are logged and accepted while this is set. Nothing
  // in the program sets it; the TLS_IGNORE_BAD_CERT setting also turns it
  // on, for test peers with home-made keys.
  bool ignore_bad_cert() const { return ignore_bad_cert_; }
  void set_ignore_bad_cert(bool ignore) { ignore_bad_cert_ = ignore; }

  // Starts the client handshake for hostname now, or once the socket has
  // connected; 0 when started. With restartable, a Close leaves the adapter
  // waiting to start TLS again on the next connection.
  virtual int StartSSL(const char* hostname, bool restartable) = 0;

  // A new TLS adapter owning socket.
  static SSLAdapter* Create(AsyncSocket* socket);

 private:
  bool ignore_bad_cert_;
};

// Sets up the TLS library; safe to call before every connection.
bool InitializeSSL();
bool CleanupSSL();

}  // namespace talk_base

#endif  // TALK_BASE_SSL_ADAPTER_H_
