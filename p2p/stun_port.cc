/*
 * Gives a UDP port its NAT-mapped address by sending STUN binding requests to one server through a
 * StunRequestManager, whose transmissions go out on the port's own socket. PrepareAddress starts
 * the chain, and each binding request, once answered or timed out, may call SendKeepAlive to post
 * the next one. Datagrams from the server are first offered to the manager; a matching answer
 * reaches the request's handlers, and a valid IPv4 mapped address becomes a candidate through
 * OnBindingResponse.
 */
#include "p2p/stun_port.h"

#include "platform/settings.h"
#include "talk/base/async_packet_socket.h"
#include "talk/base/check.h"
#include "talk/base/logging.h"
#include "talk/base/network.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

// Codes attached to the log entries of failed and timed-out bindings.
const uint32_t kBindingFailed = 0xA2000200;
const uint32_t kBindingTimedOut = 0xA2000201;

// A binding request to the port's server. With keep-alive set every
// outcome leads to the next request.
class StunPortBindingRequest : public StunRequest {
 public:
  // start_time_ anchors the retry window used on the error and time-out paths; it is taken when
  // the request is created, not when it is first sent.
  StunPortBindingRequest(StunPort* port, bool keep_alive,
                         const talk_base::SocketAddress& server_addr)
      : port_(port),
        keep_alive_(keep_alive),
        server_addr_(server_addr),
        start_time_(static_cast<uint32_t>(talk_base::Time64())) {}

  const talk_base::SocketAddress& server_addr() const { return server_addr_; }

 protected:
  void Prepare(StunMessage* request) override {
    request->SetType(STUN_BINDING_REQUEST);
  }

  // Runs after the manager has already removed this request, so SendKeepAlive can hand a fresh
  // request with a new random id to the same manager. On success the next request follows after
  // stun_keepalive_ms without a retry-window check, even when the address was missing or not IPv4.
  void OnResponse(StunMessage* response) override {
    const StunAddressAttribute* addr =
        response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (addr == nullptr) {
      ZLOG_ERROR_CODE(kBindingFailed) << "Binding response missing mapped address.";
    } else if (addr->family() != STUN_ADDRESS_IPV4) {
      ZLOG_ERROR_CODE(kBindingFailed) << "Binding address has bad family";
    } else {
      port_->OnBindingResponse(talk_base::SocketAddress(addr->ip(), addr->port()));
    }
    if (keep_alive_)
      port_->SendKeepAlive(static_cast<int>(vexa::settings::stun_keepalive_ms()));
  }

  // An error answer is reported as an address error; the chain goes on only while this request is
  // within stun_retry_window_ms of its creation, otherwise no further request is made.
  void OnErrorResponse(StunMessage* response) override {
    const StunErrorCodeAttribute* attr = response->GetErrorCode();
    if (attr == nullptr) {
      ZLOG_ERROR_CODE(kBindingFailed) << "Binding error response without error code";
    } else {
      ZLOG_ERROR_CODE(kBindingFailed)
          << "Binding error response:"
          << " class=" << static_cast<char>(attr->error_class())
          << " number=" << static_cast<char>(attr->number()) << " reason='"
          << attr->reason() << "'";
    }
    port_->SignalAddressError(port_);
    if (keep_alive_ && WithinRetryWindow())
      port_->SendKeepAlive(static_cast<int>(vexa::settings::stun_keepalive_ms()));
  }

  // Reached when the manager's whole transmission schedule went unanswered; any retry waits
  // stun_timeout_retry_ms rather than the keep-alive delay.
  void OnTimeout() override {
    ZLOG_ERROR_CODE(kBindingTimedOut)
        << "Binding request timed out from "
        << port_->socket()->GetLocalAddress().ToString() << " ("
        << (port_->network() ? port_->network()->name() : std::string())
        << ")";
    port_->SignalAddressError(port_);
    if (keep_alive_ && WithinRetryWindow())
      port_->SendKeepAlive(
          static_cast<int>(vexa::settings::stun_timeout_retry_ms()));
  }

 private:
  // Measured from this request's creation on the 32-bit clock, so that the
  // comparison holds across its wrap.
  bool WithinRetryWindow() const {
    return talk_base::TimeDiff(talk_base::Time(), start_time_) <=
           vexa::settings::stun_retry_window_ms();
  }

  StunPort* port_;
  bool keep_alive_;
  talk_base::SocketAddress server_addr_;
  uint32_t start_time_;
};

}  // namespace

StunPort::StunPort(talk_base::Thread* thread,
                   talk_base::SocketFactory* factory,
                   talk_base::Network* network,
                   const talk_base::SocketAddress& local_addr,
                   const talk_base::SocketAddress& server_addr)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network),
      server_addr_(server_addr),
      requests_(thread) {
  // If OpenSocket leaves socket_ null, no local address is set; the signal connection makes every
  // transmission of requests_ go through OnSendPacket.
  OpenSocket(local_addr);
  if (socket_ != nullptr) set_local_socket_address(socket_->GetLocalAddress());
  requests_.SignalSendPacket.connect(this, &StunPort::OnSendPacket);
}

// requests_ is destroyed after this body, deleting pending requests without running handlers or
// emitting SignalSendPacket, so they make no further use of the deleted socket.
StunPort::~StunPort() {
  delete socket_;
  socket_ = nullptr;
}

void StunPort::PrepareAddress() {
  // Nothing is sent when the socket was not bound; otherwise the first request goes out with delay
  // 0.
  if (!CheckBound(bound_)) return;
  requests_.Send(new StunPortBindingRequest(this, true, server_addr_));
}

void StunPort::SendKeepAlive(int delay_ms) {
  requests_.SendDelayed(new StunPortBindingRequest(this, true, server_addr_),
                        delay_ms);
}

void StunPort::OnBindingResponse(const talk_base::SocketAddress& mapped) {
  // The answer to a keep-alive normally repeats the mapping: one candidate
  // per address.
  for (const Candidate& c : candidates()) {
    // A match needs both the address and the udp protocol; a changed mapping becomes an additional
    // candidate while the earlier one stays.
    if (c.address == mapped && c.protocol == "udp") return;
  }
  AddAddress(mapped, "udp", true);
}

void StunPort::OnReadPacketSlot(const char* data, size_t size,
                                const talk_base::SocketAddress& remote_addr,
                                talk_base::AsyncPacketSocket* socket) {
  TB_CHECK(socket == socket_, "StunPort::OnReadPacketSlot");
  // Only the server answers our requests.
  if (remote_addr == server_addr_ && requests_.CheckResponse(data, size))
    return;
  // Anything that is not an accepted answer (other senders, unknown ids, wrong answer types,
  // unparsable bytes) takes the UDP port's read path.
  OnReadPacket(data, size, remote_addr);
}

void StunPort::OnSendPacket(const void* data, size_t size,
                            StunRequest* request) {
  // The cast holds because only StunPortBindingRequest objects are handed to requests_ here; each
  // goes to the server address captured at its creation. A failed send is only logged and the
  // retransmission schedule keeps running.
  StunPortBindingRequest* req = static_cast<StunPortBindingRequest*>(request);
  if (socket_->SendTo(data, size, req->server_addr()) < 0)
    LOG_E(LS_ERROR, ERRNO, socket_->GetError()) << "sendto";
}

}  // namespace cricket
