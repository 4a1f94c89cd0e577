/*
 * Simulates a network in memory. Sockets never hand data to each other directly: they push timed
 * Events onto a heap whose front is the next one due, and the server applies that event once it is
 * due. DeliverDue applies one event under mutex_ into a Delivery, then raises the socket's signal
 * with the lock released, so handlers may call back into sockets. Sockets are found by id, so an
 * event for a socket deleted in the meantime is dropped. With virtual time, Wait moves the
 * installed FakeClock straight to the next event instead of sleeping.
 */
#include "talk/base/virtual_socket_server.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "talk/base/async_socket.h"
#include "talk/base/check.h"

namespace talk_base {

namespace {

// Largest datagram a UDP socket takes (IPv4: 65535 - IP and UDP headers).
const size_t kMaxDatagram = 65507;
const uint32_t kDefaultHostIP = 0x0A000001;  // 10.0.0.1

}  // namespace

// One socket of the virtual network. Its state is guarded by the server's
// lock; the server applies arriving events to it and raises its signals.
class VirtualSocket : public AsyncSocket {
 public:
  // Takes the server lock itself. The Locked form below is for callers that already hold it, since
  // std::mutex is not recursive.
  VirtualSocket(VirtualSocketServer* server, int type)
      : server_(server), stream_(type == SOCK_STREAM) {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    id_ = server_->Register(this);
  }

  // The accepted end of a connection, made by the server with its lock
  // held.
  struct Locked {};
  VirtualSocket(VirtualSocketServer* server, Locked)
      : server_(server), stream_(true) {
    id_ = server_->Register(this);
  }

  // Close runs before the lock is taken here because Close takes the lock itself. After
  // Unregister, events still naming this id find nothing.
  ~VirtualSocket() override {
    Close();
    std::lock_guard<std::mutex> lock(server_->mutex_);
    server_->Unregister(this);
  }

  SocketAddress GetLocalAddress() const override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return local_;
  }

