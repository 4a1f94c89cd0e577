/*
 * Runs the P2P channel's work on the worker thread. Connect, a lost connection and the
 * reallocation timer each call OnAllocate, which asks for signalling; OnSignalingReady then starts
 * a new allocator session, whose ready ports are paired with the remembered remote candidates and
 * whose local candidates go out through SignalChannelMessage. Remote candidates arrive through
 * OnChannelMessage or, for unknown senders of STUN requests, through OnUnknownAddress, and both
 * lead to CreateConnections. Connection state changes post one MSG_SORT; SortConnections orders
 * the connections, may switch the best one under the send mutex, prunes, and sets the channel's
 * writable and readable flags. MSG_PING keeps re-posting itself.
 */
#include "p2p/p2p_transport_channel.h"

#include <errno.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "p2p/connection.h"
#include "p2p/p2p_transport.h"
#include "p2p/port_allocator.h"
#include "p2p/stun.h"
#include "platform/settings.h"
#include "talk/base/helpers.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

// The longest user name a candidate element may carry.
const size_t kMaxUsernameLength = 16;
// A best connection this much slower is still kept (ms).
const double kMinImprovementMs = 10.0;

// Preference is left out, so a candidate that differs only in preference counts as the same one,
// both for duplicate detection and for the check that refuses a changed remote candidate.
bool Equivalent(const Candidate& a, const Candidate& b) {
  return a.name == b.name && a.protocol == b.protocol &&
         a.address == b.address && a.username == b.username &&
         a.password == b.password && a.type == b.type &&
         a.generation == b.generation;
}

// Whether connection a sorts before b: writable before connecting before
// timed out, then the larger preference product, then the shorter
// round-trip time.
bool SortsBefore(Connection* a, Connection* b) {
  // This relies on the write-state enum order, where a smaller value is the better state.
  if (a->write_state() != b->write_state())
    return a->write_state() < b->write_state();
  // A larger preference product sorts first. For example, 1.0*0.9=0.9 goes ahead of 0.8*1.0=0.8.
  int cmp = P2PTransportChannel::CompareConnectionCandidates(a, b);
  if (cmp != 0) return cmp > 0;
  // With an equal rtt this returns false both ways, so stable_sort keeps the earlier order.
  return a->rtt() < b->rtt();
}

// Used only for logging, and leaves out the user name and password.
std::string Describe(const Candidate& c) {
  return c.name + ":" + c.type + ":" + c.address.ToString();
}

}  // namespace

// worker_thread_ is the thread current at construction, so the channel must be built on the
// worker. was_timed_out_ starts true, so a sort with no connections at all does not trigger an
// allocation.
P2PTransportChannel::P2PTransportChannel(const std::string& name,
                                         const std::string& session_type,
                                         P2PTransport* transport,
                                         PortAllocator* allocator)
    : TransportChannelImpl(name, session_type),
      transport_(transport),
      allocator_(allocator),
      worker_thread_(talk_base::Thread::Current()),
      waiting_for_signaling_(false),
      error_(0),
      best_connection_(nullptr),
      worker_waiting_(false),
      pinging_started_(false),
      sort_dirty_(false),
      was_writable_(false),
      was_timed_out_(true),
      best_announced_(false) {}

P2PTransportChannel::~P2PTransportChannel() {
  // Senders are taken off the best connection before the sessions, and with them the ports and
  // connections, are deleted.
  SetBest(nullptr);
  for (PortAllocatorSession* session : allocator_sessions_) delete session;
  worker_thread_->Clear(this);
}

Transport* P2PTransportChannel::GetTransport() { return transport_; }

void P2PTransportChannel::Connect() {
  // Asks for signalling first, then starts the ping loop, which re-posts itself for the channel's
  // whole life.
  OnAllocate();
  worker_thread_->Post(this, MSG_PING);
}

