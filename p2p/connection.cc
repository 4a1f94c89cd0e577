/*
 * Tracks one path from a local port's candidate to a remote candidate: it sends STUN binding
 * checks through a request manager, answers the peer's checks, and derives read and write state
 * from both. Incoming packets enter through OnReadPacket; STUN requests are answered there, and
 * responses are matched to outstanding ConnectionRequests, which report back to update write state
 * and a smoothed round-trip time. UpdateState, given the caller's clock, turns silence into read
 * and write time-outs. Once both have timed out, the connection posts itself a delete message on
 * the port's thread and signals its destruction there. ProxyConnection sends data through the port
 * only while writable, counting the bytes for the rate figures.
 */
#include "p2p/connection.h"

#include <errno.h>

#include <algorithm>

#include "p2p/stun.h"
#include "platform/settings.h"
#include "talk/base/check.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace cricket {

namespace {

// The round-trip estimate E of the write time-out: 2 x rtt held within
// these bounds, the upper one before the first answer.
const uint32_t kMinRtt = 100;
// Also the value of E before any response has arrived.
const uint32_t kMaxRtt = 3000;
// Unanswered checks before a writable connection may turn connecting.
const size_t kMaxUnansweredPings = 5;
// Marks a rate that has never been computed; the first ComputeRate call only records a starting
// point.
const uint32_t kNoTime = 0xFFFFFFFF;

// Narrows a settings value to the 32-bit millisecond clock used here.
uint32_t Setting(long long value) { return static_cast<uint32_t>(value); }

// Bytes per second since the last computation, worked out at most once a
// second. The products are taken in 64 bits: a busy connection would
// overflow 32.
uint32_t ComputeRate(uint32_t total, uint32_t* rate, uint32_t* last_time,
                     uint32_t* last_total) {
  uint32_t now = talk_base::Time();
  // First call: nothing to measure yet, so the stored rate (zero from the constructor) is
  // returned.
  if (*last_time == kNoTime) {
    *last_time = now;
    *last_total = total;
    return *rate;
  }
  int64_t d = talk_base::TimeDiff(now, *last_time);
  // Under a second since the last computation, the previous rate is returned unchanged.
  if (d >= 1000) {
    int64_t f = d % 1000;
    // The difference is taken through int32_t so that a wrapped byte counter still gives the right
    // count.
    int64_t b = static_cast<int32_t>(total - *last_total);
    // The share of bytes belonging to the leftover fraction of a second. Example: d=2500, b=5000
    // gives f=500 and fb=1000, so last_time moves back 500 ms and last_total back 1000 bytes, and
    // that remainder is counted in the next computation.
    int64_t fb = (b * f) / d;
    *rate = static_cast<uint32_t>(
        static_cast<uint64_t>((d - f) * (b - fb)) / static_cast<uint64_t>(d));
    *last_time = now - static_cast<uint32_t>(f);
    *last_total = total - static_cast<uint32_t>(fb);
  }
  return *rate;
}

}  // namespace

// ---- ConnectionRequest ------------------------------------------------------

ConnectionRequest::ConnectionRequest(Connection* connection)
    : connection_(connection) {}

void ConnectionRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_BINDING_REQUEST);
  StunByteStringAttribute* username =
      StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  // The username is the remote candidate's username followed by our port's fragment;
  // OnConnectionRequestResponse later checks that a response's username ends with that fragment.
  std::string text = connection_->remote_candidate().username +
                     connection_->port()->username_fragment();
  username->CopyBytes(text.data(), text.size());
  request->AddAttribute(username);
}

void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(response, Elapsed());
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnConnectionRequestErrorResponse(response, Elapsed());
}

int ConnectionRequest::GetNextDelay() {
  // Sets timeout_ before returning the configured check time-out as this request's next delay.
  timeout_ = true;
  return static_cast<int>(vexa::settings::conn_check_timeout_ms());
}

// ---- Connection -------------------------------------------------------------