  SocketAddress GetRemoteAddress() const override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return remote_;
  }

  int Bind(const SocketAddress& addr) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    // A socket binds at most once: a socket already bound, explicitly or by an earlier auto-bind,
    // gets EINVAL.
    if (!local_.IsAny() || local_.port() != 0) return Fail(EINVAL);
    int err = server_->BindLocked(this, addr);
    return err == 0 ? 0 : Fail(err);
  }

  int Connect(const SocketAddress& addr) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    if (addr.IsAny()) return Fail(EINVAL);
    // A datagram connect only records the default destination; nothing is sent and it succeeds at
    // once.
    if (!stream_) {
      if (int err = AutoBindLocked()) return Fail(err);
      remote_ = addr;
      state_ = CS_CONNECTED;
      return 0;
    }
    // A stream connect is asynchronous: it returns -1 with EINPROGRESS, and the outcome comes back
    // as EV_CONNECTED or EV_REFUSED after one delay each way.
    if (state_ != CS_CLOSED || listening_) return Fail(EISCONN);
    if (int err = AutoBindLocked()) return Fail(err);
    remote_ = addr;
    state_ = CS_CONNECTING;
    VirtualSocketServer::Event event(server_->Now() + server_->DelayLocked(),
                                     VirtualSocketServer::EV_CONNECT, id_, 0);
    event.addr = addr;
    event.from = SourceLocked();
    server_->ScheduleLocked(std::move(event));
    return Fail(EINPROGRESS);
  }

  int Send(const void* pv, size_t cb) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    if (!stream_) {
      if (state_ != CS_CONNECTED) return Fail(ENOTCONN);
      return SendToLocked(pv, cb, remote_);
    }
    if (state_ == CS_CONNECTING) {
      write_blocked_ = true;
      return Fail(EWOULDBLOCK);
    }
    if (state_ != CS_CONNECTED || peer_ == 0 || shut_) return Fail(ENOTCONN);
    // The send buffer bounds the bytes the peer has not received yet. Example: with a 4096-byte
    // buffer and 3000 bytes in flight, a 2000-byte send takes 1096 bytes and later gets a write
    // event.
    size_t room = server_->send_buffer_ > in_flight_
                      ? server_->send_buffer_ - in_flight_ : 0;
    if (room == 0) {
      write_blocked_ = true;
      return Fail(EWOULDBLOCK);
    }
    size_t n = std::min(room, cb);
    // A partial send, like a refused one, is followed by a write event.
    if (n < cb) write_blocked_ = true;
    in_flight_ += n;
    VirtualSocketServer::Event event(StreamTimeLocked(), VirtualSocketServer::EV_STREAM_DATA,
                                     id_, peer_);
    event.data.assign(static_cast<const char*>(pv), n);
    server_->ScheduleLocked(std::move(event));
    return static_cast<int>(n);
  }

  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override {
    // On a stream socket SendTo must name the connected peer. The lock is dropped before Send,
    // which takes it again.
    if (stream_) {
      {
        std::lock_guard<std::mutex> lock(server_->mutex_);
        if (addr != remote_) return Fail(ENOTCONN);
      }
      return Send(pv, cb);
    }
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return SendToLocked(pv, cb, addr);
  }

  int Recv(void* pv, size_t cb) override {
    SocketAddress ignored;
    return RecvFrom(pv, cb, &ignored);
  }

  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    if (!stream_) {
      if (datagrams_.empty()) return Fail(EWOULDBLOCK);
      std::pair<std::string, SocketAddress>& front = datagrams_.front();
      // A datagram longer than cb is cut to cb, and the rest of it is discarded with the datagram.
      size_t n = std::min(cb, front.first.size());
      memcpy(pv, front.first.data(), n);
      if (paddr) *paddr = front.second;
      datagrams_.pop_front();
      return static_cast<int>(n);
    }
    if (input_.empty()) {
      // Unread data comes before the end of stream: 0 is returned only once input_ has been
      // drained after the peer closed.
      if (peer_closed_) return 0;
      if (state_ != CS_CONNECTED) return Fail(ENOTCONN);
      return Fail(EWOULDBLOCK);
    }
    size_t n = std::min(cb, input_.size());
    memcpy(pv, input_.data(), n);
    input_.erase(0, n);
    if (paddr) *paddr = remote_;
    return static_cast<int>(n);
  }

  int Listen(int backlog) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    if (!stream_ || state_ != CS_CLOSED) return Fail(EINVAL);
    if (int err = AutoBindLocked()) return Fail(err);
    listening_ = true;
    return 0;
  }

  Socket* Accept(SocketAddress* paddr) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    while (!pending_.empty()) {
      uint64_t id = pending_.front();
      pending_.pop_front();
      VirtualSocket* accepted = server_->Find(id);
      if (accepted == nullptr) continue;
      if (paddr) *paddr = accepted->remote_;
      return accepted;
    }
    Fail(EWOULDBLOCK);
    return nullptr;
  }

  int Close() override {
    std::vector<VirtualSocket*> orphans;
    {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      // Only the first close of a connected stream tells the peer. A repeated close, or a close
      // after the peer's own close (peer_ is then 0), sends nothing.
      if (stream_ && peer_ != 0 && !shut_) {
        server_->ScheduleLocked(VirtualSocketServer::Event(
            StreamTimeLocked(), VirtualSocketServer::EV_STREAM_CLOSE, id_, peer_));
      }
      shut_ = true;
      // The address is released at once, so another socket may bind it while this socket's events
      // are still on their way.
      server_->UnbindLocked(this);
      for (uint64_t id : pending_) {
        VirtualSocket* accepted = server_->Find(id);
        if (accepted != nullptr) orphans.push_back(accepted);
      }
      pending_.clear();
      listening_ = false;
      state_ = CS_CLOSED;
      datagrams_.clear();
    }
    // Connections nobody accepted end with the listener.
    for (VirtualSocket* orphan : orphans) delete orphan;
    return 0;
  }

  int GetError() const override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return error_;
  }

  void SetError(int error) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    error_ = error;
  }

  ConnState GetState() const override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return state_;
  }

  int EstimateMTU(uint16_t* mtu) override {
    *mtu = 1500;
    return 0;
  }

  int SetOption(Option opt, int value) override { return 0; }

 private:
  friend class VirtualSocketServer;

  int Fail(int err) {
    error_ = err;
    return -1;
  }

  int AutoBindLocked() {
    if (local_.port() != 0) return 0;
    return server_->BindLocked(this, SocketAddress());
  }

  // The address datagrams and connects from this socket carry.
  SocketAddress SourceLocked() const {
    SocketAddress from = local_;
    if (from.IsAny()) from.SetIP(server_->host_ip_);
    return from;
  }

  // Stream segments of one direction arrive in order.
  uint64_t StreamTimeLocked() {
    // Example: with delay 50 and jitter 20, a segment sent at 100 may draw arrival 170 and the
    // next one, sent at 105, draw 155; the second is moved to 170 so byte order holds.
    uint64_t t = std::max(server_->Now() + server_->DelayLocked(), last_sent_);
    last_sent_ = t;
    return t;
  }

  int SendToLocked(const void* pv, size_t cb, const SocketAddress& addr) {
    // A lost datagram still reports full success and is counted in both datagrams_sent and
    // datagrams_lost.
    if (cb > kMaxDatagram) return Fail(EMSGSIZE);
    if (shut_) return Fail(EBADF);
    if (int err = AutoBindLocked()) return Fail(err);
    ++server_->datagrams_sent_;
    if (server_->DropLocked()) {
      ++server_->datagrams_lost_;
      return static_cast<int>(cb);
    }
    VirtualSocketServer::Event event(server_->Now() + server_->DelayLocked(),
                                     VirtualSocketServer::EV_DATAGRAM, id_, 0);
    event.addr = addr;
    event.from = SourceLocked();
    event.data.assign(static_cast<const char*>(pv), cb);
    server_->ScheduleLocked(std::move(event));
    return static_cast<int>(cb);
  }

  VirtualSocketServer* server_;
  const bool stream_;
  // Key of the server's socket map. Events, bindings and pending_ hold this id rather than a
  // pointer, so a deleted socket is simply not found.
  uint64_t id_ = 0;
  SocketAddress local_;
  SocketAddress remote_;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
  // Whether this socket holds a bindings entry; UnbindLocked checks it, so a second close removes
  // nothing.
  bool bound_ = false;
  // Accepted sockets not handed out yet are owned by the listener, which
  // deletes them when it closes; Accept gives one to the caller.
  bool listening_ = false;
  bool shut_ = false;
  // Streams: the other end, bytes of ours it has not received yet, the
  // arrival time of our latest segment, what arrived and is unread.
  uint64_t peer_ = 0;
  size_t in_flight_ = 0;
  // Set when a send was refused or cut short. Write events are scheduled only for a socket with
  // this flag set, and scheduling one clears it.
  bool write_blocked_ = false;
  uint64_t last_sent_ = 0;
  std::string input_;
  bool peer_closed_ = false;
  std::deque<uint64_t> pending_;
  std::deque<std::pair<std::string, SocketAddress>> datagrams_;
};