void P2PTransportChannel::Reset() {
  ZLOG(LS_INFO) << "P2P transport channel reset.";
  // Senders must be off the connections before their ports go.
  SetBest(nullptr);
  // The ports and connections belong to the deleted sessions, so lines below only drop the
  // pointers and delete nothing more.
  for (PortAllocatorSession* session : allocator_sessions_) delete session;
  allocator_sessions_.clear();
  ports_.clear();
  connections_.clear();
  remote_candidates_.clear();

  set_readable(false);
  set_writable(false);
  was_writable_ = false;
  was_timed_out_ = true;
  waiting_for_signaling_ = false;
  pinging_started_ = false;
  sort_dirty_ = false;
  best_announced_ = false;

  // Signalling is requested again only if the transport has had a connect request. Clear drops any
  // pending sort, ping, allocate or send before the new ping, so a single ping chain runs and a
  // cleared sort_dirty_ is accurate.
  if (transport_->connect_requested()) OnAllocate();
  worker_thread_->Clear(this);
  worker_thread_->Post(this, MSG_PING);
}

void P2PTransportChannel::OnSignalingReady() {
  // Only one session is started per signalling request.
  if (!waiting_for_signaling_) return;
  waiting_for_signaling_ = false;
  AddAllocatorSession(allocator_->CreateSession(name(), session_type()));
  // MSG_ALLOCATE calls OnAllocate, which asks for signalling again. This starts a new generation
  // every p2p_reallocate_ms until HandleWritable clears the pending message.
  worker_thread_->PostDelayed(
      static_cast<int>(vexa::settings::p2p_reallocate_ms()), this,
      MSG_ALLOCATE);
}

void P2PTransportChannel::OnChannelMessage(buzz::XmlElement* msg) {
  Candidate candidate;
  // The transport checked the element before it forwarded it.
  if (!transport_->ParseCandidate(nullptr, msg, &candidate)) return;
  // The origin port is null and readable is false, so the connections are marked ORIGIN_MESSAGE
  // and no ping is counted as received.
  CreateConnections(candidate, nullptr, false);
  SortConnections();
}

namespace {

// A packet that another thread handed to the worker.
struct PacketData : public talk_base::MessageData {
  // The bytes are copied, so the caller may reuse its buffer once SendPacket returns.
  PacketData(const char* data, size_t len) : packet(data, len) {}
  std::string packet;
};

// Only a UDP socket of its own takes a send from any thread: TCP and relay
// connections share their socket's state with the worker.
bool SendsFromAnyThread(Connection* conn) {
  const Candidate& local = conn->local_candidate();
  return local.protocol == "udp" && local.type != RELAY_PORT_TYPE;
}

}  // namespace

int P2PTransportChannel::SendPacket(const char* data, size_t len) {
  // The mutex does not queue its takers in order: senders that send
  // without a pause would keep the worker from it. They let it go first.
  while (worker_waiting_.load(std::memory_order_acquire))
    std::this_thread::yield();
  talk_base::CritScope cs(&send_crit_);
  // There is nothing to send on until a sort picks a best connection.
  if (best_connection_ == nullptr) {
    error_ = EWOULDBLOCK;
    return -1;
  }
  // On the worker itself, even a TCP or relay connection is sent on directly.
  if (!worker_thread_->IsCurrent() && !SendsFromAnyThread(best_connection_)) {
    // Posted under the mutex, so packets of one sender keep their order.
    worker_thread_->Post(this, MSG_SEND, new PacketData(data, len));
    return static_cast<int>(len);
  }
  int sent = best_connection_->Send(data, len);
  // A zero or negative result leaves the connection's own error for GetError.
  if (sent <= 0) error_ = best_connection_->GetError();
  return sent;
}

