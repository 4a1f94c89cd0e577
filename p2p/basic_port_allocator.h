// The basic port allocator: its sessions obtain a port configuration (STUN
// server, relay credentials and servers), then run one allocation sequence
// per network interface, which creates ports in four phases, one phase per
// step: UDP and STUN, relay, TCP, SSL-TCP. A candidate is released to the
// channel only once its port is ready and its sequence has reached the
// phase that allows its protocol. The allocator learns across sessions:
// the phase of every connection that became writable is recorded, and
// later sequences run every phase up to the lowest recorded one at once.
//
// Threads: a session, its sequences and its ports live on the session's
// network thread (the thread that called BeginAllocation); their messages,
// timers and signals all run there and nothing locks. Calling a session on
// another thread is a programming error and aborts. Ownership: a session
// owns its ports (deleted with it unless they went earlier by themselves),
// its configurations and its sequences; the network manager owns the
// networks; the allocator must outlive its sessions.
#ifndef P2P_BASIC_PORT_ALLOCATOR_H_
#define P2P_BASIC_PORT_ALLOCATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/port_allocator.h"
#include "p2p/relay_port.h"
#include "talk/base/message_handler.h"
#include "talk/base/socket_address.h"

namespace talk_base {
class Network;
class NetworkManager;
class Thread;
}  // namespace talk_base

namespace cricket {

class AllocationSequence;
class Connection;

// Allocation phases in the order they run.
enum AllocationPhase {
  PHASE_UDP = 0,
  PHASE_RELAY = 1,
  PHASE_TCP = 2,
  PHASE_SSLTCP = 3,
  kNumPhases = 4,
};

struct RelayServerConfig {
  std::vector<ProtocolAddress> addresses;
  float preference_modifier;
};

// The STUN server and the relay credentials and servers a session gathers
// with. Travels as message data.
class PortConfiguration : public talk_base::MessageData {
 public:
  PortConfiguration(const talk_base::SocketAddress& stun_address,
                    const std::string& username, const std::string& password,
                    const std::string& magic_cookie);

  // Appends a server holding a copy of the list.
  void AddRelayServer(const std::vector<ProtocolAddress>& addresses,
                      float preference_modifier);

  talk_base::SocketAddress stun_address;
  std::string username;
  std::string password;
  std::string magic_cookie;
  std::vector<RelayServerConfig> relays;
};

class BasicPortAllocator : public PortAllocator {
 public:
  // Neither argument is owned.
  explicit BasicPortAllocator(talk_base::NetworkManager* network_manager);
  BasicPortAllocator(talk_base::NetworkManager* network_manager,
                     const talk_base::SocketAddress* stun_address,
                     const talk_base::SocketAddress* relay_address);
  ~BasicPortAllocator() override;

  talk_base::NetworkManager* network_manager() { return network_manager_; }

  PortAllocatorSession* CreateSession(const std::string& name,
                                      const std::string& session_type) override;

  // The lowest phase that gave a writable connection, -1 for none; behind
  // an HTTPS or unknown proxy the relay phase until one is recorded.
  int BestWritablePhase() const;
  void RecordWritablePhase(int phase);

