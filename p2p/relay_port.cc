/*
 * Lets a port reach its peers through a relay server, with one RelayEntry per peer address that it
 * talks to. Entry 0 is made with an unset address in the constructor and is started by
 * PrepareAddress. Each entry connects to the server at its server_index_, obtains a mapped address
 * with allocate requests and then renews it with keep-alive allocates. Any failure drops the
 * socket and moves the entry to the next server until the list runs out. Outgoing data is wrapped
 * in STUN SEND requests until the relay locks the entry to its peer, after which it goes
 * unwrapped. Incoming data indications and raw locked traffic are unwrapped into
 * RelayPort::OnReadPacket.
 */
#include "p2p/relay_port.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "p2p/connection.h"
#include "p2p/stun.h"
#include "platform/settings.h"
#include "talk/base/async_tcp_socket.h"
#include "talk/base/check.h"
#include "talk/base/helpers.h"
#include "talk/base/logging.h"
#include "talk/base/message_data.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

const char kDefaultMagicCookie[] = "\x72\xC6\x4B\xC6";
const size_t kDefaultMagicCookieLength = 4;

const uint32_t kTcpConnectFailed = 0xA2000300;
const uint32_t kAllocateFailed = 0xA2000301;
const uint32_t kAllocateTimedOut = 0xA2000302;

// Transmissions of an allocate request: at 0, 2, 4, 8 and 16 times the
// step, time-out at 32 times it.
const int kAllocateTransmissions = 5;

// SEND framing around the payload: header, cookie, user name, destination
// and options; more than this makes the message length overflow.
size_t SendOverhead(const RelayPort* port) {
  // The parts are the STUN header, the cookie and user name attributes (each with a 4-byte
  // attribute header), the destination (4 + 8), the options (4 + 4) and the data attribute's
  // 4-byte header. The options part is counted even when SendTo adds no options attribute.
  return kStunHeaderSize + 4 + port->magic_cookie().size() + 4 +
         port->username_fragment().size() + 4 + 8 + 4 + 4 + 4;
}

// The magic cookie and the user name that open every request to the relay.
void AddCredentials(const RelayPort* port, StunMessage* request) {
  // The cookie goes first, so it sits right after the STUN header and one attribute header, which
  // is exactly where HasMagicCookie looks for it.
  StunByteStringAttribute* cookie =
      StunAttribute::CreateByteString(STUN_ATTR_MAGIC_COOKIE);
  cookie->CopyBytes(port->magic_cookie().data(), port->magic_cookie().size());
  request->AddAttribute(cookie);
  StunByteStringAttribute* username =
      StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  username->CopyBytes(port->username_fragment().data(),
                      port->username_fragment().size());
  request->AddAttribute(username);
}

class AllocateRequest : public StunRequest {
 public:
  explicit AllocateRequest(RelayEntry* entry)
      : entry_(entry), start_time_(talk_base::Time()) {}

 protected:
  void Prepare(StunMessage* request) override {
    // The retry window of an error runs from the first transmission, so
    // that a keep-alive sent long after its creation still gets one.
    start_time_ = talk_base::Time();
    request->SetType(STUN_ALLOCATE_REQUEST);
    AddCredentials(entry_->port(), request);
  }

  int GetNextDelay() override {
    // With n as the count before the increment, the delays are 2, 2, 4, 8 and 16 units. The fifth
    // call marks the request as timing out. For a 100 ms unit, sends happen at 0, 200, 400, 800
    // and 1600 ms, and the time-out comes at 3200 ms.
    int n = count_++;
    if (n == kAllocateTransmissions - 1) timeout_ = true;
    int unit = static_cast<int>(vexa::settings::relay_retransmit_ms());
    return unit * std::max(1 << n, 2);
  }

  void OnResponse(StunMessage* response) override {
    const StunAddressAttribute* addr =
        response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (addr == nullptr) {
      ZLOG_ERROR_CODE(kAllocateFailed) << "Allocate response missing mapped address.";
    } else if (addr->family() != STUN_ADDRESS_IPV4) {
      ZLOG_ERROR_CODE(kAllocateFailed) << "Mapped address has bad family";
    } else {
      entry_->OnAllocated(talk_base::SocketAddress(addr->ip(), addr->port()));
    }
    // A keep-alive is scheduled even when the response carried no usable address, so the
    // allocation is retried at the keep-alive interval instead of being abandoned.
    entry_->ScheduleKeepAlive();
  }