VirtualSocketServer::VirtualSocketServer(bool virtual_time, uint32_t seed)
    : random_(seed), host_ip_(kDefaultHostIP) {
  // The FakeClock becomes the source of every clock in time_utils until the destructor puts back
  // the clock it replaced.
  if (virtual_time) {
    clock_.reset(new FakeClock());
    previous_clock_ = SetClockForTesting(clock_.get());
  }
}

VirtualSocketServer::~VirtualSocketServer() {
  // Sockets must be deleted before the server: each keeps a pointer to it and takes its lock when
  // destroyed.
  TB_CHECK(sockets_.empty(), "VirtualSocketServer");
  if (clock_) SetClockForTesting(previous_clock_);
}

void VirtualSocketServer::SetSeed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  random_.seed(seed);
}

void VirtualSocketServer::SetDelay(int delay_ms, int jitter_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ms_ = std::max(0, delay_ms);
  jitter_ms_ = std::max(0, jitter_ms);
}

void VirtualSocketServer::SetLoss(double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped to [0, 1]: 0 never drops a datagram, 1 drops every one.
  loss_ = std::min(1.0, std::max(0.0, rate));
}

void VirtualSocketServer::SetHostIP(uint32_t ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_ip_ = ip;
}

void VirtualSocketServer::SetSendBuffer(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At least one byte, so a stream send makes progress once nothing is in flight.
  send_buffer_ = std::max<size_t>(1, bytes);
}

size_t VirtualSocketServer::send_buffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_buffer_;
}

uint64_t VirtualSocketServer::datagrams_sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_sent_;
}

uint64_t VirtualSocketServer::datagrams_lost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_lost_;
}

Socket* VirtualSocketServer::CreateSocket(int type) {
  return CreateAsyncSocket(type);
}

AsyncSocket* VirtualSocketServer::CreateAsyncSocket(int type) {
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return nullptr;
  return new VirtualSocket(this, type);
}

