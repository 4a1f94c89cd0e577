/*
 * Serves TCP candidates: TCPPort owns a listening socket, accepts incoming streams and keeps each
 * in incoming_ by remote address until CreateConnection hands it to a TCPConnection, while a
 * connection with no such stream opens its own outgoing one. Packets on a still-pending incoming
 * socket go to the Port's generic read path; once adopted, the socket's packets and closes go to
 * the connection. The constructor binds, PrepareAddress then listens and offers the bound address,
 * and sends pick a connection's socket before a pending incoming one.
 */
#include "p2p/tcp_port.h"

#include <errno.h>
#include <sys/socket.h>

#include "platform/settings.h"
#include "talk/base/async_socket.h"
#include "talk/base/async_tcp_socket.h"
#include "talk/base/check.h"
#include "talk/base/logging.h"
#include "talk/base/message_data.h"
#include "talk/base/socket_factory.h"
#include "talk/base/thread.h"

namespace cricket {

// ---- TCPPort ----------------------------------------------------------------

TCPPort::TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                 talk_base::Network* network,
                 const talk_base::SocketAddress& address)
    : Port(thread, LOCAL_PORT_TYPE, factory, network),
      address_(address),
      incoming_only_(address.port() != 0),
      socket_(socket_factory()->CreateAsyncSocket(SOCK_STREAM)),
      bound_(false),
      error_(0) {
  // Without a socket or a successful bind, bound_ stays false and PrepareAddress offers nothing;
  // incoming_only_ is true whenever a nonzero port was requested.
  if (socket_ == nullptr) {
    LOG(LS_ERROR) << "TCPPort" << ": " << "No listening socket";
    return;
  }
  // Read events on the listening socket signal pending accepts.
  socket_->SignalReadEvent.connect(this, &TCPPort::OnAcceptEvent);
  if (socket_->Bind(address_) < 0) {
    LOG(LS_ERROR) << "TCPPort" << ": " << "Bind error: " << socket_->GetError();
    return;
  }
  bound_ = true;
}

TCPPort::~TCPPort() {
  delete socket_;
  for (Incoming& in : incoming_) delete in.socket;
  incoming_.clear();
}

void TCPPort::PrepareAddress() {
  if (!CheckBound(bound_)) return;
  if (socket_->Listen(static_cast<int>(vexa::settings::tcp_port_backlog())) < 0) {
    LOG(LS_ERROR) << "PrepareAddress" << ": " << "Listen error: "
                  << socket_->GetError();
  }
  // The local address is read after binding, so a requested port 0 is replaced by the port the
  // system assigned.
  AddAddress(socket_->GetLocalAddress(), "tcp", true);
}

Connection* TCPPort::CreateConnection(const Candidate& remote,
                                      CandidateOrigin origin) {
  if (remote.protocol != "tcp" && remote.protocol != "ssltcp") return nullptr;
  // Candidates of origin ORIGIN_OTHER_PORT are refused; a port with a fixed port refuses those of
  // ORIGIN_MESSAGE, ssltcp is refused for ORIGIN_THIS_PORT, and until a candidate has been added
  // no connection is made.
  if (origin == ORIGIN_OTHER_PORT) return nullptr;
  if (incoming_only_ && origin == ORIGIN_MESSAGE) return nullptr;
  if (remote.protocol == "ssltcp" && origin == ORIGIN_THIS_PORT) return nullptr;
  if (candidates().empty()) return nullptr;

  TCPConnection* conn;
  // An accepted stream from exactly that address is adopted and leaves incoming_; the port's slots
  // are cut so its packets and close reach only the new connection, which connects its own.
  if (talk_base::AsyncTCPSocket* socket = GetIncoming(remote.address, true)) {
    socket->SignalReadPacket.disconnect(this);
    socket->SignalClose.disconnect(this);
    conn = new TCPConnection(this, remote, socket);
  } else {
    conn = new TCPConnection(this, remote);
  }
  AddConnection(conn);
  return conn;
}