  void OnErrorResponse(StunMessage* response) override {
    const StunErrorCodeAttribute* attr = response->GetErrorCode();
    if (attr == nullptr) {
      ZLOG_ERROR_CODE(kAllocateFailed) << "Bad allocate response error code";
    } else {
      ZLOG_ERROR_CODE(kAllocateFailed)
          << "Allocate error response:" << std::dec
          << " code=" << attr->error_class() * 256 + attr->number()
          << " reason='" << attr->reason() << "'";
    }
    // Past the window, nothing more is scheduled for this entry: it keeps its socket and server,
    // but no further allocates go out.
    if (talk_base::TimeDiff(talk_base::Time(), start_time_) <=
        vexa::settings::relay_retry_window_ms())
      entry_->ScheduleKeepAlive();
  }

  void OnTimeout() override {
    ZLOG_ERROR_CODE(kAllocateTimedOut)
        << "Allocate request timed out, server index :" << std::dec
        << entry_->server_index() << ",port: " << entry_->port()->ToString();
    // A time-out counts as a failure of the server, not of the peer, so the entry moves on to the
    // next server address.
    entry_->HandleConnectFailure();
  }

 private:
  RelayEntry* entry_;
  uint32_t start_time_;
};

}  // namespace

// ---- RelayPort --------------------------------------------------------------

RelayPort::RelayPort(talk_base::Thread* thread,
                     talk_base::SocketFactory* factory,
                     talk_base::Network* network,
                     const talk_base::SocketAddress& local_addr,
                     const std::string& username, const std::string& password,
                     const std::string& magic_cookie)
    : Port(thread, RELAY_PORT_TYPE, factory, network),
      local_addr_(local_addr),
      ready_(false),
      magic_cookie_(magic_cookie),
      error_(0) {
  // Entry 0 starts with an unset address; the first payload SendTo claims it for its destination.
  entries_.push_back(new RelayEntry(this, talk_base::SocketAddress(), local_addr_));
  if (magic_cookie_.empty())
    magic_cookie_.assign(kDefaultMagicCookie, kDefaultMagicCookieLength);
  set_username_fragment(username);
  set_password(password);
}

RelayPort::~RelayPort() {
  for (RelayEntry* entry : entries_) delete entry;
  entries_.clear();
  thread()->Clear(this);
}

void RelayPort::AddServerAddress(const ProtocolAddress& addr) {
  talk_base::ProxyType proxy = Port::proxy().type;
  if (addr.proto == PROTO_SSLTCP &&
      (proxy == talk_base::PROXY_HTTPS || proxy == talk_base::PROXY_UNKNOWN)) {
    // SSL-TCP servers go to the front when the proxy is HTTPS or unknown, so entries try them
    // first at index 0. A later such address goes in front of an earlier one.
    server_addr_.push_front(addr);
  } else {
    server_addr_.push_back(addr);
  }
}

void RelayPort::AddExternalAddress(const ProtocolAddress& addr) {
  const std::string proto = ProtoToString(addr.proto);
  for (const Candidate& c : candidates()) {
    // Keep-alive responses report the same mapped address again, so duplicates by address and
    // protocol are dropped here.
    if (c.address == addr.address && c.protocol == proto) {
      LOG(LS_INFO) << "Redundant relay address: " << proto << " @ "
                   << addr.address.ToString();
      return;
    }
  }
  AddAddress(addr.address, proto, false);
}

const ProtocolAddress* RelayPort::ServerAddress(size_t index) const {
  return index < server_addr_.size() ? &server_addr_[index] : nullptr;
}

bool RelayPort::HasMagicCookie(const char* data, size_t size) const {
  const size_t offset = kStunHeaderSize + 4;
  // Packets too short to hold the cookie fail this check and are treated as raw data.
  return size >= offset + magic_cookie_.size() &&
         memcmp(data + offset, magic_cookie_.data(), magic_cookie_.size()) == 0;
}

void RelayPort::PrepareAddress() {
  TB_CHECK(entries_.size() == 1, "RelayPort::PrepareAddress");
  ZLOG(LS_INFO) << "Prepare address, entries size: " << entries_.size();
  entries_[0]->Connect();
  // Resetting the flag lets SetReady signal again on the next successful allocation.
  ready_ = false;
}

void RelayPort::SetReady() {
  if (ready_) return;
  ready_ = true;
  SignalAddressReady(this);
}

