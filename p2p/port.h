// A port: one local transport address of one kind (UDP, STUN-mapped UDP,
// TCP, relay) on one network interface. It publishes its addresses as
// candidates, owns the connections from it to remote candidates, and
// answers the STUN binding requests through which the peer proves a path.
//
// Threads: every port, its connections and their checks live on the port's
// thread (the call client's worker thread); its sockets deliver there and
// nothing here locks. Ownership: the allocator creates a port; a started
// port deletes itself (through a posted message, never inside a caller's
// stack it does not own) once its minimum lifetime is over and its last
// connection is gone; a port never started is deleted by its owner.
// Deleting a port deletes its sockets, then its connections (without their
// SignalDestroyed), then every message still queued for it.
//
// Loopback addresses (127.x) never become candidates unless the
// p2p_allow_loopback setting is on (tests on one machine).
#ifndef P2P_PORT_H_
#define P2P_PORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "p2p/candidate.h"
#include "talk/base/logging.h"
#include "talk/base/message_handler.h"
#include "talk/base/proxy_info.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket.h"
#include "talk/base/socket_address.h"

namespace talk_base {
class AsyncPacketSocket;
class Network;
class SocketFactory;
class Thread;
}  // namespace talk_base

namespace cricket {

class Connection;
class StunMessage;

enum ProtocolType { PROTO_UDP = 0, PROTO_TCP = 1, PROTO_SSLTCP = 2 };

// "udp", "tcp", "ssltcp" (null for any other code).
const char* ProtoToString(ProtocolType proto);
// Exact, case-sensitive; false (proto untouched) for any other text.
bool StringToProto(const char* value, ProtocolType* proto);

// Where a remote candidate was learned.
enum CandidateOrigin {
  ORIGIN_THIS_PORT = 0,   // from a STUN request that arrived on this port
  ORIGIN_OTHER_PORT = 1,  // from one that arrived on another port
  ORIGIN_MESSAGE = 2,     // from the peer's signalling
};

// Candidate type texts.
extern const std::string LOCAL_PORT_TYPE;  // "local"
extern const std::string STUN_PORT_TYPE;   // "stun"
extern const std::string RELAY_PORT_TYPE;  // "relay"

// Lines of ports and connections: "Jingle:" + the object's text + ": ".
#define LOG_J(sev, obj) LOG(sev) << "Jingle:" << (obj)->ToString() << ": "

class Port : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  enum Lifetime {
    LIFETIME_NOT_STARTED = 0,
    LIFETIME_STARTED = 1,
    LIFETIME_EXPIRED = 2,
  };
  enum { MSG_CHECK_TIMEOUT = 1, MSG_SCHEDULED_CHECK = 2 };

  // Without a factory the thread's socket server makes the sockets.
  Port(talk_base::Thread* thread, const std::string& type,
       talk_base::SocketFactory* factory, talk_base::Network* network);
  ~Port() override;