int P2PTransportChannel::SetOption(talk_base::Socket::Option opt, int value) {
  // Options are keyed by their int value. Setting an option again to the value it already holds
  // returns early and does not touch the ports.
  std::map<int, int>::iterator iter = options_.find(opt);
  if (iter == options_.end()) {
    options_[opt] = value;
  } else if (iter->second == value) {
    return 0;
  } else {
    iter->second = value;
  }
  // A failure on one port is only logged; the recorded value and the other ports stay as they are.
  for (Port* port : ports_) {
    if (port->SetOption(opt, value) < 0) {
      LOG(LS_WARNING) << "SetOption(" << opt << ", " << value
                      << ") failed: " << port->GetError();
    }
  }
  return 0;
}

void P2PTransportChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_SORT:
      SortConnections();
      break;
    case MSG_PING:
      OnPing();
      break;
    case MSG_ALLOCATE:
      OnAllocate();
      break;
    case MSG_SEND: {
      PacketData* packet = static_cast<PacketData*>(msg->pdata);
      // Only the worker changes the best connection: no mutex needed here.
      Connection* best = best_connection_;
      if (best == nullptr ||
          best->Send(packet->packet.data(), packet->packet.size()) <= 0) {
        LOG_J(LS_VERBOSE, this) << "A packet handed to the worker was not sent";
      }
      // The data was allocated by SendPacket and is freed here, whether or not the send succeeded.
      delete packet;
      break;
    }
  }
}

int P2PTransportChannel::NumPingableConnections() {
  int count = 0;
  for (Connection* conn : connections_)
    if (IsPingable(conn)) ++count;
  return count;
}

int P2PTransportChannel::CompareConnectionCandidates(Connection* a,
                                                     Connection* b) {
  // Floats are compared exactly. For example, local 0.5 * remote 1.0 = 0.5 equals 1.0 * 0.5 and
  // gives 0.
  float pa = a->local_candidate().preference * a->remote_candidate().preference;
  float pb = b->local_candidate().preference * b->remote_candidate().preference;
  if (pa > pb) return 1;
  if (pa < pb) return -1;
  return 0;
}

// ---- sorting and the best connection -------------------------------------------

void P2PTransportChannel::SortConnections() {
  // Write states are refreshed first, so the order and the aggregate flags below use current
  // states.
  UpdateConnectionStates();
  sort_dirty_ = false;

  std::vector<talk_base::Network*> networks;
  for (Connection* conn : connections_) {
    talk_base::Network* network = conn->port()->network();
    if (std::find(networks.begin(), networks.end(), network) == networks.end())
      networks.push_back(network);
  }

  std::stable_sort(connections_.begin(), connections_.end(), SortsBefore);
  Connection* top = connections_.empty() ? nullptr : connections_.front();

  // A switch happens when there is no best or no top, when top has the better write state, or when
  // the write states are equal and top has the larger product or an equal product with an rtt at
  // most kMinImprovementMs above the best's. For example, a top rtt of 95 against a best rtt of
  // 100 gives 95 <= 110, so the best switches.
  if (top != best_connection_) {
    Connection* best = best_connection_;
    if (best == nullptr || top == nullptr) {
      SwitchBestConnectionTo(top);
    } else if (best->write_state() > top->write_state()) {
      SwitchBestConnectionTo(top);
    } else if (best->write_state() == top->write_state()) {
      int cmp = CompareConnectionCandidates(best, top);
      if (cmp < 0 ||
          (cmp == 0 && static_cast<double>(top->rtt()) <=
                           static_cast<double>(best->rtt()) + kMinImprovementMs))
        SwitchBestConnectionTo(top);
    }
  }

  // A writable connection makes every connection on its network that is
  // no better useless.
  for (talk_base::Network* network : networks) {
    // The premier is the current best if it sits on this network, otherwise the first connection
    // in sorted order on this network.
    Connection* premier = GetBestConnectionOnNetwork(network);
    if (premier == nullptr || !premier->writable()) continue;
    // The loop runs over a copy, so changes that Prune makes to connections_ through callbacks
    // cannot invalidate it.
    std::vector<Connection*> list = connections_;
    for (Connection* conn : list) {
      if (conn != premier && conn->port()->network() == network &&
          CompareConnectionCandidates(premier, conn) >= 0)
        conn->Prune();
    }
  }

  bool any_writable = false;
  bool any_connecting = false;
  for (Connection* conn : connections_) {
    any_writable |= conn->write_state() == Connection::STATE_WRITABLE;
    any_connecting |= conn->write_state() == Connection::STATE_WRITE_CONNECTING;
  }
  // Any writable connection makes the channel writable. With none writable, any connecting one
  // makes it not writable. Otherwise, including when there are no connections, it counts as all
  // timed out.
  if (any_writable) {
    HandleWritable();
  } else if (any_connecting) {
    HandleNotWritable();
  } else {
    HandleAllTimedOut();
  }

  UpdateChannelState();
  SignalConnectionMonitor(this);
}