Connection* RelayPort::CreateConnection(const Candidate& remote,
                                        CandidateOrigin origin) {
  // A non-UDP remote candidate is accepted only when it originates from this port.
  if (remote.protocol != "udp" && origin != ORIGIN_THIS_PORT) return nullptr;
  if (remote.type == type()) return nullptr;
  // A connection needs a local candidate to stand on.
  if (candidates().empty()) return nullptr;
  // The connection uses the first local candidate with the remote's protocol, or candidate 0 if
  // none matches.
  size_t index = 0;
  for (size_t i = 0; i < candidates().size(); ++i) {
    if (candidates()[i].protocol == remote.protocol) {
      index = i;
      break;
    }
  }
  Connection* conn = new ProxyConnection(this, index, remote);
  AddConnection(conn);
  return conn;
}

int RelayPort::SendTo(const void* data, size_t size,
                      const talk_base::SocketAddress& addr, bool payload) {
  RelayEntry* entry = nullptr;
  for (RelayEntry* e : entries_) {
    // An unset entry is claimed only for payload, so a non-payload send to a new address never
    // rebinds entry 0.
    if (e->address().IsAny() && payload) {
      e->set_address(addr);
      entry = e;
      break;
    }
    if (e->address() == addr) {
      entry = e;
      break;
    }
  }

  if (entry == nullptr && payload) {
    entry = new RelayEntry(this, addr, local_addr_);
    // The new entry starts at entry 0's current server, skipping servers already found to fail.
    if (!entries_.empty()) entry->set_server_index(entries_[0]->server_index());
    entry->Connect();
    entries_.push_back(entry);
  }

  // A new entry is never connected yet, so its first packets go out through entry 0 if that one
  // has an allocation. Otherwise the caller gets EWOULDBLOCK.
  if (entry == nullptr || !entry->connected()) {
    if (!entries_[0]->connected()) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    entry = entries_[0];
  }

  int sent = entry->SendTo(data, size, addr);
  if (sent < 0) {
    error_ = entry->GetError();
    return -1;
  }
  // The STUN framing makes the bytes sent larger than size, so success reports the caller's size
  // instead of the socket's count.
  return sent > 0 ? static_cast<int>(size) : 0;
}

int RelayPort::SetOption(talk_base::Socket::Option opt, int value) {
  int result = 0;
  for (RelayEntry* entry : entries_) {
    if (entry->SetSocketOption(opt, value) < 0) {
      result = -1;
      error_ = entry->GetError();
    }
  }
  // The option is recorded even when it failed, and Connect applies all recorded options to every
  // new socket.
  options_.push_back(OptionValue(opt, value));
  return result;
}

void RelayPort::OnScheduledCheck() {
  // Only entry 0 is checked, even though any TCP entry schedules this check.
  if (!entries_[0]->connected()) entries_[0]->HandleConnectFailure();
}

void RelayPort::OnReadPacket(const char* data, size_t size,
                             const talk_base::SocketAddress& remote_addr) {
  if (Connection* conn = GetConnection(remote_addr)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, remote_addr);
  }
}

// ---- RelayEntry -------------------------------------------------------------

RelayEntry::RelayEntry(RelayPort* port,
                       const talk_base::SocketAddress& ext_addr,
                       const talk_base::SocketAddress& local_addr)
    : port_(port),
      ext_addr_(ext_addr),
      local_addr_(local_addr),
      server_index_(0),
      socket_(nullptr),
      connected_(false),
      locked_(false),
      requests_(port->thread()) {
  // Queued requests, including retransmissions, go to whichever server the entry currently uses.
  requests_.SignalSendPacket.connect(this, &RelayEntry::OnSendPacket);
}

RelayEntry::~RelayEntry() { delete socket_; }

int RelayEntry::GetError() {
  return socket_ != nullptr ? socket_->GetError() : ENOTCONN;
}

int RelayEntry::SetSocketOption(talk_base::Socket::Option opt, int value) {
  // Without a socket the option waits for the next one.
  return socket_ != nullptr ? socket_->SetOption(opt, value) : 0;
}