uint64_t VirtualSocketServer::Now() const { return Time64(); }

uint64_t VirtualSocketServer::Register(VirtualSocket* socket) {
  uint64_t id = next_id_++;
  sockets_[id] = socket;
  return id;
}

void VirtualSocketServer::Unregister(VirtualSocket* socket) {
  sockets_.erase(socket->id_);
}

VirtualSocket* VirtualSocketServer::Find(uint64_t id) {
  auto it = sockets_.find(id);
  return it == sockets_.end() ? nullptr : it->second;
}

bool VirtualSocketServer::InUseLocked(bool stream, const SocketAddress& addr) {
  const std::map<SocketAddress, uint64_t>& bindings =
      stream ? tcp_bindings_ : udp_bindings_;
  for (const auto& entry : bindings) {
    if (entry.first.port() != addr.port()) continue;
    if (entry.first.ip() == addr.ip() || entry.first.IsAny() || addr.IsAny())
      return true;
  }
  return false;
}

int VirtualSocketServer::BindLocked(VirtualSocket* socket,
                                    const SocketAddress& addr) {
  SocketAddress local(addr.ip(), addr.port());
  if (local.port() == 0) {
    // After 65535 the counter returns to 49152. 16384 is the number of ports from 49152 to 65535,
    // so EADDRINUSE follows a full round in which every port clashed.
    for (int tries = 0; tries < 16384; ++tries) {
      uint16_t port = next_port_;
      next_port_ = next_port_ == 65535 ? 49152 : next_port_ + 1;
      local.SetPort(port);
      if (!InUseLocked(socket->stream_, local)) break;
      local.SetPort(0);
    }
    if (local.port() == 0) return EADDRINUSE;
  } else if (InUseLocked(socket->stream_, local)) {
    return EADDRINUSE;
  }
  socket->local_ = local;
  socket->bound_ = true;
  (socket->stream_ ? tcp_bindings_ : udp_bindings_)[local] = socket->id_;
  return 0;
}

void VirtualSocketServer::UnbindLocked(VirtualSocket* socket) {
  if (!socket->bound_) return;
  std::map<SocketAddress, uint64_t>& bindings =
      socket->stream_ ? tcp_bindings_ : udp_bindings_;
  auto it = bindings.find(socket->local_);
  if (it != bindings.end() && it->second == socket->id_) bindings.erase(it);
  socket->bound_ = false;
}

VirtualSocket* VirtualSocketServer::LookupLocked(bool stream,
                                                 const SocketAddress& addr) {
  std::map<SocketAddress, uint64_t>& bindings =
      stream ? tcp_bindings_ : udp_bindings_;
  auto it = bindings.find(SocketAddress(addr.ip(), addr.port()));
  if (it == bindings.end())
    it = bindings.find(SocketAddress(0u, addr.port()));
  return it == bindings.end() ? nullptr : Find(it->second);
}

uint64_t VirtualSocketServer::DelayLocked() {
  uint64_t delay = static_cast<uint64_t>(delay_ms_);
  // The delay plus a uniform jitter drawn from [0, jitter_ms]: delay 50 with jitter 20 gives 50 to
  // 70 ms.
  if (jitter_ms_ > 0)
    delay += std::uniform_int_distribution<int>(0, jitter_ms_)(random_);
  return delay;
}

