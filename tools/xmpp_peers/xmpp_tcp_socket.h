// The byte stream under an XMPP client for the tools and tests: a TCP
// socket of a socket server, wrapped in the TLS adapter. The STARTTLS kind
// passes plain bytes until the engine asks for TLS; the direct kind runs
// TLS from the connection on (for the host name given).
//
// Threads: created, used and deleted on the thread whose socket server
// made it; its signals are raised there. Bytes written while TLS is being
// started (or while the connection is busy) wait in an output buffer and
// leave once it can send. A failed TLS start closes the connection: nothing
// goes out in clear after it.
#ifndef TOOLS_XMPP_PEERS_XMPP_TCP_SOCKET_H_
#define TOOLS_XMPP_PEERS_XMPP_TCP_SOCKET_H_

#include <string>

#include "talk/base/async_socket.h"
#include "talk/base/message_handler.h"
#include "talk/base/scoped_ptr.h"
#include "talk/base/socket_server.h"
#include "talk/base/ssl_adapter.h"
#include "xmpp/async_socket.h"

namespace xmpp_peers {

class XmppTcpSocket : public buzz::AsyncSocket,
                      public sigslot::has_slots,
                      public talk_base::MessageHandler {
 public:
  // direct_tls_host empty: the STARTTLS kind.
  XmppTcpSocket(talk_base::SocketServer* ss,
                const std::string& direct_tls_host = "");
  ~XmppTcpSocket() override;

  State state() override { return state_; }
  Error error() override { return error_ ? ERROR_WINSOCK : ERROR_NONE; }
  int GetError() override { return error_; }
  bool Connect(const talk_base::SocketAddress& addr) override;
  bool Read(char* data, size_t len, size_t* len_read) override;
  bool Write(const char* data, size_t len) override;
  bool Close() override;
  // A handshake that fails at once (the server can answer within the
  // start) is reported like one that fails later: as the connection
  // closing with the TLS error, from the message loop.
  bool StartTls(const std::string& domain) override;

  void OnMessage(talk_base::Message* msg) override;

 private:
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnReadEvent(talk_base::AsyncSocket* socket);
  void OnWriteEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int err);
  void Flush();

  talk_base::scoped_ptr<talk_base::SSLAdapter> socket_;
  std::string direct_tls_host_;
  State state_;
  int error_;
  std::string output_;
};

}  // namespace xmpp_peers

#endif  // TOOLS_XMPP_PEERS_XMPP_TCP_SOCKET_H_