 private:
  talk_base::NetworkManager* network_manager_;
  const talk_base::SocketAddress* stun_address_;
  const talk_base::SocketAddress* relay_address_;
  int best_writable_phase_;
};

class BasicPortAllocatorSession : public PortAllocatorSession,
                                  public talk_base::MessageHandler {
 public:
  enum {
    MSG_REQUEST_CONFIG = 1,
    MSG_CONFIG_ARRIVED = 2,
    MSG_SWEEP_NETWORKS = 3,
    MSG_ALLOCATION_PHASE = 4,
    MSG_SHAKE_TIMER = 5,
  };

  // The form of derived sessions that bring their own configuration.
  BasicPortAllocatorSession(BasicPortAllocator* allocator,
                            const std::string& name,
                            const std::string& session_type);
  BasicPortAllocatorSession(BasicPortAllocator* allocator,
                            const std::string& name,
                            const std::string& session_type,
                            const talk_base::SocketAddress* stun_address,
                            const talk_base::SocketAddress* relay_address);
  ~BasicPortAllocatorSession() override;

  BasicPortAllocator* allocator() { return allocator_; }
  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  talk_base::Thread* network_thread() { return network_thread_; }
  bool running() const { return running_; }
  // The ports recorded now, in creation order.
  std::vector<Port*> ports() const;
  size_t sequence_count() const { return sequences_.size(); }
  // The configurations received, in arrival order.
  const std::vector<PortConfiguration*>& configs() const { return configs_; }

  void BeginAllocation() override;
  void StartGetAllPorts() override;
  void StopGetAllPorts() override;
  bool IsAllocating() override { return running_; }

  // Runs on the network thread; posts the configuration back to it.
  virtual void RequestConfiguration();
  void OnMessage(talk_base::Message* msg) override;

  // Hands the configuration (may be null) to the network thread, which
  // takes ownership when it arrives.
  void PostConfiguration(PortConfiguration* config);

  // For the sequences. False when the port was refused (and deleted).
  bool AddPort(Port* port, AllocationSequence* seq, float pref, bool prepare);
  void AnnounceProtocolCandidates(AllocationSequence* seq,
                                  ProtocolType proto);

 private:
  // form is the letter of the start line: A for the derived sessions' form,
  // B for the basic allocator's.
  BasicPortAllocatorSession(BasicPortAllocator* allocator,
                            const std::string& name,
                            const std::string& session_type,
                            const talk_base::SocketAddress* stun_address,
                            const talk_base::SocketAddress* relay_address,
                            char form);

  struct PortData {
    Port* port;
    AllocationSequence* sequence;
    bool ready;
  };

  void OnConfigurationArrived(PortConfiguration* config);
  void AllocatePorts();
  void SweepNetworks();
  bool HasSequenceFor(talk_base::Network* network);
  void Shake();
  int ShakeDelay();
  void OnAddressReady(Port* port);
  void OnPortDestroyed(Port* port);
  void OnConnectionCreated(Port* port, Connection* conn);
  void OnConnectionStateChange(Connection* conn);
  PortData* FindPort(Port* port);
  void CheckThread(const char* where);

  BasicPortAllocator* allocator_;
  std::string name_;
  std::string session_type_;
  talk_base::Thread* network_thread_;
  bool allocation_started_;
  bool running_;
  std::vector<PortConfiguration*> configs_;
  std::vector<AllocationSequence*> sequences_;
  const talk_base::SocketAddress* stun_address_;
  const talk_base::SocketAddress* relay_address_;
  std::vector<PortData> ports_;
};

// The phase stepper of one session on one network.
class AllocationSequence : public talk_base::MessageHandler {
 public:
  // Runs the first step at once.
  AllocationSequence(BasicPortAllocatorSession* session,
                     talk_base::Network* network, PortConfiguration* config);
  ~AllocationSequence() override;

  talk_base::Network* network() { return network_; }
  uint32_t ip() const { return ip_; }
  int step() const { return step_; }
  int step_of_phase(int phase) const { return step_of_phase_[phase]; }

  // The same network object, still at the same address.
  bool Matches(talk_base::Network* network) const;
  void Start();
  void Stop();
  void AllowProtocol(ProtocolType proto);
  bool IsProtocolAllowed(ProtocolType proto) const;

  void OnMessage(talk_base::Message* msg) override;

 private:
  void Step();
  void AddUdpPort();
  void AddStunPort();
  void AddTcpPort();
  void AddRelayPorts();

  BasicPortAllocatorSession* session_;
  talk_base::Network* network_;
  uint32_t ip_;
  PortConfiguration* config_;
  bool running_;
  int step_;
  int step_of_phase_[kNumPhases];
  std::vector<ProtocolType> protocols_;
};

}  // namespace cricket

#endif  // P2P_BASIC_PORT_ALLOCATOR_H_
