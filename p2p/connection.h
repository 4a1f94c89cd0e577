// A connection: the path from one local candidate of a port to one remote
// candidate. It pings the remote side with STUN binding requests, tracks
// whether the path is readable (the peer's checks reach us) and writable
// (our checks are answered), estimates the round-trip time, counts traffic
// and hands received data upward once the peer has proved itself.
//
// Threads: a connection lives on its port's thread, like the port; the P2P
// transport channel drives Ping and UpdateState there. Ownership: the port
// owns its connections. A connection deletes itself through a posted
// message once it is both read- and write-timed-out (never inside one of
// its own signal emissions), raising SignalDestroyed first; a port being
// deleted deletes the connections left without that signal.
#ifndef P2P_CONNECTION_H_
#define P2P_CONNECTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/candidate.h"
#include "p2p/port.h"
#include "p2p/stun_request.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace cricket {

class Connection;

// The connectivity check of a connection: a binding request sent once,
// which counts as lost after the check time-out (conn_check_timeout_ms).
class ConnectionRequest : public StunRequest {
 public:
  explicit ConnectionRequest(Connection* connection);

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnTimeout() override {}
  int GetNextDelay() override;

 private:
  Connection* connection_;
};

class Connection : public talk_base::MessageHandler,
                   public sigslot::has_slots {
 public:
  enum ReadState { STATE_READABLE = 0, STATE_READ_TIMEOUT = 1 };
  enum WriteState {
    STATE_WRITABLE = 0,
    STATE_WRITE_CONNECTING = 1,
    STATE_WRITE_TIMEOUT = 2,
  };
  enum { MSG_DELETE = 1 };

  // Does not register itself with the port: the creating port does.
  Connection(Port* port, size_t index, const Candidate& candidate);
  ~Connection() override;

  void OnMessage(talk_base::Message* msg) override;

  Port* port() { return port_; }
  virtual const Candidate& local_candidate() const;
  const Candidate& remote_candidate() const { return remote_candidate_; }

  int read_state() const { return read_state_; }
  int write_state() const { return write_state_; }
  bool readable() const { return read_state_ == STATE_READABLE; }
  bool writable() const { return write_state_ == STATE_WRITABLE; }
  bool connected() const { return connected_; }
  bool pruned() const { return pruned_; }
  uint32_t rtt() const { return rtt_; }
  uint32_t response_count() const { return response_count_; }
  uint32_t last_ping_sent() const { return last_ping_sent_; }
  uint32_t last_ping_received() const { return last_ping_received_; }
  const std::vector<uint32_t>& pings_since_last_response() const {
    return pings_since_last_response_;
  }
  bool reported() const { return reported_; }
  void set_reported(bool reported) { reported_ = reported; }

  // Byte totals and per-second rates; a rate is worked out when read, at
  // most once a second.
  uint32_t recv_total_bytes() const { return recv_total_bytes_; }
  uint32_t sent_total_bytes() const { return sent_total_bytes_; }
  uint32_t recv_bytes_second();
  uint32_t sent_bytes_second();

  // Application data to the remote candidate: bytes sent, or negative with
  // the reason in GetError (11 while not writable).
  virtual int Send(const void* data, size_t size) = 0;
  virtual int GetError() = 0;

  // Sends a connectivity check; the connection must be connected.
  void Ping(uint32_t now);
  // Applies the read and write time-outs at time now.
  void UpdateState(uint32_t now);
  // The peer's check was answered.
  void ReceivedPing();
  // Stops checking and gives up writability, once.
  void Prune();
  // Times out both ways; the deletion follows through a posted message.
  void Destroy();

  // Every packet the port receives from the remote candidate's address.
  void OnReadPacket(const char* data, size_t size);

  void set_read_state(int state);
  void set_write_state(int state);
  void set_connected(bool connected);
  void CheckTimeout();

  void OnSendStunPacket(const void* data, size_t size, StunRequest* req);
  void OnConnectionRequestResponse(StunMessage* response, uint32_t rtt);
  void OnConnectionRequestErrorResponse(StunMessage* response, uint32_t rtt);

  // "Conn[" + local generation:name:type:address + "->" + remote
  // name:type:address + "|" + C/- R/- W/w/- + "]".
  std::string ToString() const;
  // The one-line path description of a best connection.
  std::string ToPathString() const;

  sigslot::signal1<Connection*> SignalStateChange;
  sigslot::signal1<Connection*> SignalDestroyed;
  sigslot::signal3<Connection*, const char*, size_t> SignalReadPacket;

 protected:
  Port* port_;
  size_t local_candidate_index_;
  Candidate remote_candidate_;
  int read_state_;
  // Atomic, like the sent count below: the P2P channel's senders read it on
  // their own threads (Send) while the worker changes it.
  std::atomic<int> write_state_;
  bool connected_;
  bool pruned_;
  StunRequestManager requests_;
  uint32_t rtt_;
  uint32_t response_count_;
  uint32_t last_ping_sent_;
  uint32_t last_ping_received_;
  std::vector<uint32_t> pings_since_last_response_;
  uint32_t recv_total_bytes_;
  uint32_t recv_bytes_second_;
  uint32_t last_recv_bytes_second_time_;
  uint32_t last_recv_bytes_second_calc_;
  std::atomic<uint32_t> sent_total_bytes_;
  uint32_t sent_bytes_second_;
  uint32_t last_sent_bytes_second_time_;
  uint32_t last_sent_bytes_second_calc_;
  bool reported_;
};

// A connection that sends through its port: the connection of the UDP,
// STUN and relay ports.
class ProxyConnection : public Connection {
 public:
  ProxyConnection(Port* port, size_t index, const Candidate& candidate);

  int Send(const void* data, size_t size) override;
  int GetError() override { return error_; }

 private:
  int error_;
};

}  // namespace cricket

#endif  // P2P_CONNECTION_H_