void RelayEntry::Connect() {
  // Callers must drop the old socket first; HandleConnectFailure does so.
  TB_CHECK(socket_ == nullptr, "RelayEntry::Connect");
  const ProtocolAddress* ra = port_->ServerAddress(server_index_);
  if (ra == nullptr) {
    LOG(LS_INFO) << "Out of relay server connections";
    return;
  }

  ZLOG(LS_INFO) << "Connecting to relay via " << ProtoToString(ra->proto)
                << " @ " << ra->address.ToString() << " from "
                << local_addr_.ToString();

  socket_ = port_->CreatePacketSocket(ra->proto);
  if (socket_ == nullptr) {
    // This recurses through the server list until a socket is created or ServerAddress returns
    // null.
    HandleConnectFailure();
    return;
  }
  socket_->SignalReadPacket.connect(this, &RelayEntry::OnReadPacket);
  // A failed bind is only logged; the entry still tries this server.
  if (socket_->Bind(local_addr_) < 0) {
    ZLOG(LS_INFO) << local_addr_.ToString()
                  << " bind: " << strerror(socket_->GetError());
  }
  port_->set_local_socket_address(socket_->GetLocalAddress());
  for (const RelayPort::OptionValue& option : port_->options())
    socket_->SetOption(option.first, option.second);

  if (ra->proto == PROTO_UDP) {
    requests_.Send(new AllocateRequest(this));
  } else {
    talk_base::AsyncTCPSocket* tcp =
        static_cast<talk_base::AsyncTCPSocket*>(socket_);
    tcp->SignalClose.connect(this, &RelayEntry::OnSocketClose);
    tcp->SignalConnect.connect(this, &RelayEntry::OnSocketConnect);
    tcp->Connect(ra->address);
    // Connect and allocate within this time, or entry 0 moves on.
    port_->ScheduleCheck(
        static_cast<int>(vexa::settings::relay_connect_timeout_ms()));
  }
}

void RelayEntry::DropSocket() {
  if (socket_ == nullptr) return;
  // It may be inside one of its own signals: it goes by a disposal message,
  // deaf to this entry from now on.
  socket_->SignalReadPacket.disconnect(this);
  if (talk_base::AsyncTCPSocket* tcp =
          dynamic_cast<talk_base::AsyncTCPSocket*>(socket_)) {
    tcp->SignalClose.disconnect(this);
    tcp->SignalConnect.disconnect(this);
  }
  port_->thread()->Post(
      nullptr, talk_base::MQID_DISPOSE,
      new talk_base::DisposeData<talk_base::AsyncPacketSocket>(socket_));
  socket_ = nullptr;
}

void RelayEntry::HandleConnectFailure() {
  connected_ = false;
  DropSocket();
  // Pending allocates and keep-alives for the old server are discarded before moving on, so their
  // time-outs cannot advance the index a second time.
  requests_.Clear();
  ++server_index_;
  Connect();
}

int RelayEntry::SendTo(const void* data, size_t size,
                       const talk_base::SocketAddress& addr) {
  // Once the relay has locked the entry to this peer, the payload goes out with no STUN framing.
  if (locked_ && addr == ext_addr_) return SendPacket(data, size);

  // The whole message length must fit the 16-bit STUN length. Oversized payload fails with
  // EMSGSIZE and nothing is sent.
  if (size + SendOverhead(port_) > 0xFFFF) {
    if (socket_ != nullptr) socket_->SetError(EMSGSIZE);
    return -1;
  }

  StunMessage request;
  request.SetType(STUN_SEND_REQUEST);
  request.SetTransactionID(CreateRandomString(kStunTransactionIdLength));

  AddCredentials(port_, &request);

  StunAddressAttribute* dest =
      StunAttribute::CreateAddress(STUN_ATTR_DESTINATION_ADDRESS);
  dest->SetFamily(STUN_ADDRESS_IPV4);
  dest->SetIP(addr.ip());
  dest->SetPort(addr.port());
  request.AddAttribute(dest);

  // Asks the relay to lock the entry to its peer.
  if (addr == ext_addr_) {
    StunUInt32Attribute* options = StunAttribute::CreateUInt32(STUN_ATTR_OPTIONS);
    options->SetValue(0x1);
    request.AddAttribute(options);
  }

  StunByteStringAttribute* payload = StunAttribute::CreateByteString(STUN_ATTR_DATA);
  payload->CopyBytes(data, size);
  request.AddAttribute(payload);

  talk_base::ByteBuffer buf;
  request.Write(&buf);
  return SendPacket(buf.Data(), buf.Length());
}

