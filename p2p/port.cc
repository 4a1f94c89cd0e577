/*
 * Implements the shared core of every port: credentials, candidates, the connection table, STUN
 * sorting of incoming packets and the port's self-destruction. Each port draws a random user-name
 * fragment and password, copies them into each candidate AddAddress records, and later checks the
 * fragment to decide whether a STUN packet is meant for it. Connections sit in a map keyed by
 * remote address. Lifetime runs Start, then a posted MSG_CHECK_TIMEOUT marking the port expired,
 * then Destroy once the map is empty, either at that moment or when OnConnectionDestroyed removes
 * the last entry.
 */
#include "p2p/port.h"

#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "p2p/connection.h"
#include "p2p/stun.h"
#include "platform/settings.h"
#include "talk/base/async_https_proxy_socket.h"
#include "talk/base/async_socks_proxy_socket.h"
#include "talk/base/async_ssl_socket.h"
#include "talk/base/async_tcp_socket.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/byte_buffer.h"
#include "talk/base/check.h"
#include "talk/base/helpers.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"

namespace cricket {

const std::string LOCAL_PORT_TYPE = "local";
const std::string STUN_PORT_TYPE = "stun";
const std::string RELAY_PORT_TYPE = "relay";

namespace {

// Indexed by ProtocolType value, so the order must follow the enum: PROTO_UDP 0, PROTO_TCP 1,
// PROTO_SSLTCP 2.
const char* const kProtoNames[] = {"udp", "tcp", "ssltcp"};

// User-name fragments and passwords: 16 characters each.
const int kCredentialLength = 16;

// Allocated once and never deleted, so no destructor runs at exit and the object stays readable
// during static destruction; ProxyStorage below works the same way.
std::string& AgentStorage() {
  static std::string* agent = new std::string();
  return *agent;
}

talk_base::ProxyInfo& ProxyStorage() {
  static talk_base::ProxyInfo* proxy = new talk_base::ProxyInfo();
  return *proxy;
}

}  // namespace

const char* ProtoToString(ProtocolType proto) {
  // The range check guards the table index: a value of 3 cast to ProtocolType yields null instead
  // of reading past the three names.
  if (proto < PROTO_UDP || proto > PROTO_SSLTCP) return nullptr;
  return kProtoNames[proto];
}

bool StringToProto(const char* value, ProtocolType* proto) {
  for (int i = PROTO_UDP; i <= PROTO_SSLTCP; ++i) {
    if (strcmp(kProtoNames[i], value) == 0) {
      *proto = static_cast<ProtocolType>(i);
      return true;
    }
  }
  return false;
}

Port::Port(talk_base::Thread* thread, const std::string& type,
           talk_base::SocketFactory* factory, talk_base::Network* network)
    : thread_(thread),
      factory_(factory),
      type_(type),
      network_(network),
      generation_(0),
      preference_(-1.0f),
      lifetime_(LIFETIME_NOT_STARTED) {
  // factory_ comes from the thread's socket server when none is given, since CreatePacketSocket
  // relies on it.
  if (factory_ == nullptr) factory_ = thread_->socketserver();
  // The STUN checks below split USERNAME by username_frag_.size(), so a fragment later replaced
  // with another length still splits correctly.
  username_frag_ = CreateRandomString(kCredentialLength);
  password_ = CreateRandomString(kCredentialLength);
}

Port::~Port() {
  // Connections go without their SignalDestroyed: nobody may be told about
  // a port's connections once the port is going.
  std::vector<Connection*> list;
  // Connections are copied out and the map cleared before any is deleted, so whatever a Connection
  // destructor does to connections_ cannot invalidate the loop.
  for (const auto& entry : connections_) list.push_back(entry.second);
  connections_.clear();
  for (Connection* conn : list) delete conn;
}

const std::string& Port::agent() { return AgentStorage(); }
void Port::set_agent(const std::string& agent) { AgentStorage() = agent; }
const talk_base::ProxyInfo& Port::proxy() { return ProxyStorage(); }
void Port::set_proxy(const talk_base::ProxyInfo& proxy) {
  ProxyStorage() = proxy;
}

void Port::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_CHECK_TIMEOUT) {
    // Marking the port expired before CheckTimeout means that, if connections remain now, removing
    // the last one later destroys the port through OnConnectionDestroyed.
    lifetime_ = LIFETIME_EXPIRED;
    CheckTimeout();
  } else if (msg->message_id == MSG_SCHEDULED_CHECK) {
    OnScheduledCheck();
  }
}