Connection::Connection(Port* port, size_t index, const Candidate& remote)
    : port_(port),
      local_candidate_index_(index),
      remote_candidate_(remote),
      read_state_(STATE_READ_TIMEOUT),
      write_state_(STATE_WRITE_CONNECTING),
      connected_(true),
      pruned_(false),
      requests_(port->thread()),
      rtt_(0),
      response_count_(0),
      last_ping_sent_(0),
      last_ping_received_(0),
      recv_total_bytes_(0),
      recv_bytes_second_(0),
      last_recv_bytes_second_time_(kNoTime),
      last_recv_bytes_second_calc_(0),
      sent_total_bytes_(0),
      sent_bytes_second_(0),
      last_sent_bytes_second_time_(kNoTime),
      last_sent_bytes_second_calc_(0),
      reported_(false) {
  // Outgoing STUN requests from requests_ leave through the port, addressed to the remote
  // candidate.
  requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
}

Connection::~Connection() {}

const Candidate& Connection::local_candidate() const {
  // The connection holds an index into the port's candidate list, not a copy, so that index must
  // stay within the list.
  TB_CHECK(local_candidate_index_ < port_->candidates().size(),
           "Connection::local_candidate");
  return port_->candidates()[local_candidate_index_];
}

void Connection::set_read_state(int state) {
  // Signals and the time-out check run only on a real change, so repeating a state is silent.
  if (state == read_state_) return;
  read_state_ = state;
  LOG_J(LS_VERBOSE, this) << "set_read_state";
  SignalStateChange(this);
  // Every change is checked for the both-timed-out case that schedules deletion.
  CheckTimeout();
}

void Connection::set_write_state(int state) {
  if (state == write_state_) return;
  write_state_ = state;
  LOG_J(LS_VERBOSE, this) << "set_write_state";
  SignalStateChange(this);
  CheckTimeout();
}

void Connection::set_connected(bool connected) {
  if (connected == connected_) return;
  // Unlike the read and write states, this raises no SignalStateChange.
  connected_ = connected;
  LOG_J(LS_VERBOSE, this) << "set_connected";
}

void Connection::OnSendStunPacket(const void* data, size_t size,
                                  StunRequest* req) {
  port_->SendTo(data, size, remote_candidate_.address, false);
}

void Connection::OnReadPacket(const char* data, size_t size) {
  StunMessage* msg;
  std::string remote_username;
  const talk_base::SocketAddress& addr = remote_candidate_.address;
  // GetStunMessage returns false for non-STUN data; for STUN data it yields the message and the
  // sender's username.
  if (!port_->GetStunMessage(data, size, addr, &msg, &remote_username)) {
    // Data are passed up only once the peer has proved itself with a
    // binding request.
    if (read_state_ != STATE_READABLE) {
      LOG_J(LS_WARNING, this)
          << "Received non-STUN packet from an unreadable connection.";
      return;
    }
    recv_total_bytes_ += static_cast<uint32_t>(size);
    SignalReadPacket(this, data, size);
    // Traffic from the peer revives the checks.
    if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT)
      set_write_state(STATE_WRITE_CONNECTING);
    return;
  }
  // A STUN packet that produced no message is dropped here.
  if (msg == nullptr) return;

  if (remote_username != remote_candidate_.username) {
    LOG_J(LS_ERROR, this) << "Received STUN packet on wrong address.";
    // Only requests get an error reply; a mismatched response is simply discarded.
    if (msg->type() == STUN_BINDING_REQUEST) {
      port_->SendBindingErrorResponse(msg, addr, STUN_ERROR_BAD_REQUEST,
                                      STUN_ERROR_REASON_BAD_REQUEST);
    }
    delete msg;
    return;
  }

  // Answering the request does not make the connection readable; readability comes only from
  // ReceivedPing.
  if (msg->type() == STUN_BINDING_REQUEST) {
    port_->SendBindingResponse(msg, addr);
    if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT)
      set_write_state(STATE_WRITE_CONNECTING);
  } else {
    // Hands the response to the matching outstanding ConnectionRequest, which calls OnResponse or
    // OnErrorResponse.
    requests_.CheckResponse(msg);
  }
  // The message is owned here and freed on every path.
  delete msg;
}

