/*
 * Gathers local, STUN, TCP and relay candidates for a peer-to-peer session on every network
 * interface. The allocator creates sessions and remembers the lowest phase in which any connection
 * became writable. A session runs on the network thread that called BeginAllocation and turns its
 * STUN and relay addresses into a PortConfiguration. It then sweeps the networks periodically and
 * creates one AllocationSequence per new network. Each sequence walks the phases in timed steps,
 * creating ports through AddPort; a ready port's candidates are signalled only once its sequence
 * has allowed their protocol.
 */
#include "p2p/basic_port_allocator.h"

#include <algorithm>

#include "p2p/connection.h"
#include "p2p/port.h"
#include "p2p/stun_port.h"
#include "p2p/tcp_port.h"
#include "p2p/udp_port.h"
#include "platform/settings.h"
#include "talk/base/check.h"
#include "talk/base/helpers.h"
#include "talk/base/logging.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

// Indexed by phase number. kPhaseCodes maps the same index to the code sent through
// SignalAllocatorPhaseChanged.
const char* const kPhaseNames[kNumPhases] = {"Udp", "Relay", "Tcp", "SslTcp"};
const int kPhaseCodes[kNumPhases] = {ALLOCATOR_PHASE_UDP, ALLOCATOR_PHASE_RELAY,
                                     ALLOCATOR_PHASE_TCP,
                                     ALLOCATOR_PHASE_SSLTCP};

// The session sets these preferences on each port it adds; a relay server's preference_modifier is
// added to kRelayPreference.
const float kUdpPreference = 1.0f;
const float kStunPreference = 0.9f;
const float kTcpPreference = 0.8f;
const float kRelayPreference = 0.5f;

// Length of the random user name and password of a basic configuration.
const int kCredentialLength = 16;

const uint32_t kLoopbackIp = 0x7F000001;

// The phase that produced a local candidate of the ports made here.
int LocalCandidateToPhase(const Candidate& candidate) {
  // Local TCP maps to PHASE_TCP and STUN to PHASE_UDP, because AllocationSequence::Step creates
  // those ports in those phases.
  if (candidate.type == LOCAL_PORT_TYPE) {
    if (candidate.protocol == "udp") return PHASE_UDP;
    if (candidate.protocol == "tcp") return PHASE_TCP;
  } else if (candidate.type == STUN_PORT_TYPE) {
    return PHASE_UDP;
  } else if (candidate.type == RELAY_PORT_TYPE) {
    // For a relay candidate the protocol picks the phase; only a UDP relay maps to PHASE_RELAY.
    if (candidate.protocol == "udp") return PHASE_RELAY;
    if (candidate.protocol == "tcp") return PHASE_TCP;
    if (candidate.protocol == "ssltcp") return PHASE_SSLTCP;
  }
  TB_CHECK(false, "LocalCandidateToPhase");
}

}  // namespace

// ---- PortConfiguration ---------------------------------------------------------

PortConfiguration::PortConfiguration(const talk_base::SocketAddress& stun_address,
                                     const std::string& username,
                                     const std::string& password,
                                     const std::string& magic_cookie)
    : stun_address(stun_address),
      username(username),
      password(password),
      magic_cookie(magic_cookie) {}

// Each relay server added here becomes one RelayPort per network in AddRelayPorts.
void PortConfiguration::AddRelayServer(
    const std::vector<ProtocolAddress>& addresses, float preference_modifier) {
  RelayServerConfig relay;
  relay.addresses = addresses;
  relay.preference_modifier = preference_modifier;
  relays.push_back(relay);
}

// ---- BasicPortAllocator ----------------------------------------------------------

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager)
    : network_manager_(network_manager),
      stun_address_(nullptr),
      relay_address_(nullptr),
      best_writable_phase_(-1) {}

BasicPortAllocator::BasicPortAllocator(
    talk_base::NetworkManager* network_manager,
    const talk_base::SocketAddress* stun_address,
    const talk_base::SocketAddress* relay_address)
    : network_manager_(network_manager),
      stun_address_(stun_address),
      relay_address_(relay_address),
      best_writable_phase_(-1) {}

BasicPortAllocator::~BasicPortAllocator() {}