void P2PTransportChannel::RequestSort() {
  // Many state changes in one turn are merged into one posted sort; SortConnections clears the
  // flag when it runs.
  if (sort_dirty_) return;
  worker_thread_->Post(this, MSG_SORT);
  sort_dirty_ = true;
}

void P2PTransportChannel::UpdateConnectionStates() {
  uint32_t now = talk_base::Time();
  // A state change may post a connection's deletion, never run it here.
  std::vector<Connection*> list = connections_;
  for (Connection* conn : list) conn->UpdateState(now);
}

void P2PTransportChannel::UpdateChannelState() {
  bool readable = false;
  for (Connection* conn : connections_) readable |= conn->readable();
  set_readable(readable);
}

void P2PTransportChannel::SetBest(Connection* conn) {
  // The flag goes up before the lock is taken, so senders in SendPacket's yield loop step aside.
  // Release here pairs with their acquire.
  worker_waiting_.store(true, std::memory_order_release);
  {
    talk_base::CritScope cs(&send_crit_);
    best_connection_ = conn;
  }
  worker_waiting_.store(false, std::memory_order_release);
}

void P2PTransportChannel::SwitchBestConnectionTo(Connection* conn) {
  SetBest(conn);
  // Clearing the best connection raises no route change and no announcement.
  if (conn == nullptr) return;
  LOG_J(LS_VERBOSE, this) << "New best connection: " << conn->ToString();
  if (conn->writable()) {
    AnnounceBest(conn);
  } else {
    // A non-writable new best is announced later by OnConnectionStateChange, once it becomes
    // writable.
    best_announced_ = false;
  }
  SignalRouteChange(this, conn->remote_candidate().address);
}

void P2PTransportChannel::AnnounceBest(Connection* conn) {
  best_announced_ = true;
  std::string text = conn->ToPathString();
  SignalBestConnectChanged(text);
  ZLOG(LS_INFO) << text;
}

Connection* P2PTransportChannel::GetBestConnectionOnNetwork(
    talk_base::Network* network) {
  // The current best takes priority over sorted order on its own network.
  if (best_connection_ && best_connection_->port()->network() == network)
    return best_connection_;
  for (Connection* conn : connections_)
    if (conn->port()->network() == network) return conn;
  return nullptr;
}

void P2PTransportChannel::HandleWritable() {
  // Only on the change into writable are gathering stopped and the pending reallocation cancelled,
  // so no new generation starts while the channel stays writable.
  if (!writable()) {
    for (PortAllocatorSession* session : allocator_sessions_)
      if (session->IsAllocating()) session->StopGetAllPorts();
    worker_thread_->Clear(this, MSG_ALLOCATE);
  }
  was_writable_ = true;
  was_timed_out_ = false;
  set_writable(true);
}

void P2PTransportChannel::HandleNotWritable() {
  // Losing writability requests signalling once, which starts the next generation; later
  // not-writable sorts do not repeat it.
  if (was_writable_) {
    was_writable_ = false;
    OnAllocate();
  }
  was_timed_out_ = false;
  set_writable(false);
}

