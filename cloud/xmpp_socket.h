// The byte stream under one login's XMPP client: the client's AsyncSocket
// over a socket of the login thread's socket server.
//
// Two kinds: the STARTTLS kind is plain TCP until the engine asks for TLS
// (StartTls, for the account's domain); the direct-TLS kind runs TLS from
// the first byte (the fallback on the direct-TLS port), verified for the
// name its owner sets (the account's domain, as STARTTLS is), else for the
// host of the address it connects to. Bytes the socket cannot take at once
// wait in the output buffer for the next write event.
//
// Threads: created, used and deleted on the login thread, whose message
// thread must be current at construction; the underlying socket's events
// come from that thread's socket server. The XMPP client owns the socket
// once it has been handed over.
#ifndef CLOUD_XMPP_SOCKET_H_
#define CLOUD_XMPP_SOCKET_H_

#include <string>

#include "talk/base/byte_buffer.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/async_socket.h"

namespace talk_base {
class AsyncSocket;
class SSLAdapter;
}  // namespace talk_base

class XmppSocket : public buzz::AsyncSocket, public sigslot::has_slots {
 public:
  // The first argument is not used; direct_tls picks the kind.
  XmppSocket(int unused, int direct_tls);
  ~XmppSocket() override;

  // Connected by the session controller; nothing emits it.
  sigslot::signal1<int> SignalStatusUpdate;

  State state() override { return state_; }
  // The socket never reports an error of its own.
  Error error() override { return ERROR_NONE; }
  int GetError() override { return 0; }

  // True when the connect succeeded or is under way; the state stays closed
  // until the connect event.
  bool Connect(const talk_base::SocketAddress& addr) override;
  // One receive: true with *read when at least one byte came.
  bool Read(char* data, size_t len, size_t* read) override;
  // Queues the bytes and sends what the socket takes.
  bool Write(const char* data, size_t len) override;
  // Only while open without TLS started: closes the connection.
  bool Close() override;
  // STARTTLS kind only, once: starts the TLS handshake for domain.
  bool StartTls(const std::string& domain) override;

  bool direct_tls() const { return !starttls_; }
  // The name the direct-TLS kind verifies the server's certificate for;
  // set before Connect.
  void set_tls_host(const std::string& host) { tls_host_ = host; }
  // The local address of the connection (empty before it connected).
  talk_base::SocketAddress GetLocalAddress() const;

 private:
  void OnReadEvent(talk_base::AsyncSocket* socket);
  void OnWriteEvent(talk_base::AsyncSocket* socket);
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int error);
  void OnErrorEvent(talk_base::AsyncSocket* socket, int error);

  talk_base::AsyncSocket* socket_;  // owned
  talk_base::SSLAdapter* tls_;      // socket_ itself, or null without one
  State state_;
  talk_base::ByteBuffer buffer_;
  bool starttls_;
  std::string tls_host_;
};

#endif  // CLOUD_XMPP_SOCKET_H_