PortAllocatorSession* BasicPortAllocator::CreateSession(
    const std::string& name, const std::string& session_type) {
  // The caller owns the session. It shares this allocator's STUN and relay address pointers, which
  // must outlive it.
  return new BasicPortAllocatorSession(this, name, session_type, stun_address_,
                                       relay_address_);
}

// Until a phase is recorded, an HTTPS or unknown proxy reports PHASE_RELAY, so new sequences put
// every phase up to it in step zero. Otherwise -1 means nothing is known yet.
int BasicPortAllocator::BestWritablePhase() const {
  if (best_writable_phase_ == -1 &&
      (proxy().type == talk_base::PROXY_HTTPS ||
       proxy().type == talk_base::PROXY_UNKNOWN))
    return PHASE_RELAY;
  return best_writable_phase_;
}

// Keeps the lowest phase number seen; -1 means none yet.
void BasicPortAllocator::RecordWritablePhase(int phase) {
  if (best_writable_phase_ == -1 || phase < best_writable_phase_)
    best_writable_phase_ = phase;
}

// ---- BasicPortAllocatorSession ---------------------------------------------------

BasicPortAllocatorSession::BasicPortAllocatorSession(
    BasicPortAllocator* allocator, const std::string& name,
    const std::string& session_type)
    : BasicPortAllocatorSession(allocator, name, session_type, nullptr,
                                nullptr, 'A') {}

BasicPortAllocatorSession::BasicPortAllocatorSession(
    BasicPortAllocator* allocator, const std::string& name,
    const std::string& session_type,
    const talk_base::SocketAddress* stun_address,
    const talk_base::SocketAddress* relay_address)
    : BasicPortAllocatorSession(allocator, name, session_type, stun_address,
                                relay_address, 'B') {}

BasicPortAllocatorSession::BasicPortAllocatorSession(
    BasicPortAllocator* allocator, const std::string& name,
    const std::string& session_type,
    const talk_base::SocketAddress* stun_address,
    const talk_base::SocketAddress* relay_address, char form)
    : PortAllocatorSession(allocator->flags()),
      allocator_(allocator),
      name_(name),
      session_type_(session_type),
      network_thread_(nullptr),
      allocation_started_(false),
      running_(false),
      stun_address_(stun_address),
      relay_address_(relay_address) {
  // The 'A' or 'B' marks only which public constructor made the session.
  ZLOG(LS_INFO) << "A new P2P allocator[" << form << "] session, name(" << name
                << "), type(" << session_type << ").";
}

// Pending messages for this session are dropped first, so none reaches it after destruction.
BasicPortAllocatorSession::~BasicPortAllocatorSession() {
  if (network_thread_ != nullptr) network_thread_->Clear(this);
  std::vector<PortData> ports;
  ports.swap(ports_);
  for (const PortData& data : ports) delete data.port;
  for (PortConfiguration* config : configs_) delete config;
  // Sequences are deleted while the session still exists, since each destructor reaches the
  // network thread through session_.
  for (AllocationSequence* seq : sequences_) delete seq;
}

std::vector<Port*> BasicPortAllocatorSession::ports() const {
  std::vector<Port*> list;
  for (const PortData& data : ports_) list.push_back(data.port);
  return list;
}

void BasicPortAllocatorSession::CheckThread(const char* where) {
  TB_CHECK(network_thread_ == talk_base::Thread::Current(), where);
}

// Must run on the network thread. The current thread becomes network_thread_, which CheckThread
// and every later post use.
void BasicPortAllocatorSession::BeginAllocation() {
  network_thread_ = talk_base::Thread::Current();
  network_thread_->Post(this, MSG_REQUEST_CONFIG);
  // The first shake comes after ShakeDelay(), and Shake reschedules itself.
  if (flags() & PORTALLOCATOR_ENABLE_SHAKER)
    network_thread_->PostDelayed(ShakeDelay(), this, MSG_SHAKE_TIMER);
}

