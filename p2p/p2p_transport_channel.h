// The channel of the P2P transport: one per channel name of a session. It
// runs allocator sessions that gather local ports and candidates (a new
// one, the next generation, whenever connectivity is lost), hands each
// local candidate to its transport as an element for the peer, pairs every
// suitable local port with every remote candidate into connections, checks
// them with STUN pings on a timer, keeps them sorted by quality, chooses
// and switches the best connection, prunes those a better writable one on
// the same network makes useless, and derives its readable and writable
// flags from them. Each newly chosen writable best connection is announced
// once, as a one-line text.
//
// Threads: everything runs on the worker thread that was current at
// construction (the transport's), except SendPacket and GetError, which
// any thread may call. A UDP connection's socket takes sends from any
// thread; a TCP or relay connection's socket (its output buffer, the relay
// entries) is also written by the worker, so a packet for one of those
// that comes from another thread is copied and sent by the worker, in
// order. SendPacket holds the send mutex for as long as it uses the best
// connection, and the worker changes the best connection
// only under that mutex and before a connection goes away (connections
// announce their deletion first; the ports of deleted allocator sessions
// go only after the best connection was cleared), so a sender never
// reaches a switched-out or deleted connection. The worker holds the mutex
// only for the switch itself and raises no signal under it, so a sender
// may hold locks of its own that the worker's receive path also takes;
// senders step aside while the worker waits for it, so that busy senders
// cannot keep it out.
//
// Ownership: the channel owns its allocator sessions (and through them the
// ports and connections); ports and connections delete themselves through
// posted messages, and the channel never deletes one itself.
#ifndef P2P_P2P_TRANSPORT_CHANNEL_H_
#define P2P_P2P_TRANSPORT_CHANNEL_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "p2p/candidate.h"
#include "p2p/port.h"
#include "p2p/transport_channel_impl.h"
#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"

namespace talk_base {
class Thread;
}  // namespace talk_base

namespace cricket {

class Connection;
class P2PTransport;
class PortAllocator;
class PortAllocatorSession;
class StunMessage;

// A remote candidate and the port on which it was learned (null when it
// came through signalling).
class RemoteCandidate : public Candidate {
 public:
  RemoteCandidate(const Candidate& c, Port* origin_port)
      : Candidate(c), origin_port_(origin_port), origin_gone_(false) {}
  Port* origin_port() const { return origin_port_; }
  // The origin port was deleted: the candidate still came from a port.
  bool origin_gone() const { return origin_gone_; }
  void ForgetOrigin() {
    origin_port_ = nullptr;
    origin_gone_ = true;
  }

 private:
  Port* origin_port_;
  bool origin_gone_;
};

class P2PTransportChannel : public TransportChannelImpl,
                            public talk_base::MessageHandler {
 public:
  enum { MSG_SORT = 1, MSG_PING = 2, MSG_ALLOCATE = 3, MSG_SEND = 4 };

  P2PTransportChannel(const std::string& name,
                      const std::string& session_type,
                      P2PTransport* transport, PortAllocator* allocator);
  ~P2PTransportChannel() override;

  // TransportChannelImpl, on the worker thread.
  Transport* GetTransport() override;
  void Connect() override;
  void Reset() override;
  void OnSignalingReady() override;
  // The caller keeps the element.
  void OnChannelMessage(buzz::XmlElement* msg) override;

  // Any thread: bytes sent on the best connection, or -1 with GetError 11
  // (EWOULDBLOCK) while there is none, or the connection's failure. A
  // packet handed to the worker (see above) counts as sent; a failure of
  // its later send is only logged.
  int SendPacket(const char* data, size_t len) override;
  // Recorded and applied to every port, now and when one becomes ready;
  // always 0.
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }

  void OnMessage(talk_base::Message* msg) override;

  // For the session side's monitor, on the worker thread.
  const std::vector<Connection*>& connections() const { return connections_; }
  Connection* best_connection() const { return best_connection_; }
  int NumPingableConnections();
  // The allocator sessions in generation order.
  const std::vector<PortAllocatorSession*>& allocator_sessions() const {
    return allocator_sessions_;
  }
  const std::vector<Port*>& ports() const { return ports_; }
  const std::vector<RemoteCandidate>& remote_candidates() const {
    return remote_candidates_;
  }

  // 1 when a's preference product is larger, -1 when smaller, else 0.
  static int CompareConnectionCandidates(Connection* a, Connection* b);

  // Raised at the end of every sort.
  sigslot::signal1<P2PTransportChannel*> SignalConnectionMonitor;

 private:
  void SortConnections();
  void RequestSort();
  void UpdateConnectionStates();
  void UpdateChannelState();
  // Stores the best connection under the send mutex, ahead of waiting
  // senders.
  void SetBest(Connection* conn);
  void SwitchBestConnectionTo(Connection* conn);
  // Announces conn, the writable best connection, once.
  void AnnounceBest(Connection* conn);
  Connection* GetBestConnectionOnNetwork(talk_base::Network* network);
  void HandleWritable();
  void HandleNotWritable();
  void HandleAllTimedOut();
  void OnAllocate();
  void OnPing();
  Connection* FindNextPingableConnection();
  bool IsPingable(Connection* conn);

  void AddAllocatorSession(PortAllocatorSession* session);
  bool CreateConnections(const Candidate& remote, Port* origin_port,
                         bool readable);
  bool CreateConnection(Port* port, const Candidate& remote,
                        Port* origin_port, bool origin_gone, bool readable);
  void RememberRemoteCandidate(const Candidate& remote, Port* origin_port);

  // Slots.
  void OnPortReady(PortAllocatorSession* session, Port* port);
  void OnCandidatesReady(PortAllocatorSession* session,
                         const std::vector<Candidate>& candidates);
  void OnUnknownAddress(Port* port, const talk_base::SocketAddress& addr,
                        StunMessage* stun_msg,
                        const std::string& remote_username);
  void OnPortDestroyed(Port* port);
  void OnConnectionStateChange(Connection* connection);
  void OnConnectionDestroyed(Connection* connection);
  void OnReadPacket(Connection* connection, const char* data, size_t len);

  P2PTransport* transport_;
  PortAllocator* allocator_;
  talk_base::Thread* worker_thread_;
  bool waiting_for_signaling_;
  std::atomic<int> error_;
  std::vector<PortAllocatorSession*> allocator_sessions_;
  std::vector<Port*> ports_;
  std::vector<Connection*> connections_;
  // Written by the worker under send_crit_; the worker reads it freely.
  Connection* best_connection_;
  // Set while the worker waits for send_crit_; senders hold back meanwhile.
  std::atomic<bool> worker_waiting_;
  std::vector<RemoteCandidate> remote_candidates_;
  bool pinging_started_;
  bool sort_dirty_;
  bool was_writable_;
  bool was_timed_out_;
  std::map<int, int> options_;
  bool best_announced_;
  talk_base::CriticalSection send_crit_;
};

}  // namespace cricket

#endif  // P2P_P2P_TRANSPORT_CHANNEL_H_