void Connection::Ping(uint32_t now) {
  TB_CHECK(connected_, "Connection::Ping");
  last_ping_sent_ = now;
  // Each unanswered ping time is kept until a good response clears the list; UpdateState judges
  // staleness from it.
  pings_since_last_response_.push_back(now);
  requests_.Send(new ConnectionRequest(this));
}

void Connection::ReceivedPing() {
  last_ping_received_ = talk_base::Time();
  set_read_state(STATE_READABLE);
}

void Connection::UpdateState(uint32_t now) {
  // Readability lapses when no ping has arrived for conn_read_timeout_ms.
  if (read_state_ == STATE_READABLE &&
      last_ping_received_ + Setting(vexa::settings::conn_read_timeout_ms()) <=
          now) {
    set_read_state(STATE_READ_TIMEOUT);
  }

  uint32_t rtt = kMaxRtt;
  // E is 2 x rtt_ clamped to [100, 3000]: rtt_=30 gives 100, rtt_=200 gives 400.
  if (response_count_ > 0) rtt = std::min(kMaxRtt, std::max(kMinRtt, 2 * rtt_));

  const std::vector<uint32_t>& pings = pings_since_last_response_;
  // A writable connection drops to connecting only when at least five pings are unanswered, the
  // fifth was sent more than E ago, and the first more than conn_unwritable_ms ago.
  if (write_state_ == STATE_WRITABLE &&
      pings.size() >= kMaxUnansweredPings &&
      now > pings[kMaxUnansweredPings - 1] + rtt &&
      now > pings[0] + Setting(vexa::settings::conn_unwritable_ms())) {
    set_write_state(STATE_WRITE_CONNECTING);
  }

  // This runs after the check above, so a single call can move a connection from writable straight
  // to timed out.
  if (write_state_ == STATE_WRITE_CONNECTING && !pings.empty() &&
      now > pings[0] + Setting(vexa::settings::conn_write_timeout_ms())) {
    set_write_state(STATE_WRITE_TIMEOUT);
  }
}

void Connection::OnConnectionRequestResponse(StunMessage* response,
                                             uint32_t rtt) {
  if (response->type() != STUN_BINDING_RESPONSE) return;
  const StunByteStringAttribute* username_attr =
      response->GetByteString(STUN_ATTR_USERNAME);
  const std::string& frag = port_->username_fragment();
  if (username_attr == nullptr) {
    LOG_J(LS_ERROR, this) << "Received likely STUN packet with no username";
    return;
  }
  const std::string username = username_attr->GetString();
  // The username must be strictly longer than our fragment, because it carries the remote part
  // before it.
  if (username.size() <= frag.size()) {
    LOG_J(LS_ERROR, this) << "Received likely STUN packet with short username";
    return;
  }
  if (username.compare(username.size() - frag.size(), frag.size(), frag) != 0) {
    LOG_J(LS_ERROR, this) << "Received STUN response with bad username";
    return;
  }
  set_write_state(STATE_WRITABLE);
  // Weights the old estimate 3:1 against the new sample: rtt_=100 and a sample of 200 give 125;
  // starting from 0, a 200 sample gives 50.
  rtt_ = (3 * rtt_ + rtt) >> 2;
  ++response_count_;
  pings_since_last_response_.clear();
}

void Connection::OnConnectionRequestErrorResponse(StunMessage* response,
                                                  uint32_t rtt) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  // A missing error code counts as 0 and so falls through to the time-out below.
  int code = error ? error->error_code() : 0;
  // Passing trouble: the next check may pass.
  if (code == STUN_ERROR_UNAUTHORIZED || code == STUN_ERROR_UNKNOWN_ATTRIBUTE ||
      code == STUN_ERROR_STALE_CREDENTIALS || code == STUN_ERROR_SERVER_ERROR)
    return;
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::CheckTimeout() {
  if (read_state_ == STATE_READ_TIMEOUT &&
      write_state_ == STATE_WRITE_TIMEOUT) {
    // Deletion is posted rather than done here, so the caller that changed the state never returns
    // into a freed object.
    port_->thread()->Post(this, MSG_DELETE);
  }
}