void Port::ScheduleCheck(int delay_ms) {
  thread_->PostDelayed(delay_ms, this, MSG_SCHEDULED_CHECK);
}

bool Port::CheckBound(bool bound) {
  if (bound) return true;
  LOG_J(LS_WARNING, this) << "No candidate: the socket is not bound";
  SignalAddressError(this);
  return false;
}

void Port::AddAddress(const talk_base::SocketAddress& address,
                      const std::string& protocol, bool final) {
  // This return also skips the final-address signal: a final loopback address, with the setting
  // off, raises no SignalAddressReady.
  if (address.IsLoopbackIP() && !vexa::settings::p2p_allow_loopback()) return;

  Candidate c;
  c.name = name_;
  c.type = type_;
  c.protocol = protocol;
  c.address = address;
  c.preference = preference_;
  c.username = username_frag_;
  c.password = password_;
  c.network_name = network_ ? network_->name() : std::string();
  // The generation is stamped when the candidate is made; a later set_generation leaves stored
  // candidates unchanged.
  c.generation = generation_;
  candidates_.push_back(c);

  if (final) SignalAddressReady(this);
}

void Port::AddConnection(Connection* conn) {
  // A second connection to the same remote address replaces the first in the map; the identity
  // check in OnConnectionDestroyed keeps the older one's destruction from erasing the newer entry.
  connections_[conn->remote_candidate().address] = conn;
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
  SignalConnectionCreated(this, conn);
}

Connection* Port::GetConnection(const talk_base::SocketAddress& remote_addr) {
  auto iter = connections_.find(remote_addr);
  return iter == connections_.end() ? nullptr : iter->second;
}

talk_base::AsyncPacketSocket* Port::CreatePacketSocket(ProtocolType proto) {
  if (proto == PROTO_UDP) {
    talk_base::AsyncSocket* socket = factory_->CreateAsyncSocket(SOCK_DGRAM);
    return socket ? new talk_base::AsyncUDPSocket(socket) : nullptr;
  }
  if (proto == PROTO_TCP || proto == PROTO_SSLTCP) {
    // Layers build outward: SSL-TCP through SOCKS5 gives a TCP framer over SSL over the SOCKS
    // proxy over the raw stream. Any proxy type other than none and SOCKS5 takes the HTTPS proxy
    // socket; UDP is never proxied.
    talk_base::AsyncSocket* socket = factory_->CreateAsyncSocket(SOCK_STREAM);
    if (socket == nullptr) return nullptr;
    const talk_base::ProxyInfo& proxy = Port::proxy();
    if (proxy.type == talk_base::PROXY_SOCKS5) {
      socket = new talk_base::AsyncSocksProxySocket(
          socket, proxy.address, proxy.username, proxy.password);
    } else if (proxy.type != talk_base::PROXY_NONE) {
      socket = new talk_base::AsyncHttpsProxySocket(
          socket, agent(), proxy.address, proxy.username, proxy.password);
    }
    if (proto == PROTO_SSLTCP) socket = new talk_base::AsyncSSLSocket(socket);
    return new talk_base::AsyncTCPSocket(socket);
  }
  LOG_J(LS_INFO, this) << "Unknown protocol (" << static_cast<int>(proto)
                       << ")";
  return nullptr;
}

