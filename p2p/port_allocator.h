// The port allocator and its sessions: an allocator hands out one session
// per channel, and the session gathers the channel's local ports and
// candidates and reports them by signal.
//
// Threads: an allocator may be made and configured on any thread; every
// operation and signal of a session runs on its network thread (the one
// that called BeginAllocation; in this program the call client's worker
// thread). Ownership: the caller of CreateSession owns the session, which
// owns its ports; the allocator must outlive its sessions.
#ifndef P2P_PORT_ALLOCATOR_H_
#define P2P_PORT_ALLOCATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/candidate.h"
#include "talk/base/proxy_info.h"
#include "talk/base/sigslot.h"

namespace cricket {

class Port;

// Allocator flags.
enum {
  PORTALLOCATOR_DISABLE_UDP = 0x01,
  PORTALLOCATOR_DISABLE_STUN = 0x02,
  PORTALLOCATOR_DISABLE_RELAY = 0x04,
  PORTALLOCATOR_DISABLE_TCP = 0x08,
  PORTALLOCATOR_ENABLE_SHAKER = 0x10,
};

// Codes of the allocator-phase signals.
enum {
  ALLOCATOR_PHASE_RELAY_REQUEST_SENT = 0,
  ALLOCATOR_PHASE_RELAY_REQUESTS_EXHAUSTED = 1,
  ALLOCATOR_PHASE_UDP = 2,
  ALLOCATOR_PHASE_RELAY = 3,
  ALLOCATOR_PHASE_TCP = 4,
  ALLOCATOR_PHASE_SSLTCP = 5,
  ALLOCATOR_PHASE_STOPPED = 6,
};

class PortAllocatorSession : public sigslot::has_slots {
 public:
  explicit PortAllocatorSession(uint32_t flags)
      : flags_(flags), generation_(0) {}
  // Disconnects the three signals.
  ~PortAllocatorSession() override;

  uint32_t flags() const { return flags_; }
  // Written by the owner before BeginAllocation; every port gets it.
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  // Fixes the network thread and starts obtaining the configuration.
  virtual void BeginAllocation() = 0;
  // Runs the allocation: phases, network sweeps and the ports' lifetimes.
  virtual void StartGetAllPorts() = 0;
  // Halts it; the ports stay and keep their connections.
  virtual void StopGetAllPorts() = 0;
  virtual bool IsAllocating() = 0;

  sigslot::signal2<PortAllocatorSession*, Port*> SignalPortReady;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&>
      SignalCandidatesReady;
  // (session name, phase code).
  sigslot::signal2<const std::string&, int> SignalAllocatorPhaseChanged;

 protected:
  uint32_t flags_;
  uint32_t generation_;
};

class PortAllocator : public sigslot::has_slots {
 public:
  PortAllocator() : flags_(0) {}
  ~PortAllocator() override {}

  // The caller owns the session.
  virtual PortAllocatorSession* CreateSession(
      const std::string& name, const std::string& session_type) = 0;

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  // The user agent and proxy of the ports' TCP and SSL-TCP sockets.
  const std::string& user_agent() const { return agent_; }
  const talk_base::ProxyInfo& proxy() const { return proxy_; }
  void set_proxy(const std::string& agent, const talk_base::ProxyInfo& proxy) {
    agent_ = agent;
    proxy_ = proxy;
  }

  // (session name, phase code) of every session; raised on the session's
  // network thread.
  sigslot::signal2<const std::string&, int> SignalAllocatorPhaseChanged;

 protected:
  uint32_t flags_;
  std::string agent_;
  talk_base::ProxyInfo proxy_;
};

}  // namespace cricket

#endif  // P2P_PORT_ALLOCATOR_H_