bool VirtualSocketServer::DropLocked() {
  if (loss_ <= 0.0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < loss_;
}

void VirtualSocketServer::ScheduleLocked(Event event) {
  // Bumping changes_ and notifying makes a Wait that is blocked on cv_ look again at the new
  // front.
  event.seq = next_seq_++;
  events_.push_back(std::move(event));
  std::push_heap(events_.begin(), events_.end(), Later());
  ++changes_;
  cv_.notify_all();
}

void VirtualSocketServer::ScheduleWritableLocked(VirtualSocket* socket) {
  socket->write_blocked_ = false;
  // Due at once and with no source. It is queued rather than raised here, because the caller holds
  // the lock.
  ScheduleLocked(Event(Now(), EV_WRITABLE, 0, socket->id_));
}

bool VirtualSocketServer::ApplyDueLocked(Delivery* out) {
  // Applies at most one event, the one at the front of the heap, and only once it is due.
  if (events_.empty() || events_.front().time > Now()) return false;
  std::pop_heap(events_.begin(), events_.end(), Later());
  Event event = std::move(events_.back());
  events_.pop_back();
  ApplyLocked(event, out);
  return true;
}

void VirtualSocketServer::ApplyLocked(Event& event, Delivery* out) {
  switch (event.kind) {
    case EV_DATAGRAM: {
      VirtualSocket* to = LookupLocked(false, event.addr);
      // A datagram to an unbound port or to a closed socket vanishes without any error to the
      // sender.
      if (to == nullptr || to->shut_) return;
      to->datagrams_.emplace_back(std::move(event.data), event.from);
      out->kind = Delivery::READ;
      out->socket = to->id_;
      return;
    }
    case EV_CONNECT: {
      VirtualSocket* client = Find(event.source);
      // A client that closed or connected elsewhere in the meantime no longer waits, so the
      // connect is dropped.
      if (client == nullptr || client->state_ != Socket::CS_CONNECTING) return;
      VirtualSocket* listener = LookupLocked(true, event.addr);
      if (listener == nullptr || !listener->listening_) {
        ScheduleLocked(Event(Now() + DelayLocked(), EV_REFUSED, 0, event.source));
        return;
      }
      // The accepted end is made here with the lock held and waits in the listener's pending_
      // until Accept. The listener hears of it as a read, and the client gets EV_CONNECTED one
      // delay later. Its local address is the one the client dialled.
      VirtualSocket* accepted = new VirtualSocket(this, VirtualSocket::Locked());
      accepted->local_ = SocketAddress(event.addr.ip(), event.addr.port());
      accepted->remote_ = event.from;
      accepted->state_ = Socket::CS_CONNECTED;
      accepted->peer_ = event.source;
      listener->pending_.push_back(accepted->id_);
      Event connected(Now() + DelayLocked(), EV_CONNECTED, accepted->id_, event.source);
      connected.addr = accepted->local_;
      ScheduleLocked(std::move(connected));
      out->kind = Delivery::READ;
      out->socket = listener->id_;
      return;
    }
    case EV_CONNECTED: {
      VirtualSocket* client = Find(event.target);
      if (client == nullptr || client->state_ != Socket::CS_CONNECTING) {
        // The client gave up: the accepted end sees it close.
        ScheduleLocked(Event(Now() + DelayLocked(), EV_STREAM_CLOSE, event.target, event.source));
        return;
      }
      client->state_ = Socket::CS_CONNECTED;
      client->peer_ = event.source;
      // A send tried while connecting goes out on the write event.
      if (client->write_blocked_) ScheduleWritableLocked(client);
      out->kind = Delivery::CONNECT;
      out->socket = client->id_;
      return;
    }
    case EV_REFUSED: {
      VirtualSocket* client = Find(event.target);
      if (client == nullptr || client->state_ != Socket::CS_CONNECTING) return;
      client->state_ = Socket::CS_CLOSED;
      client->error_ = ECONNREFUSED;
      out->kind = Delivery::CLOSE;
      out->socket = client->id_;
      out->error = ECONNREFUSED;
      return;
    }
    case EV_STREAM_DATA: {
      VirtualSocket* from = Find(event.source);
      if (from != nullptr) {
        // Arrival frees the segment's bytes from the sender's in-flight count; min keeps the count
        // from going below zero.
        from->in_flight_ -= std::min(from->in_flight_, event.data.size());
        if (from->write_blocked_ && from->in_flight_ < send_buffer_ &&
            from->state_ == Socket::CS_CONNECTED) {
          // The sender hears of the room once the reader's signal is out.
          ScheduleWritableLocked(from);
        }
      }
      VirtualSocket* to = Find(event.target);
      if (to == nullptr || to->shut_) return;
      to->input_ += event.data;
      out->kind = Delivery::READ;
      out->socket = to->id_;
      return;
    }
    case EV_WRITABLE: {
      VirtualSocket* to = Find(event.target);
      if (to == nullptr || to->shut_ || to->state_ != Socket::CS_CONNECTED)
        return;
      out->kind = Delivery::WRITE;
      out->socket = to->id_;
      return;
    }
    case EV_STREAM_CLOSE: {
      VirtualSocket* to = Find(event.target);
      // peer_ must still match the closer, so a close from the end of an earlier connection leaves
      // this one alone.
      if (to == nullptr || to->shut_ || to->peer_ != event.source) return;
      to->peer_closed_ = true;
      // With peer_ at 0, later sends fail with ENOTCONN and this end's own Close sends nothing to
      // the departed peer.
      to->peer_ = 0;
      to->state_ = Socket::CS_CLOSED;
      out->kind = Delivery::CLOSE;
      out->socket = to->id_;
      out->error = 0;
      return;
    }
  }
}

void VirtualSocketServer::Raise(const Delivery& delivery) {
  VirtualSocket* socket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Signals are raised with the lock released, so the socket is looked up again by id after each
    // signal, since a handler may delete it.
    socket = Find(delivery.socket);
  }
  if (socket == nullptr) return;
  switch (delivery.kind) {
    case Delivery::READ: {
      // Level-triggered like select: while the reader takes something and
      // something is left, it hears of it again.
      for (;;) {
        size_t before;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          socket = Find(delivery.socket);
          if (socket == nullptr) return;
          before = socket->datagrams_.size() + socket->input_.size() +
                   socket->pending_.size();
          // Example: three datagrams are queued and the handler reads one, leaving two, so it is
          // signalled again. A handler that takes nothing (after >= before) is not signalled again
          // until a new delivery comes.
          if (before == 0) return;
        }
        socket->SignalReadEvent(socket);
        std::lock_guard<std::mutex> lock(mutex_);
        socket = Find(delivery.socket);
        if (socket == nullptr) return;
        size_t after = socket->datagrams_.size() + socket->input_.size() +
                       socket->pending_.size();
        if (after == 0 || after >= before) return;
      }
    }
    case Delivery::WRITE:
      socket->SignalWriteEvent(socket);
      return;
    case Delivery::CONNECT:
      socket->SignalConnectEvent(socket);
      return;
    case Delivery::CLOSE:
      socket->SignalCloseEvent(socket, delivery.error);
      return;
    case Delivery::NONE:
      return;
  }
}