int RelayEntry::SendPacket(const void* data, size_t size) {
  const ProtocolAddress* ra = port_->ServerAddress(server_index_);
  // Without a socket the error cannot be stored, but GetError then reports ENOTCONN anyway.
  if (ra == nullptr || socket_ == nullptr) {
    if (socket_ != nullptr) socket_->SetError(ENOTCONN);
    return -1;
  }
  return socket_->SendTo(data, size, ra->address);
}

void RelayEntry::ScheduleKeepAlive() {
  requests_.SendDelayed(new AllocateRequest(this),
                        static_cast<int>(vexa::settings::relay_keepalive_ms()));
}

void RelayEntry::OnAllocated(const talk_base::SocketAddress& mapped) {
  ZLOG(LS_INFO) << "Relay allocate succeeded: " << "udp" << " @ "
                << mapped.ToString();
  // Each keep-alive response comes back here. The address is deduplicated by AddExternalAddress,
  // and SetReady signals only once.
  connected_ = true;
  port_->AddExternalAddress(ProtocolAddress(mapped, PROTO_UDP));
  port_->SetReady();
}

void RelayEntry::OnSocketConnect(talk_base::AsyncTCPSocket* socket) {
  ZLOG(LS_INFO) << "relay tcp connected to "
                << socket->GetRemoteAddress().ToString();
  requests_.Send(new AllocateRequest(this));
}

void RelayEntry::OnSocketClose(talk_base::AsyncTCPSocket* socket, int error) {
  // Any close, whether during connect or later, moves the entry to the next server.
  ZLOG_ERROR_CODE(kTcpConnectFailed)
      << "TCP Relay connect failed [" << std::dec << error << "]"
      << ", server index is :" << server_index_;
  HandleConnectFailure();
}

void RelayEntry::OnSendPacket(const void* data, size_t size, StunRequest* req) {
  SendPacket(data, size);
}

void RelayEntry::OnReadPacket(const char* data, size_t size,
                              const talk_base::SocketAddress& remote_addr,
                              talk_base::AsyncPacketSocket* socket) {
  TB_CHECK(socket == socket_, "RelayEntry::OnReadPacket");
  // Only the server this entry talks to speaks for the relay.
  const ProtocolAddress* ra = port_->ServerAddress(server_index_);
  // The sender must be the entry's current server; anything else is dropped.
  if (ra == nullptr || !(remote_addr == ra->address)) {
    LOG(LS_WARNING) << "Dropping packet: not from the relay server ("
                    << remote_addr.ToString() << ")";
    return;
  }

  if (!port_->HasMagicCookie(data, size)) {
    // Packets without the cookie are raw peer data and only make sense once locked. They are
    // attributed to the locked peer's address.
    if (locked_) {
      port_->OnReadPacket(data, size, ext_addr_);
    } else {
      LOG(LS_WARNING) << "Dropping packet: entry not locked";
    }
    return;
  }

  talk_base::ByteBuffer buf(data, size);
  StunMessage msg;
  if (!msg.Read(&buf)) {
    LOG(LS_INFO) << "Incoming packet was not STUN";
    return;
  }

  // Responses to this entry's allocate requests are consumed here and go to AllocateRequest.
  if (requests_.CheckResponse(&msg)) return;

  if (msg.type() == STUN_SEND_RESPONSE) {
    const StunUInt32Attribute* options = msg.GetUInt32(STUN_ATTR_OPTIONS);
    if (options && (options->value() & 0x1)) locked_ = true;
    return;
  }
  if (msg.type() != STUN_DATA_INDICATION) {
    LOG(LS_INFO) << "Received BAD stun type from server: " << msg.type();
    return;
  }

  const StunAddressAttribute* addr = msg.GetAddress(STUN_ATTR_SOURCE_ADDRESS2);
  if (addr == nullptr) {
    LOG(LS_INFO) << "Data indication has no source address";
    return;
  }
  if (addr->family() != STUN_ADDRESS_IPV4) {
    LOG(LS_INFO) << "Source address has bad family";
    return;
  }
  const StunByteStringAttribute* payload = msg.GetByteString(STUN_ATTR_DATA);
  if (payload == nullptr) {
    LOG(LS_INFO) << "Data indication has no data";
    return;
  }
  // The sender reported is the source address from the indication, not the relay server's address.
  port_->OnReadPacket(payload->bytes() ? payload->bytes() : "",
                      payload->length(),
                      talk_base::SocketAddress(addr->ip(), addr->port()));
}

}  // namespace cricket