void Connection::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_DELETE) return;
  LOG_J(LS_INFO, this) << "Connection deleted";
  // Listeners hear of the destruction before the memory is freed.
  SignalDestroyed(this);
  delete this;
}

void Connection::Prune() {
  if (pruned_) return;
  LOG_J(LS_VERBOSE, this) << "Connection pruned";
  pruned_ = true;
  // Pending checks are dropped, and pruned_ stops OnReadPacket from reviving the write state
  // afterwards.
  requests_.Clear();
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::Destroy() {
  LOG_J(LS_VERBOSE, this) << "Connection destroyed";
  // Forcing both time-outs goes through CheckTimeout, which posts the delete.
  set_read_state(STATE_READ_TIMEOUT);
  set_write_state(STATE_WRITE_TIMEOUT);
}

uint32_t Connection::recv_bytes_second() {
  return ComputeRate(recv_total_bytes_, &recv_bytes_second_,
                     &last_recv_bytes_second_time_,
                     &last_recv_bytes_second_calc_);
}

uint32_t Connection::sent_bytes_second() {
  return ComputeRate(sent_total_bytes_, &sent_bytes_second_,
                     &last_sent_bytes_second_time_,
                     &last_sent_bytes_second_calc_);
}

std::string Connection::ToString() const {
  const Candidate& lc = local_candidate();
  const Candidate& rc = remote_candidate_;
  std::string text = "Conn[" + std::to_string(lc.generation) + ":" + lc.name +
                     ":" + lc.type + ":" + lc.address.ToString() + "->" +
                     rc.name + ":" + rc.type + ":" + rc.address.ToString() +
                     "|";
  // Flags: C connected, R readable, W writable, w connecting, '-' otherwise.
  text += connected_ ? 'C' : '-';
  text += read_state_ == STATE_READABLE ? 'R' : '-';
  text += write_state_ == STATE_WRITABLE
              ? 'W'
              : write_state_ == STATE_WRITE_CONNECTING ? 'w' : '-';
  text += "]";
  return text;
}

std::string Connection::ToPathString() const {
  const Candidate& lc = local_candidate();
  const Candidate& rc = remote_candidate_;
  // The "rtp" channel is shown as "audio".
  const std::string name = lc.name == "rtp" ? "audio" : lc.name;
  const std::string socket = port_->local_socket_address().ToString();
  if (lc.type == RELAY_PORT_TYPE) {
    return name + ":local:" + socket + " -> " + name + ":relay[" +
           lc.protocol + "]:" + lc.address.ToString();
  }
  const std::string relayed =
      rc.type == RELAY_PORT_TYPE ? "[" + rc.protocol + "]" : "";
  const std::string remote =
      " -> " + name + ":" + rc.type + relayed + ":" + rc.address.ToString();
  // For a STUN candidate, the local socket address is shown instead of the candidate's address.
  if (lc.type == STUN_PORT_TYPE) return name + ":local:" + socket + remote;
  return name + ":" + lc.type + ":" + lc.address.ToString() + remote;
}

// ---- ProxyConnection --------------------------------------------------------

ProxyConnection::ProxyConnection(Port* port, size_t index,
                                 const Candidate& candidate)
    : Connection(port, index, candidate), error_(0) {}

int ProxyConnection::Send(const void* data, size_t size) {
  // Data go out only when writable; otherwise the call fails with EWOULDBLOCK stored in error_.
  if (write_state_ != STATE_WRITABLE) {
    error_ = EWOULDBLOCK;
    return -1;
  }
  int sent = port_->SendTo(data, size, remote_candidate_.address, true);
  if (sent < 0) {
    // The port's error is copied so the caller can read it from this connection.
    error_ = port_->GetError();
  } else if (sent > 0) {
    // An empty packet counts nothing.
    sent_total_bytes_ += static_cast<uint32_t>(sent);
  }
  return sent;
}

}  // namespace cricket