void BasicPortAllocatorSession::StartGetAllPorts() {
  CheckThread("BasicPortAllocatorSession::StartGetAllPorts");
  running_ = true;
  // Sweeps are rescheduled only once one has run; before that, the sweep posted by AllocatePorts
  // starts the cycle.
  if (allocation_started_) {
    network_thread_->PostDelayed(
        static_cast<int>(vexa::settings::alloc_sweep_ms()), this,
        MSG_SWEEP_NETWORKS);
  }
  // Sequences created while stopped are idle and must be started here. Ports already held are
  // started again.
  for (AllocationSequence* seq : sequences_) seq->Start();
  for (const PortData& data : ports_) data.port->Start();
}

void BasicPortAllocatorSession::StopGetAllPorts() {
  CheckThread("BasicPortAllocatorSession::StopGetAllPorts");
  running_ = false;
  // Cancels pending sweeps and sequence steps; ports already created are not stopped here.
  network_thread_->Clear(this, MSG_SWEEP_NETWORKS);
  for (AllocationSequence* seq : sequences_) seq->Stop();
  SignalAllocatorPhaseChanged(name_, ALLOCATOR_PHASE_STOPPED);
}

// Without a STUN address the configuration stays null, and sequences then create no STUN or relay
// ports. The relay credentials are fresh random strings for each session.
void BasicPortAllocatorSession::RequestConfiguration() {
  PortConfiguration* config = nullptr;
  if (stun_address_ != nullptr) {
    config = new PortConfiguration(*stun_address_,
                                   CreateRandomString(kCredentialLength),
                                   CreateRandomString(kCredentialLength), "");
    if (relay_address_ != nullptr) {
      config->AddRelayServer(
          std::vector<ProtocolAddress>(1,
                                       ProtocolAddress(*relay_address_, PROTO_UDP)),
          0.0f);
    }
  }
  // A relay address without a STUN address has no configuration to go
  // into; no allocator of this program is made that way.
  PostConfiguration(config);
}

// Ownership of a non-null config passes to configs_ in OnConfigurationArrived, and the destructor
// deletes it.
void BasicPortAllocatorSession::PostConfiguration(PortConfiguration* config) {
  network_thread_->Post(this, MSG_CONFIG_ARRIVED, config);
}

void BasicPortAllocatorSession::OnMessage(talk_base::Message* msg) {
  CheckThread("BasicPortAllocatorSession::OnMessage");
  switch (msg->message_id) {
    case MSG_REQUEST_CONFIG:
      RequestConfiguration();
      break;
    case MSG_CONFIG_ARRIVED:
      OnConfigurationArrived(static_cast<PortConfiguration*>(msg->pdata));
      break;
    case MSG_SWEEP_NETWORKS:
      SweepNetworks();
      break;
    case MSG_SHAKE_TIMER:
      Shake();
      break;
    default:
      // Sequence steps go to AllocationSequence::OnMessage instead, because they are posted with
      // the sequence as handler.
      TB_CHECK(false, "BasicPortAllocatorSession::OnMessage");
  }
}

void BasicPortAllocatorSession::OnConfigurationArrived(
    PortConfiguration* config) {
  // Only the newest configuration is given to sequences created by later sweeps.
  if (config != nullptr) configs_.push_back(config);
  AllocatePorts();
}

void BasicPortAllocatorSession::AllocatePorts() {
  // The proxy and user agent are set through Port's static setters before the sweep posted next
  // creates any sequence.
  if (allocator_->proxy().type != talk_base::PROXY_NONE) {
    Port::set_agent(allocator_->user_agent());
    Port::set_proxy(allocator_->proxy());
  }
  network_thread_->Post(this, MSG_SWEEP_NETWORKS);
}

// Adds a sequence for each network not yet matched, using the newest configuration. While running,
// it reschedules itself every alloc_sweep_ms so interfaces that appear later are picked up.
void BasicPortAllocatorSession::SweepNetworks() {
  std::vector<talk_base::Network*> networks;
  allocator_->network_manager()->GetNetworks(networks);
  PortConfiguration* config = configs_.empty() ? nullptr : configs_.back();
  for (talk_base::Network* network : networks) {
    if (HasSequenceFor(network)) continue;
    // The sequence's constructor runs step zero at once, so step-zero ports exist even while the
    // session is not running.
    AllocationSequence* seq = new AllocationSequence(this, network, config);
    if (running_) seq->Start();
    sequences_.push_back(seq);
  }
  allocation_started_ = true;
  if (running_) {
    network_thread_->PostDelayed(
        static_cast<int>(vexa::settings::alloc_sweep_ms()), this,
        MSG_SWEEP_NETWORKS);
  }
}