// Linear search returning the first match; with remove set the entry leaves incoming_ and the
// caller takes ownership of the socket.
talk_base::AsyncTCPSocket* TCPPort::GetIncoming(
    const talk_base::SocketAddress& addr, bool remove) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->addr == addr) {
      talk_base::AsyncTCPSocket* socket = it->socket;
      if (remove) incoming_.erase(it);
      return socket;
    }
  }
  return nullptr;
}

int TCPPort::SendTo(const void* data, size_t size,
                    const talk_base::SocketAddress& addr, bool payload) {
  talk_base::AsyncTCPSocket* socket = nullptr;
  // A connection's socket wins over a pending incoming socket from the same address; the pending
  // one stays in incoming_.
  if (Connection* conn = GetConnection(addr)) {
    socket = static_cast<TCPConnection*>(conn)->socket();
  } else {
    socket = GetIncoming(addr, false);
  }
  if (socket == nullptr) {
    LOG(LS_ERROR) << "SendTo" << ": " << "Unknown destination: "
                  << addr.ToString();
    return -1;
  }
  int sent = socket->Send(data, size);
  if (sent < 0) {
    // error_ keeps the socket's error for the caller; the -1 for an unknown destination leaves
    // error_ as it was.
    error_ = socket->GetError();
    LOG(LS_ERROR) << "SendTo" << ": " << "(" << size << ", " << addr.ToString()
                  << ") Send error: " << error_;
  }
  return sent;
}

// Options apply to the listening socket only; EBADF when the constructor got no socket.
int TCPPort::SetOption(talk_base::Socket::Option opt, int value) {
  if (socket_ == nullptr) {
    error_ = EBADF;
    return -1;
  }
  return socket_->SetOption(opt, value);
}

void TCPPort::OnAcceptEvent(talk_base::AsyncSocket* socket) {
  TB_CHECK(socket == socket_, "TCPPort::OnAcceptEvent");
  talk_base::SocketAddress addr;
  talk_base::Socket* accepted = socket_->Accept(&addr);
  // Accept yields a plain Socket; anything that is not an AsyncSocket, including null, is deleted
  // and the accept is dropped.
  talk_base::AsyncSocket* async = dynamic_cast<talk_base::AsyncSocket*>(accepted);
  if (async == nullptr) {
    delete accepted;
    LOG(LS_ERROR) << "OnAcceptEvent" << ": " << "Accept error: "
                  << socket_->GetError();
    return;
  }
  // Connections that never check would otherwise pile up.
  if (incoming_.size() >=
      static_cast<size_t>(vexa::settings::tcp_port_max_pending())) {
    // The excess stream has already been accepted and is closed at once by deleting it; with a
    // limit of N, the stream arriving while N are pending is the one dropped.
    LOG(LS_WARNING) << "OnAcceptEvent" << ": " << "(" << addr.ToString()
                    << ") closed: too many connections waiting";
    delete async;
    return;
  }
  // Wrapped so its reads arrive as SignalReadPacket; until adoption its packets and close are
  // routed to this port.
  talk_base::AsyncTCPSocket* tcp = new talk_base::AsyncTCPSocket(async);
  tcp->SignalReadPacket.connect(this, &TCPPort::OnReadPacket);
  tcp->SignalClose.connect(this, &TCPPort::OnIncomingClose);
  LOG(LS_VERBOSE) << "OnAcceptEvent" << ": " << "(" << addr.ToString() << ")";
  incoming_.push_back(Incoming{addr, tcp});
  // Data that came with the connection are read at once.
  async->SignalReadEvent(async);
}

void TCPPort::OnReadPacket(const char* data, size_t size,
                           const talk_base::SocketAddress& remote_addr,
                           talk_base::AsyncPacketSocket* socket) {
  // The socket argument is dropped; a pending stream has no connection yet, so the packet is
  // matched by remote address only.
  Port::OnReadPacket(data, size, remote_addr);
}

