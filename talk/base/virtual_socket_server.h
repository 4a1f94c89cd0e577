// An in-process network for deterministic tests: datagram and stream
// sockets between addresses that exist only inside one server, with a delay,
// a jitter and a datagram loss rate drawn from a seeded random source.
//
// Every IPv4 address exists: a socket may bind to any address and port that
// no other socket of its kind holds (port 0 picks a free one from 49152 up;
// the any address takes the server's host address as its source). A
// datagram to an address nobody holds is dropped silently; a stream connect
// to an address without a listener fails with ECONNREFUSED. Streams are
// reliable and ordered and end with an orderly close (error 0) when the
// peer closes; each direction holds at most send_buffer() bytes in flight,
// beyond which Send fails with EWOULDBLOCK until a write event. Datagrams
// may be lost (loss rate) and, with jitter, reordered.
//
// Threads: the server is the socket server of one message thread. Its
// sockets raise their signals on that thread, inside Wait, and are created,
// bound, read and destroyed there. Send, SendTo, the network settings and
// WakeUp may be called from any thread (the server's one lock guards every
// socket's state); signals are raised outside that lock, so a handler may
// send, create and destroy sockets.
//
// Virtual time: a server made with virtual_time installs a clock of its own
// (talk_base::FakeClock) for its life, and Wait never sleeps while anything
// is scheduled: it moves the clock straight to the next delivery or to the
// end of the wait, whichever is first. Together with the message queue,
// which waits exactly until its next delayed message, a thread's timers and
// deliveries then run in a fixed order at exact virtual times, as fast as
// the CPU allows. Only a wait without a limit and with nothing scheduled
// blocks for real, until WakeUp. One server with virtual time at a time.
#ifndef TALK_BASE_VIRTUAL_SOCKET_SERVER_H_
#define TALK_BASE_VIRTUAL_SOCKET_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "talk/base/socket_address.h"
#include "talk/base/socket_server.h"
#include "talk/base/time_utils.h"

namespace talk_base {

class VirtualSocket;

class VirtualSocketServer : public SocketServer {
 public:
  explicit VirtualSocketServer(bool virtual_time = false, uint32_t seed = 1);
  // Every socket must be gone first.
  ~VirtualSocketServer() override;
  VirtualSocketServer(const VirtualSocketServer&) = delete;
  VirtualSocketServer& operator=(const VirtualSocketServer&) = delete;

  // Network conditions; they apply to what is sent from now on.
  void SetSeed(uint32_t seed);
  // One-way delay of every datagram and stream segment, plus a uniformly
  // drawn extra of 0 to jitter_ms.
  void SetDelay(int delay_ms, int jitter_ms = 0);
  // Fraction (0 to 1) of datagrams dropped; streams lose nothing.
  void SetLoss(double rate);
  // Source address of sockets bound to the any address (10.0.0.1 at first).
  void SetHostIP(uint32_t ip);
  void SetSendBuffer(size_t bytes);
  size_t send_buffer();

  bool virtual_time() const { return clock_ != nullptr; }
  // The virtual clock, or null in real time.
  FakeClock* clock() { return clock_.get(); }

  // What happened to datagrams so far.
  uint64_t datagrams_sent();
  uint64_t datagrams_lost();

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

 private:
  friend class VirtualSocket;

  enum EventKind {
    EV_DATAGRAM,      // data to the socket bound at addr
    EV_CONNECT,       // a connect from source to the listener at addr
    EV_CONNECTED,     // the connect of target was accepted by source
    EV_REFUSED,       // the connect of target found no listener
    EV_STREAM_DATA,   // bytes from source to target
    EV_STREAM_CLOSE,  // source closed its end towards target
    EV_WRITABLE,      // target has room to send again
  };

  // source and target are socket ids (0: none).
  struct Event {
    Event(uint64_t time, EventKind kind, uint64_t source, uint64_t target)
        : time(time), kind(kind), source(source), target(target) {}
    uint64_t time;
    uint64_t seq = 0;
    EventKind kind;
    uint64_t source;
    uint64_t target;
    SocketAddress addr;  // destination (datagram, connect)
    SocketAddress from;  // sender address of a datagram
    std::string data;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.time != b.time ? a.time > b.time : a.seq > b.seq;
    }
  };

  // A signal to raise once the lock is released.
  struct Delivery {
    enum Kind { NONE, READ, WRITE, CONNECT, CLOSE } kind = NONE;
    uint64_t socket = 0;
    int error = 0;
  };

  // All below: with mutex_ held.
  uint64_t Register(VirtualSocket* socket);
  void Unregister(VirtualSocket* socket);
  VirtualSocket* Find(uint64_t id);
  int BindLocked(VirtualSocket* socket, const SocketAddress& addr);
  void UnbindLocked(VirtualSocket* socket);
  bool InUseLocked(bool stream, const SocketAddress& addr);
  VirtualSocket* LookupLocked(bool stream, const SocketAddress& addr);
  uint64_t DelayLocked();
  bool DropLocked();
  void ScheduleLocked(Event event);
  // A write event for a sender that was held back.
  void ScheduleWritableLocked(VirtualSocket* socket);
  // Applies the first due event; fills in the signal it asks for. False
  // when nothing is due.
  bool ApplyDueLocked(Delivery* out);
  void ApplyLocked(Event& event, Delivery* out);
  uint64_t Now() const;

  void Raise(const Delivery& delivery);
  // Delivers every due event; the number delivered.
  int DeliverDue();

  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_ = false;
  uint64_t changes_ = 0;  // schedule count, to end a blocked wait
  std::unique_ptr<FakeClock> clock_;
  ClockInterface* previous_clock_ = nullptr;

  std::mt19937 random_;
  int delay_ms_ = 0;
  int jitter_ms_ = 0;
  double loss_ = 0.0;
  uint32_t host_ip_;
  size_t send_buffer_ = 64 * 1024;
  uint64_t datagrams_sent_ = 0;
  uint64_t datagrams_lost_ = 0;

  uint64_t next_id_ = 1;
  uint64_t next_seq_ = 0;
  uint16_t next_port_ = 49152;
  std::map<uint64_t, VirtualSocket*> sockets_;
  std::map<SocketAddress, uint64_t> udp_bindings_;
  std::map<SocketAddress, uint64_t> tcp_bindings_;
  std::vector<Event> events_;  // a heap, earliest first
};

}  // namespace talk_base

#endif  // TALK_BASE_VIRTUAL_SOCKET_SERVER_H_