void P2PTransportChannel::HandleAllTimedOut() {
  // A new generation is requested only on entering the timed-out state, never on each sort while
  // in it.
  if (!was_timed_out_) OnAllocate();
  was_writable_ = false;
  was_timed_out_ = true;
  set_writable(false);
}

void P2PTransportChannel::OnAllocate() {
  // The flag must be set before the signal, because OnSignalingReady may run inside it and acts
  // only while the flag is set.
  waiting_for_signaling_ = true;
  SignalRequestSignaling();
}

// ---- pinging ---------------------------------------------------------------------

void P2PTransportChannel::OnPing() {
  // The interval is p2p_ping_writable_ms while the channel is writable and p2p_ping_unwritable_ms
  // otherwise.
  UpdateConnectionStates();
  if (Connection* conn = FindNextPingableConnection())
    conn->Ping(talk_base::Time());
  int delay = static_cast<int>(writable()
                                   ? vexa::settings::p2p_ping_writable_ms()
                                   : vexa::settings::p2p_ping_unwritable_ms());
  worker_thread_->PostDelayed(delay, this, MSG_PING);
}

Connection* P2PTransportChannel::FindNextPingableConnection() {
  // The best connection is pinged once p2p_best_ping_ms has passed since its last ping. Otherwise
  // the pingable connection pinged longest ago is chosen, or null when none is pingable.
  uint32_t now = talk_base::Time();
  // A best connection whose socket closed is writable until it times out,
  // but a check needs a connected path.
  if (best_connection_ && best_connection_->writable() &&
      best_connection_->connected() &&
      now >= best_connection_->last_ping_sent() +
                 static_cast<uint32_t>(vexa::settings::p2p_best_ping_ms()))
    return best_connection_;
  Connection* oldest = nullptr;
  for (Connection* conn : connections_) {
    if (!IsPingable(conn)) continue;
    if (oldest == nullptr || conn->last_ping_sent() < oldest->last_ping_sent())
      oldest = conn;
  }
  return oldest;
}

bool P2PTransportChannel::IsPingable(Connection* conn) {
  if (!conn->connected()) return false;
  // A writable channel skips connections whose writes timed out. An unwritable one still pings
  // them while their reads have not timed out.
  if (writable()) return conn->write_state() != Connection::STATE_WRITE_TIMEOUT;
  return conn->write_state() != Connection::STATE_WRITE_TIMEOUT ||
         conn->read_state() != Connection::STATE_READ_TIMEOUT;
}

// ---- ports and candidates ----------------------------------------------------

void P2PTransportChannel::AddAllocatorSession(PortAllocatorSession* session) {
  // A channel that stays unconnected starts a generation every few seconds;
  // only the newest one gathers.
  for (PortAllocatorSession* older : allocator_sessions_)
    if (older->IsAllocating()) older->StopGetAllPorts();
  // The generation is the session's index, 0 for the first. ports_ is cleared, so later remote
  // candidates pair only with this session's ports; older connections stay in connections_.
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  allocator_sessions_.push_back(session);
  ports_.clear();
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalCandidatesReady.connect(
      this, &P2PTransportChannel::OnCandidatesReady);
  session->BeginAllocation();
  // Full port gathering starts only once a remote candidate exists (see RememberRemoteCandidate).
  if (pinging_started_) session->StartGetAllPorts();
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession* session,
                                      Port* port) {
  // Options set before this port existed are applied before it is paired.
  for (const auto& option : options_) {
    if (port->SetOption(static_cast<talk_base::Socket::Option>(option.first),
                        option.second) < 0) {
      LOG_J(LS_WARNING, port) << "SetOption(" << option.first << ", "
                              << option.second
                              << ") failed: " << port->GetError();
    }
  }
  ports_.push_back(port);
  port->SignalUnknownAddress.connect(this,
                                     &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  std::vector<RemoteCandidate> remotes = remote_candidates_;
  for (const RemoteCandidate& remote : remotes) {
    // Each pairing keeps the candidate's origin, so a candidate learned on a port that has since
    // been deleted still counts as ORIGIN_OTHER_PORT.
    CreateConnection(port, remote, remote.origin_port(), remote.origin_gone(),
                     false);
  }
  SortConnections();
}

void P2PTransportChannel::OnCandidatesReady(
    PortAllocatorSession* session, const std::vector<Candidate>& candidates) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    ZLOG(LS_INFO) << "OnCandidatesReady() candidates[" << i << "], ("
                  << Describe(candidate) << ");";
    // The peer refuses a whole transport element at such a candidate (a
    // relay port's user name comes from the relay service): leave out only
    // this one. The user name is a relay credential and stays out of the
    // log.
    if (candidate.username.size() > kMaxUsernameLength ||
        !IsBase64String(candidate.username)) {
      LOG_J(LS_WARNING, this) << "Candidate left out, its user name does not "
                                 "fit a candidate element: "
                              << Describe(candidate);
      continue;
    }
    SignalChannelMessage(this, transport_->WriteCandidate(candidate));
  }
}