bool Port::GetStunMessage(const char* data, size_t size,
                          const talk_base::SocketAddress& addr,
                          StunMessage** out_msg, std::string* out_username) {
  *out_msg = nullptr;
  out_username->clear();

  talk_base::ByteBuffer buf(data, size);
  std::unique_ptr<StunMessage> stun_msg(new StunMessage());
  // A message with trailing bytes after it counts as not STUN, as does one that fails to parse.
  if (!stun_msg->Read(&buf) || buf.Length() > 0) return false;

  // USERNAME is the receiver's fragment and then the sender's in a
  // request; an answer carries the request's unchanged.
  const StunByteStringAttribute* username_attr =
      stun_msg->GetByteString(STUN_ATTR_USERNAME);
  const std::string username =
      username_attr ? username_attr->GetString() : std::string();
  // Length of the peer's part: with a 16-character local fragment and a 32-character USERNAME it
  // is 16; a missing USERNAME reads as empty and gives -16, which both branches refuse.
  const int remote_frag_len = static_cast<int>(username.size()) -
                              static_cast<int>(username_frag_.size());

  if (stun_msg->type() == STUN_BINDING_REQUEST) {
    if (remote_frag_len < 0) {
      LOG_J(LS_ERROR, this) << "Received STUN request without username from "
                            << addr.ToString();
      return true;
    }
    // A request must start with the local fragment, and the rest, possibly empty, is the peer's. A
    // wrong prefix earns an error response, while a USERNAME that is too short gets none.
    if (username.compare(0, username_frag_.size(), username_frag_) != 0) {
      LOG_J(LS_ERROR, this) << "Received STUN request with bad local username "
                            << username << " from " << addr.ToString();
      SendBindingErrorResponse(stun_msg.get(), addr, STUN_ERROR_BAD_REQUEST,
                               STUN_ERROR_REASON_BAD_REQUEST);
      return true;
    }
    *out_username = username.substr(username_frag_.size());
  } else if (stun_msg->type() == STUN_BINDING_RESPONSE ||
             stun_msg->type() == STUN_BINDING_ERROR_RESPONSE) {
    if (remote_frag_len < 0) {
      LOG_J(LS_ERROR, this) << "Received STUN response without username from "
                            << addr.ToString();
      return true;
    }
    // An answer must end with the local fragment, since it echoes the request this port sent; a
    // mismatch here is only logged and dropped, with no reply.
    if (username.compare(remote_frag_len, username_frag_.size(),
                         username_frag_) != 0) {
      LOG_J(LS_ERROR, this)
          << "Received STUN response with bad local username " << username
          << " from " << addr.ToString();
      return true;
    }
    *out_username = username.substr(0, remote_frag_len);
    // Error responses carrying a code are still handed out after logging; only one lacking the
    // code is refused.
    if (stun_msg->type() == STUN_BINDING_ERROR_RESPONSE) {
      const StunErrorCodeAttribute* error = stun_msg->GetErrorCode();
      if (error == nullptr) {
        LOG_J(LS_ERROR, this)
            << "Received STUN error response with no error code from "
            << addr.ToString();
        return true;
      }
      LOG_J(LS_ERROR, this)
          << "Received STUN binding error:"
          << " class=" << static_cast<char>(error->error_class())
          << " number=" << static_cast<char>(error->number()) << " reason='"
          << error->reason() << "'" << "from " << addr.ToString();
    }
  } else {
    LOG_J(LS_ERROR, this) << "Received STUN packet with invalid type ("
                          << stun_msg->type() << ")";
    return true;
  }

  *out_msg = stun_msg.release();
  return true;
}

void Port::OnReadPacket(const char* data, size_t size,
                        const talk_base::SocketAddress& addr) {
  StunMessage* msg;
  std::string remote_username;
  if (!GetStunMessage(data, size, addr, &msg, &remote_username)) {
    LOG_J(LS_ERROR, this) << "Received non-STUN packet from unknown address ("
                          << addr.ToString() << ")";
  } else if (msg == nullptr) {
    // Refused and logged already.
  } else if (msg->type() == STUN_BINDING_REQUEST) {
    // Ownership of msg goes to the signal's receivers; any other message handed out here is
    // deleted.
    SignalUnknownAddress(this, addr, msg, remote_username);
  } else {
    LOG_J(LS_ERROR, this) << "Received unexpected STUN message type ("
                          << msg->type() << ") from unknown address ("
                          << addr.ToString() << ")";
    delete msg;
  }
}