void TCPPort::OnIncomingClose(talk_base::AsyncTCPSocket* socket, int error) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->socket != socket) continue;
    // Returns right after erase, so the invalidated iterator is never used; a socket not in the
    // list is ignored.
    incoming_.erase(it);
    // Inside its own signal: it goes by a disposal message.
    socket->SignalReadPacket.disconnect(this);
    socket->SignalClose.disconnect(this);
    thread()->Post(nullptr, talk_base::MQID_DISPOSE,
                   new talk_base::DisposeData<talk_base::AsyncTCPSocket>(socket));
    return;
  }
}

// ---- TCPConnection ----------------------------------------------------------

TCPConnection::TCPConnection(TCPPort* port, const Candidate& candidate,
                             talk_base::AsyncTCPSocket* socket)
    : Connection(port, 0, candidate), socket_(socket), error_(0) {
  // A null socket means an outgoing connection, and ssltcp candidates get PROTO_SSLTCP. If no
  // socket can be created the connection stays unconnected with socket_ null, so Send fails.
  const bool outgoing = socket_ == nullptr;
  if (outgoing) {
    socket_ = static_cast<talk_base::AsyncTCPSocket*>(port->CreatePacketSocket(
        candidate.protocol == "ssltcp" ? PROTO_SSLTCP : PROTO_TCP));
    if (socket_ == nullptr) {
      set_connected(false);
      return;
    }
  }
  socket_->SignalReadPacket.connect(this, &TCPConnection::OnReadPacket);
  socket_->SignalClose.connect(this, &TCPConnection::OnClose);
  if (outgoing) {
    // An outgoing connection counts as connected only once OnConnect fires.
    set_connected(false);
    socket_->SignalConnect.connect(this, &TCPConnection::OnConnect);
    // Binding to the port's IP with port 0 makes the stream leave from the address the port
    // listens on, with a system-chosen source port.
    socket_->Bind(talk_base::SocketAddress(port->address().ip(), 0));
    socket_->Connect(candidate.address);
    LOG(LS_VERBOSE) << "TCPConnection" << ": " << "Connecting from "
                    << socket_->GetLocalAddress().ToString() << " to "
                    << candidate.address.ToString();
  }
}

// Owns the socket whether it was adopted or created here.
TCPConnection::~TCPConnection() { delete socket_; }

int TCPConnection::Send(const void* data, size_t size) {
  // Writability is checked before the socket, so an unwritable connection reports EWOULDBLOCK even
  // with no socket; only bytes actually sent are counted.
  if (write_state() != STATE_WRITABLE) {
    error_ = EWOULDBLOCK;
    return -1;
  }
  if (socket_ == nullptr) {
    error_ = ENOTCONN;
    return -1;
  }
  int sent = socket_->Send(data, size);
  if (sent < 0) {
    error_ = socket_->GetError();
  } else {
    sent_total_bytes_ += static_cast<uint32_t>(sent);
  }
  return sent;
}

void TCPConnection::OnConnect(talk_base::AsyncTCPSocket* socket) {
  LOG(LS_VERBOSE) << "OnConnect" << ": " << "("
                  << socket->GetRemoteAddress().ToString() << ")";
  set_connected(true);
}

void TCPConnection::OnClose(talk_base::AsyncTCPSocket* socket, int error) {
  LOG(LS_VERBOSE) << "OnClose" << ": " << "(" << error << ")";
  // A closed stream is not reused: the connection becomes unconnected and its write state timed
  // out.
  set_connected(false);
  set_write_state(STATE_WRITE_TIMEOUT);
}

void TCPConnection::OnReadPacket(const char* data, size_t size,
                                 const talk_base::SocketAddress& remote_addr,
                                 talk_base::AsyncPacketSocket* socket) {
  TB_CHECK(socket == socket_, "TCPConnection::OnReadPacket");
  Connection::OnReadPacket(data, size);
}

}  // namespace cricket