bool P2PTransportChannel::CreateConnections(const Candidate& remote,
                                            Port* origin_port, bool readable) {
  bool created = false;
  std::vector<Port*> ports = ports_;
  // Newest ports are paired first. created reports only the connection on origin_port, so it is
  // always false when the origin port is null.
  for (std::vector<Port*>::reverse_iterator it = ports.rbegin();
       it != ports.rend(); ++it) {
    if (CreateConnection(*it, remote, origin_port, false, readable) &&
        *it == origin_port)
      created = true;
  }
  // The origin port may belong to an older generation that ports_ no longer lists.
  if (origin_port != nullptr &&
      std::find(ports.begin(), ports.end(), origin_port) == ports.end()) {
    if (CreateConnection(origin_port, remote, origin_port, false, readable))
      created = true;
  }
  // The candidate is remembered even when no connection was created, so ports that become ready
  // later can pair with it.
  RememberRemoteCandidate(remote, origin_port);
  return created;
}

bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote,
                                           Port* origin_port, bool origin_gone,
                                           bool readable) {
  Connection* conn = port->GetConnection(remote.address);
  if (conn != nullptr) {
    // An existing connection to the same address is kept. A differing candidate there is refused
    // and returns false.
    if (!Equivalent(conn->remote_candidate(), remote)) {
      LOG(LS_INFO) << "Attempt to change a remote candidate";
      return false;
    }
  } else {
    CandidateOrigin origin;
    if (origin_port == port) {
      origin = ORIGIN_THIS_PORT;
    } else if (origin_port != nullptr || origin_gone) {
      origin = ORIGIN_OTHER_PORT;
    } else {
      origin = ORIGIN_MESSAGE;
    }
    conn = port->CreateConnection(remote, origin);
    if (conn == nullptr) return false;
    connections_.push_back(conn);
    conn->SignalReadPacket.connect(this, &P2PTransportChannel::OnReadPacket);
    conn->SignalStateChange.connect(
        this, &P2PTransportChannel::OnConnectionStateChange);
    conn->SignalDestroyed.connect(this,
                                  &P2PTransportChannel::OnConnectionDestroyed);
  }
  // A readable call comes from a received STUN request, which counts as a ping the connection has
  // received.
  if (readable) conn->ReceivedPing();
  return true;
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& remote,
                                                  Port* origin_port) {
  for (std::vector<RemoteCandidate>::iterator it = remote_candidates_.begin();
       it != remote_candidates_.end();) {
    // A newer generation drops every older one. For example, with known candidates of generation 0
    // and a new one of generation 1, the generation 0 candidates are erased.
    if (it->generation < remote.generation) {
      LOG(LS_INFO) << "Pruning candidate from old generation: "
                   << it->address.ToString();
      it = remote_candidates_.erase(it);
    } else {
      ++it;
    }
  }
  for (const RemoteCandidate& known : remote_candidates_) {
    if (Equivalent(known, remote)) {
      LOG(LS_INFO) << "Duplicate candidate: " << remote.address.ToString();
      return;
    }
  }
  remote_candidates_.push_back(RemoteCandidate(remote, origin_port));
  ZLOG(LS_INFO) << "RememberRemoteCandidate(" << Describe(remote) << ");";
  // The first remembered remote candidate starts full gathering on the newest session, unless it
  // is already allocating.
  if (!pinging_started_) {
    pinging_started_ = true;
    // Older generations were stopped when the newest began; only the
    // newest gathers.
    if (!allocator_sessions_.empty() &&
        !allocator_sessions_.back()->IsAllocating())
      allocator_sessions_.back()->StartGetAllPorts();
  }
}