int VirtualSocketServer::DeliverDue() {
  int delivered = 0;
  for (;;) {
    Delivery delivery;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only one event per hold of the lock, so each event's signal is raised before the next
      // event is applied.
      if (!ApplyDueLocked(&delivery)) return delivered;
    }
    ++delivered;
    Raise(delivery);
  }
}

bool VirtualSocketServer::Wait(int cms, bool process_io) {
  const bool limited = cms >= 0;
  const uint64_t deadline = limited ? Now() + static_cast<uint64_t>(cms) : 0;
  for (;;) {
    if (process_io && DeliverDue() > 0) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // Each WakeUp ends one Wait: the flag is consumed here.
    if (wake_) {
      wake_ = false;
      return true;
    }
    const uint64_t now = Now();
    const bool pending = process_io && !events_.empty();
    const uint64_t next = pending ? events_.front().time : 0;
    // The deadline ends the wait unless an event is already due, in which case the next round
    // delivers it first.
    if (limited && now >= deadline && !(pending && next <= now)) return true;
    if (clock_) {
      // Virtual time jumps to the next event when it falls within the limit: Wait(1000) at 0 with
      // an event at 300 moves the clock to 300 and delivers the event without sleeping.
      if (pending && (!limited || next <= deadline)) {
        clock_->AdvanceTo(next);
        continue;
      }
      if (limited) {
        // No event falls before the deadline, so the clock jumps to the deadline and the wait ends
        // at once.
        clock_->AdvanceTo(deadline);
        return true;
      }
      // Nothing scheduled and no limit: only another thread can help.
      const uint64_t seen = changes_;
      cv_.wait(lock, [&] { return wake_ || changes_ != seen; });
      continue;
    }
    // Real time: sleeps until the earlier of the deadline and the next event, or until a WakeUp or
    // a newly scheduled event comes first.
    uint64_t until = limited ? deadline : 0;
    if (pending && (!limited || next < until)) until = next;
    const uint64_t seen = changes_;
    auto woken = [&] { return wake_ || changes_ != seen; };
    if (!limited && !pending) {
      cv_.wait(lock, woken);
    } else if (until > now) {
      cv_.wait_for(lock, std::chrono::milliseconds(until - now), woken);
    }
  }
}

void VirtualSocketServer::WakeUp() {
  // The flag is set and notified under the lock, so the wake cannot fall between Wait's check of
  // wake_ and its sleep.
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = true;
  cv_.notify_all();
}

}  // namespace talk_base