namespace {

// An answer of the type to a binding request: its transaction id and a copy
// of its USERNAME.
void StartAnswer(const StunMessage* request, int type, StunMessage* answer) {
  const StunByteStringAttribute* username_attr =
      request->GetByteString(STUN_ATTR_USERNAME);
  // Callers must pass a binding request carrying USERNAME, as TB_CHECK states; the attribute is
  // dereferenced just below.
  TB_CHECK(request->type() == STUN_BINDING_REQUEST && username_attr != nullptr,
           "Port::SendBindingResponse");
  answer->SetType(type);
  answer->SetTransactionID(request->transaction_id());
  StunByteStringAttribute* username =
      StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  // Echoed byte for byte, so the peer finds its own fragment at the end, as the answer branch of
  // GetStunMessage expects.
  username->CopyBytes(username_attr->bytes(), username_attr->length());
  answer->AddAttribute(username);
}

}  // namespace

void Port::SendBindingResponse(StunMessage* request,
                               const talk_base::SocketAddress& addr) {
  StunMessage response;
  StartAnswer(request, STUN_BINDING_RESPONSE, &response);
  StunAddressAttribute* mapped =
      StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
  mapped->SetFamily(STUN_ADDRESS_IPV4);
  mapped->SetPort(addr.port());
  mapped->SetIP(addr.ip());
  response.AddAttribute(mapped);

  talk_base::ByteBuffer buf;
  response.Write(&buf);
  // payload false marks this as STUN traffic; the send result is not checked.
  SendTo(buf.Data(), buf.Length(), addr, false);

  // The callers make the connection first; without one the answer has
  // gone out all the same and nothing is marked.
  Connection* conn = GetConnection(addr);
  if (conn != nullptr) conn->ReceivedPing();
}

void Port::SendBindingErrorResponse(StunMessage* request,
                                    const talk_base::SocketAddress& addr,
                                    int error_code,
                                    const std::string& reason) {
  StunMessage response;
  StartAnswer(request, STUN_BINDING_ERROR_RESPONSE, &response);
  StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
  error->SetErrorCode(error_code);
  error->SetReason(reason);
  response.AddAttribute(error);

  talk_base::ByteBuffer buf;
  response.Write(&buf);
  SendTo(buf.Data(), buf.Length(), addr, false);
}

void Port::Start() {
  // Only the first call starts the timer; later ones log and return.
  if (lifetime_ != LIFETIME_NOT_STARTED) {
    LOG_J(LS_WARNING, this) << "Port restart attempted";
    return;
  }
  lifetime_ = LIFETIME_STARTED;
  thread_->PostDelayed(static_cast<int>(vexa::settings::port_lifetime_ms()),
                       this, MSG_CHECK_TIMEOUT);
}

void Port::CheckTimeout() {
  // Both conditions are needed: before expiry an empty map keeps the port, and after expiry the
  // port waits for its last connection.
  if (lifetime_ == LIFETIME_EXPIRED && connections_.empty()) Destroy();
}

void Port::Destroy() {
  TB_CHECK(connections_.empty(), "Port::Destroy");
  LOG_J(LS_INFO, this) << "Port deleted";
  // Listeners hear of the destruction while the port is still whole; once Destroy returns, the
  // caller must not touch the port.
  SignalDestroyed(this);
  delete this;
}

void Port::OnConnectionDestroyed(Connection* conn) {
  auto iter = connections_.find(conn->remote_candidate().address);
  if (iter != connections_.end() && iter->second == conn)
    connections_.erase(iter);
  // CheckTimeout may delete the port, so nothing after it in this method may use members.
  CheckTimeout();
}

std::string Port::ToString() const {
  std::string text = "Port[" + name_ + ":" + type_ + ":";
  text += network_ ? network_->ToString() : std::string("Net[]");
  text += "]";
  return text;
}

}  // namespace cricket