bool BasicPortAllocatorSession::HasSequenceFor(talk_base::Network* network) {
  for (AllocationSequence* seq : sequences_)
    if (seq->Matches(network)) return true;
  return false;
}

// Takes ownership of port. A loopback port is deleted here and false is returned; an accepted port
// stays in ports_ until it signals destruction or the session ends. Name, generation and
// preference are set before PrepareAddress, so the candidates it produces carry them.
bool BasicPortAllocatorSession::AddPort(Port* port, AllocationSequence* seq,
                                        float pref, bool prepare) {
  if (port == nullptr) return false;
  // A loopback interface is no way to a peer, unless the allow-loopback
  // setting says the peer is on this machine. Nobody else holds the port.
  if (port->network()->ip() == kLoopbackIp &&
      !vexa::settings::p2p_allow_loopback()) {
    delete port;
    return false;
  }
  port->set_name(name_);
  port->set_generation(generation());
  port->set_preference(pref);
  // ready starts false; OnAddressReady sets it once.
  ports_.push_back(PortData{port, seq, false});
  port->SignalAddressReady.connect(this,
                                   &BasicPortAllocatorSession::OnAddressReady);
  port->SignalConnectionCreated.connect(
      this, &BasicPortAllocatorSession::OnConnectionCreated);
  port->SignalDestroyed.connect(this,
                                &BasicPortAllocatorSession::OnPortDestroyed);
  LOG_J(LS_INFO, port) << "Added port to allocator";
  // Relay ports pass false here because AddRelayPorts prepares them after adding their server
  // addresses.
  if (prepare) port->PrepareAddress();
  if (running_) port->Start();
  return true;
}

BasicPortAllocatorSession::PortData* BasicPortAllocatorSession::FindPort(
    Port* port) {
  for (PortData& data : ports_)
    if (data.port == port) return &data;
  return nullptr;
}

