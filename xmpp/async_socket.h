// The byte stream under an XMPP client, supplied by its owner (the cloud
// module's XMPP socket; test tools have their own). The client owns it once
// connected and deletes it with itself.
//
// The implementation raises its signals on the thread that runs the
// client: SignalConnected when the connection is up, SignalTlsConnected
// when a StartTls handshake has completed, SignalRead when bytes can be
// read, SignalClosed when the connection closed or failed (GetError then
// tells why; 0 for an orderly close).
#ifndef XMPP_ASYNC_SOCKET_H_
#define XMPP_ASYNC_SOCKET_H_

#include <cstddef>
#include <string>

#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace buzz {

class AsyncSocket {
 public:
  enum State {
    STATE_CLOSED = 0,
    STATE_CLOSING = 1,
    STATE_CONNECTING = 2,
    STATE_OPEN = 3,
    STATE_TLS_CONNECTING = 4,
    STATE_TLS_OPEN = 5,
  };

  enum Error {
    ERROR_NONE = 0,
    ERROR_WINSOCK = 1,  // a system error: GetError has its number
    ERROR_DNS = 2,
    ERROR_WRONGSTATE = 3,
    ERROR_SSL = 4,
  };

  virtual ~AsyncSocket() {}

  virtual State state() = 0;
  virtual Error error() = 0;
  virtual int GetError() = 0;

  // True while connecting or connected.
  virtual bool Connect(const talk_base::SocketAddress& addr) = 0;
  // False when nothing could be read.
  virtual bool Read(char* data, size_t len, size_t* len_read) = 0;
  virtual bool Write(const char* data, size_t len) = 0;
  virtual bool Close() = 0;
  // Starts the TLS handshake for domain; data written meanwhile waits for
  // it. False when TLS cannot be started.
  virtual bool StartTls(const std::string& domain) = 0;

  sigslot::signal0<> SignalConnected;
  sigslot::signal0<> SignalTlsConnected;
  sigslot::signal0<> SignalClosed;
  sigslot::signal0<> SignalRead;
  sigslot::signal0<> SignalError;
};

}  // namespace buzz

#endif  // XMPP_ASYNC_SOCKET_H_