void P2PTransportChannel::OnUnknownAddress(
    Port* port, const talk_base::SocketAddress& addr, StunMessage* stun_msg,
    const std::string& remote_username) {
  // The channel takes ownership of the STUN request; it is freed on every return path.
  std::unique_ptr<StunMessage> request(stun_msg);
  const RemoteCandidate* match = nullptr;
  for (const RemoteCandidate& remote : remote_candidates_) {
    // Matching is by user name alone, and the first match wins.
    if (remote.username == remote_username) {
      match = &remote;
      break;
    }
  }
  const std::string where =
      "OnUnknownAddress(" + port->name() + ":" + addr.ToString() + "), ";
  if (match == nullptr) {
    ZLOG(LS_INFO) << where << "no candidate matching, send binding error msg.";
    port->SendBindingErrorResponse(request.get(), addr, 430,
                                   STUN_ERROR_REASON_STALE_CREDENTIALS);
    return;
  }
  Candidate candidate = *match;
  // The matched candidate is reused with the address the request actually came from.
  candidate.address = addr;
  if (CreateConnections(candidate, port, true)) {
    ZLOG(LS_INFO) << where << "CreateConnections ok, send binding ok msg.";
    port->SendBindingResponse(request.get(), addr);
    SortConnections();
  } else {
    ZLOG(LS_INFO) << where << "CreateConnections error, send binding error msg.";
    port->SendBindingErrorResponse(request.get(), addr, 500,
                                   STUN_ERROR_REASON_SERVER_ERROR);
  }
}

void P2PTransportChannel::OnPortDestroyed(Port* port) {
  std::vector<Port*>::iterator it = std::find(ports_.begin(), ports_.end(), port);
  if (it != ports_.end()) ports_.erase(it);
  // These candidates keep origin_gone, so later pairings still mark them ORIGIN_OTHER_PORT.
  for (RemoteCandidate& remote : remote_candidates_)
    if (remote.origin_port() == port) remote.ForgetOrigin();
  LOG(LS_INFO) << "Removed port from p2p socket: " << ports_.size()
               << " remaining";
}

// ---- connections ---------------------------------------------------------------

void P2PTransportChannel::OnConnectionStateChange(Connection* connection) {
  // The sort is deferred through a posted message. A best connection that becomes writable after
  // being chosen is announced here.
  RequestSort();
  if (connection->writable() && connection == best_connection_ &&
      !best_announced_)
    AnnounceBest(connection);
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
  std::vector<Connection*>::iterator it =
      std::find(connections_.begin(), connections_.end(), connection);
  if (it != connections_.end()) connections_.erase(it);
  LOG_J(LS_INFO, this) << "Removed connection (" << connections_.size()
                       << " remaining)";
  // The best is cleared at once so senders stop using it; the posted sort then chooses a
  // successor.
  if (connection == best_connection_) {
    SwitchBestConnectionTo(nullptr);
    RequestSort();
  }
}

void P2PTransportChannel::OnReadPacket(Connection* connection,
                                       const char* data, size_t len) {
  // Packets from every connection are passed on, not only those from the best one.
  SignalReadPacket(this, data, len);
}

}  // namespace cricket