// Only a port's first address-ready signal counts. It reports the port, then only the candidates
// whose protocol the port's sequence already allows; the rest go out later through
// AnnounceProtocolCandidates.
void BasicPortAllocatorSession::OnAddressReady(Port* port) {
  PortData* data = FindPort(port);
  TB_CHECK(data != nullptr, "BasicPortAllocatorSession::OnAddressReady");
  if (data->ready) return;
  data->ready = true;
  AllocationSequence* seq = data->sequence;
  SignalPortReady(this, port);

  std::vector<Candidate> candidates;
  for (const Candidate& candidate : port->candidates()) {
    ProtocolType proto;
    // A candidate with an unrecognised protocol name is dropped.
    if (!StringToProto(candidate.protocol.c_str(), &proto)) continue;
    if (seq->IsProtocolAllowed(proto)) candidates.push_back(candidate);
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

// Called when a sequence allows a protocol. It sends the matching candidates of that sequence's
// ready ports, which OnAddressReady held back; ports not yet ready send theirs when they become
// ready.
void BasicPortAllocatorSession::AnnounceProtocolCandidates(
    AllocationSequence* seq, ProtocolType proto) {
  std::vector<Candidate> candidates;
  const std::string text = ProtoToString(proto);
  for (const PortData& data : ports_) {
    if (data.sequence != seq || !data.ready) continue;
    for (const Candidate& candidate : data.port->candidates())
      if (candidate.protocol == text) candidates.push_back(candidate);
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

// Every port signalling here must have come through AddPort, or the check fails.
void BasicPortAllocatorSession::OnPortDestroyed(Port* port) {
  std::vector<PortData>::iterator it = std::find_if(
      ports_.begin(), ports_.end(),
      [port](const PortData& data) { return data.port == port; });
  TB_CHECK(it != ports_.end(), "BasicPortAllocatorSession::OnPortDestroyed");
  ports_.erase(it);
  LOG_J(LS_INFO, port) << "Removed port from allocator (" << ports_.size()
                       << " remaining)";
}

// Connections are watched only to learn in which phase one becomes writable.
void BasicPortAllocatorSession::OnConnectionCreated(Port* port,
                                                    Connection* conn) {
  conn->SignalStateChange.connect(
      this, &BasicPortAllocatorSession::OnConnectionStateChange);
}

// Records the phase of the writable connection's local candidate, which later sequences use to
// choose their step-zero phases.
void BasicPortAllocatorSession::OnConnectionStateChange(Connection* conn) {
  if (conn->write_state() == Connection::STATE_WRITABLE)
    allocator_->RecordWritablePhase(
        LocalCandidateToPhase(conn->local_candidate()));
}

// A minimum of 1000 ms and a range of 500 give a delay from 1000 to 1500 ms; a range of 0 or less
// gives the minimum exactly.
int BasicPortAllocatorSession::ShakeDelay() {
  int range = static_cast<int>(vexa::settings::alloc_shake_range_ms());
  int delay = static_cast<int>(vexa::settings::alloc_shake_min_ms());
  if (range > 0) delay += static_cast<int>(CreateRandomId() % (range + 1u));
  return delay;
}

// Connections of ready ports are collected into a list first and destroyed only after the walk
// over every port's connections is finished.
void BasicPortAllocatorSession::Shake() {
  ZLOG(LS_INFO) << ">>>>> SHAKE <<<<< >>>>> SHAKE <<<<< >>>>> SHAKE <<<<<";
  std::vector<Port*> ports;
  std::vector<Connection*> connections;
  for (const PortData& data : ports_)
    if (data.ready) ports.push_back(data.port);
  for (Port* port : ports)
    for (const auto& entry : port->connections())
      connections.push_back(entry.second);
  ZLOG(LS_INFO) << ">>>>> Destroying " << ports.size() << " ports and "
                << connections.size() << " connections";
  for (Connection* conn : connections) conn->Destroy();
  // Reschedules while running or when there was anything to destroy; an idle, stopped session lets
  // the timer lapse.
  if (running_ || !ports.empty() || !connections.empty())
    network_thread_->PostDelayed(ShakeDelay(), this, MSG_SHAKE_TIMER);
}

// ---- AllocationSequence ------------------------------------------------------------

AllocationSequence::AllocationSequence(BasicPortAllocatorSession* session,
                                       talk_base::Network* network,
                                       PortConfiguration* config)
    : session_(session),
      network_(network),
      ip_(network->ip()),
      config_(config),
      running_(false),
      step_(0) {
  // Phases up to the best writable one share step zero, and later ones follow one step each. Best
  // 2 gives steps 0, 0, 0, 1 for phases 0 to 3; best -1, treated as 0, gives 0, 1, 2, 3.
  int best = session->allocator()->BestWritablePhase();
  if (best < 0) best = 0;
  ZLOG(LS_INFO) << "Start a new allocate sequence, last_phase_in_step_zero is "
                << best;
  for (int phase = 0; phase < kNumPhases; ++phase)
    step_of_phase_[phase] = std::max(phase - best, 0);
  // Step zero runs here at once; Start only schedules the steps after it.
  Step();
}

// Drops any pending step, so none reaches a deleted sequence.
AllocationSequence::~AllocationSequence() {
  session_->network_thread()->Clear(this);
}

bool AllocationSequence::Matches(talk_base::Network* network) const {
  // Compares the pointer and the address captured at construction. A network whose address changed
  // no longer matches and gets a new sequence at the next sweep.
  return network == network_ && network->ip() == ip_;
}

// The first scheduled step waits alloc_first_step_ms, and each Step while running posts the next
// after alloc_step_ms.
void AllocationSequence::Start() {
  running_ = true;
  session_->network_thread()->PostDelayed(
      static_cast<int>(vexa::settings::alloc_first_step_ms()), this,
      BasicPortAllocatorSession::MSG_ALLOCATION_PHASE);
}

// Only step messages are cleared. step_ keeps its value, so a later Start continues from the next
// step.
void AllocationSequence::Stop() {
  running_ = false;
  session_->network_thread()->Clear(
      this, BasicPortAllocatorSession::MSG_ALLOCATION_PHASE);
}

void AllocationSequence::OnMessage(talk_base::Message* msg) {
  TB_CHECK(msg->message_id == BasicPortAllocatorSession::MSG_ALLOCATION_PHASE,
           "AllocationSequence::OnMessage");
  Step();
}

// Runs each phase whose step equals step_, in phase order, signalling the phase change before its
// ports are created, then advances step_.
void AllocationSequence::Step() {
  for (int phase = 0; phase < kNumPhases; ++phase) {
    if (step_of_phase_[phase] != step_) continue;
    ZLOG(LS_INFO) << network_->ToString()
                  << ": Allocation Phase=" << kPhaseNames[phase]
                  << " (Step=" << step_ << ")";
    session_->SignalAllocatorPhaseChanged(session_->name(), kPhaseCodes[phase]);
    switch (phase) {
      case PHASE_UDP:
        AddUdpPort();
        AddStunPort();
        // Allowing UDP after the ports are added announces any UDP candidates already ready; later
        // ones pass OnAddressReady's filter.
        AllowProtocol(PROTO_UDP);
        break;
      case PHASE_RELAY:
        AddRelayPorts();
        break;
      case PHASE_TCP:
        AddTcpPort();
        AllowProtocol(PROTO_TCP);
        AllowProtocol(PROTO_SSLTCP);
        break;
      // Creates no port: SSL-TCP candidates are already allowed in the TCP phase.
      case PHASE_SSLTCP:
        break;
    }
  }
  ++step_;
  if (running_) {
    session_->network_thread()->PostDelayed(
        static_cast<int>(vexa::settings::alloc_step_ms()), this,
        BasicPortAllocatorSession::MSG_ALLOCATION_PHASE);
  }
}

// Each protocol is listed and announced at most once per sequence.
void AllocationSequence::AllowProtocol(ProtocolType proto) {
  if (IsProtocolAllowed(proto)) return;
  protocols_.push_back(proto);
  session_->AnnounceProtocolCandidates(this, proto);
}

bool AllocationSequence::IsProtocolAllowed(ProtocolType proto) const {
  return std::find(protocols_.begin(), protocols_.end(), proto) !=
         protocols_.end();
}

void AllocationSequence::AddUdpPort() {
  if (session_->flags() & PORTALLOCATOR_DISABLE_UDP) return;
  Port* port = new UDPPort(session_->network_thread(), nullptr, network_,
                           talk_base::SocketAddress(ip_, 0));
  session_->AddPort(port, this, kUdpPreference, true);
}

void AllocationSequence::AddStunPort() {
  // No STUN port without a configuration or with a zero STUN IP.
  if ((session_->flags() & PORTALLOCATOR_DISABLE_STUN) || config_ == nullptr ||
      config_->stun_address.ip() == 0)
    return;
  Port* port = new StunPort(session_->network_thread(), nullptr, network_,
                            talk_base::SocketAddress(ip_, 0),
                            config_->stun_address);
  session_->AddPort(port, this, kStunPreference, true);
}

void AllocationSequence::AddTcpPort() {
  if (session_->flags() & PORTALLOCATOR_DISABLE_TCP) return;
  Port* port = new TCPPort(session_->network_thread(), nullptr, network_,
                           talk_base::SocketAddress(ip_, 0));
  session_->AddPort(port, this, kTcpPreference, true);
}

// One RelayPort per configured server, preferred at kRelayPreference plus the server's modifier;
// for the server RequestConfiguration adds, that is 0.5 + 0.0.
void AllocationSequence::AddRelayPorts() {
  if ((session_->flags() & PORTALLOCATOR_DISABLE_RELAY) || config_ == nullptr)
    return;
  for (const RelayServerConfig& relay : config_->relays) {
    RelayPort* port = new RelayPort(
        session_->network_thread(), nullptr, network_,
        talk_base::SocketAddress(ip_, 0), config_->username,
        config_->password, config_->magic_cookie);
    // Added before its addresses: each external address becomes a
    // candidate, which needs the name, generation and preference set here.
    // A refused port (loopback) is gone already.
    if (!session_->AddPort(port, this,
                           kRelayPreference + relay.preference_modifier, false))
      continue;
    for (const ProtocolAddress& address : relay.addresses) {
      port->AddServerAddress(address);
      port->AddExternalAddress(address);
    }
    // Prepared only once its server addresses are in place, which is why AddPort was told not to
    // prepare it.
    port->PrepareAddress();
  }
}

}  // namespace cricket