  talk_base::Thread* thread() { return thread_; }
  talk_base::SocketFactory* socket_factory() { return factory_; }
  const std::string& type() const { return type_; }
  talk_base::Network* network() { return network_; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  const std::string& username_fragment() const { return username_frag_; }
  void set_username_fragment(const std::string& frag) { username_frag_ = frag; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  float preference() const { return preference_; }
  void set_preference(float preference) { preference_ = preference; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  const std::map<talk_base::SocketAddress, Connection*>& connections() const {
    return connections_;
  }
  int lifetime() const { return lifetime_; }
  // The local address of the socket under the candidates (STUN and relay
  // ports), shown in path descriptions.
  const talk_base::SocketAddress& local_socket_address() const {
    return local_socket_address_;
  }
  void set_local_socket_address(const talk_base::SocketAddress& addr) {
    local_socket_address_ = addr;
  }

  // Process-wide: the user agent and proxy of TCP and SSL-TCP sockets; the
  // allocator sets them when it gathers through a proxy.
  static const std::string& agent();
  static void set_agent(const std::string& agent);
  static const talk_base::ProxyInfo& proxy();
  static void set_proxy(const talk_base::ProxyInfo& proxy);

  void OnMessage(talk_base::Message* msg) override;

  // Gathers the port's addresses and reports each through AddAddress.
  virtual void PrepareAddress() = 0;
  // A connection to the remote candidate, registered with the port, or
  // null when this port cannot reach it.
  virtual Connection* CreateConnection(const Candidate& remote,
                                       CandidateOrigin origin) = 0;
  // payload: application data (true) or STUN traffic (false). Bytes sent,
  // or negative with the reason in GetError.
  virtual int SendTo(const void* data, size_t size,
                     const talk_base::SocketAddress& addr, bool payload) = 0;
  virtual int SetOption(talk_base::Socket::Option opt, int value) = 0;
  virtual int GetError() = 0;
  // Runs when a check scheduled by ScheduleCheck is due.
  virtual void OnScheduledCheck() {}
  virtual void ScheduleCheck(int delay_ms);

  // The port's socket took its address (true); else there is no candidate
  // to offer: a warning, SignalAddressError and false.
  bool CheckBound(bool bound);
  // Adds a candidate for the address (none for loopback, see above); a
  // final address raises SignalAddressReady.
  void AddAddress(const talk_base::SocketAddress& address,
                  const std::string& protocol, bool final);
  // Stores the connection under its remote address and takes it over.
  void AddConnection(Connection* conn);
  Connection* GetConnection(const talk_base::SocketAddress& remote_addr);
  // A new socket, neither bound nor connected, owned by the caller; null
  // for an unknown protocol or when none can be made.
  talk_base::AsyncPacketSocket* CreatePacketSocket(ProtocolType proto);

  // Checks a packet from addr for a STUN message addressed to this port.
  // False: not STUN. True: STUN, and *out_msg is the message when it is
  // handed out (a binding request with this port's fragment first, or a
  // binding answer with it last; the caller owns it), null when it was
  // refused here; *out_username is the peer's fragment.
  bool GetStunMessage(const char* data, size_t size,
                      const talk_base::SocketAddress& addr,
                      StunMessage** out_msg, std::string* out_username);
  // A packet from an address without a connection.
  void OnReadPacket(const char* data, size_t size,
                    const talk_base::SocketAddress& addr);
  // Answers a binding request (which keeps its owner) and marks the
  // connection to addr as pinged.
  void SendBindingResponse(StunMessage* request,
                           const talk_base::SocketAddress& addr);
  void SendBindingErrorResponse(StunMessage* request,
                                const talk_base::SocketAddress& addr,
                                int error_code, const std::string& reason);

  // Starts the minimum lifetime.
  void Start();

  // "Port[" + name + ":" + type + ":" + network text + "]".
  std::string ToString() const;

  sigslot::signal1<Port*> SignalAddressReady;
  sigslot::signal1<Port*> SignalAddressError;
  sigslot::signal2<Port*, Connection*> SignalConnectionCreated;
  // A valid binding request from an address without a connection; the
  // receiver owns the message.
  sigslot::signal4<Port*, const talk_base::SocketAddress&, StunMessage*,
                   const std::string&>
      SignalUnknownAddress;
  sigslot::signal1<Port*> SignalDestroyed;

 protected:
  void CheckTimeout();
  void Destroy();
  void OnConnectionDestroyed(Connection* conn);

 private:
  talk_base::Thread* thread_;
  talk_base::SocketFactory* factory_;
  std::string type_;
  talk_base::Network* network_;
  uint32_t generation_;
  std::string name_;
  std::string username_frag_;
  std::string password_;
  float preference_;
  std::vector<Candidate> candidates_;
  std::map<talk_base::SocketAddress, Connection*> connections_;
  int lifetime_;
  talk_base::SocketAddress local_socket_address_;
};

}  // namespace cricket

#endif  // P2P_PORT_H_
