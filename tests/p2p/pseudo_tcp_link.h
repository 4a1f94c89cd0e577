// Two pseudo-TCP streams joined by a simulated datagram path, in virtual
// time, on one thread.
//
// The link carries every datagram one way with a fixed delay, drops it with
// a seeded probability, and holds some back for longer (reordering). The
// clock is virtual: the link jumps from event to event (a datagram's
// arrival, a stream's next clock), so a minute of transfer takes
// milliseconds, and the same seed gives the same run.
//
// As a real owner must, the link never calls into a stream from one of its
// callbacks: callbacks only note what happened, and the link reads and
// writes once the stream's call has returned. The sending application
// writes a seeded byte stream; the receiving one reads it and hashes it.
#ifndef TESTS_P2P_PSEUDO_TCP_LINK_H_
#define TESTS_P2P_PSEUDO_TCP_LINK_H_

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "p2p/pseudo_tcp.h"
#include "tests/p2p/virtual_clock.h"

namespace vexa_test {

// FNV-1a, 64 bits, continued over pieces.
inline uint64_t Fnv1a(uint64_t hash, const char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    hash ^= static_cast<uint8_t>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}
const uint64_t kFnvBasis = 14695981039346656037ull;

// A seeded byte stream, generated in pieces of any size.
class SeededBytes {
 public:
  explicit SeededBytes(uint64_t seed) : state_(seed) {}
  void Fill(char* out, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if (left_ == 0) {
        // splitmix64
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word_ = z ^ (z >> 31);
        left_ = 8;
      }
      out[i] = static_cast<char>(word_);
      word_ >>= 8;
      --left_;
    }
  }

 private:
  uint64_t state_;
  uint64_t word_ = 0;
  int left_ = 0;
};

struct LinkParams {
  uint32_t rtt_ms = 40;        // round trip of the path (half each way)
  double loss = 0.0;           // chance that a datagram is dropped
  double reorder = 0.0;        // chance that a datagram is held back
  uint32_t reorder_ms = 10;    // up to this much longer
  size_t path_mtu = 65535;     // larger datagrams are refused as too large
  uint64_t seed = 1;
  uint32_t start_time = 1000;  // virtual clock at the start
};

struct TransferResult {
  bool completed = false;
  std::string failure;      // why not, when not
  uint64_t bytes = 0;       // bytes the receiver read
  uint64_t sent_hash = 0;
  uint64_t received_hash = 0;
  uint32_t elapsed_ms = 0;  // first byte written to last byte read
  uint64_t datagrams = 0;   // carried by the link, both ways
  uint64_t dropped = 0;
  double goodput() const {  // bytes per second
    return elapsed_ms ? bytes * 1000.0 / elapsed_ms : 0.0;
  }
};

class PseudoTcpLink {
 public:
  explicit PseudoTcpLink(const LinkParams& params)
      : params_(params), clock_(params.start_time), rng_(params.seed) {
    for (int i = 0; i < 2; ++i) {
      ends_[i].link = this;
      ends_[i].index = i;
      ends_[i].tcp.reset(new cricket::PseudoTcp(&ends_[i], 0, ends_[i].stats));
    }
  }

  cricket::PseudoTcp* tcp(int i) { return ends_[i].tcp.get(); }
  const uint32_t* stats(int i) const { return ends_[i].stats; }
  uint32_t now() const { return now_; }

  // Opens a stream from end 0 to end 1, then moves `bytes` seeded bytes
  // from 0 to 1, within `limit_ms` of virtual time.
  TransferResult Transfer(uint64_t bytes, uint64_t data_seed, uint32_t limit_ms) {
    TransferResult result;
    SeededBytes source(data_seed);
    uint64_t sent_hash = kFnvBasis, received_hash = kFnvBasis;
    uint64_t written = 0, read = 0;
    std::vector<char> chunk(16384), pending;
    size_t pending_off = 0;
    uint32_t start = now_, first_write = 0;
    bool started = false;

    tcp(0)->Connect();
    Reschedule(0);
    Reschedule(1);
    while (read < bytes) {
      // The sender writes whenever there is room.
      if (ends_[0].writable && (written < bytes || pending_off < pending.size())) {
        for (;;) {
          if (pending_off == pending.size()) {
            if (written >= bytes) break;
            size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - written));
            pending.resize(n);
            source.Fill(pending.data(), n);
            sent_hash = Fnv1a(sent_hash, pending.data(), n);
            written += n;
            pending_off = 0;
          }
          if (!started) {
            started = true;
            first_write = now_;
          }
          int n = tcp(0)->Send(pending.data() + pending_off, pending.size() - pending_off);
          if (n <= 0) {
            ends_[0].writable = false;  // until OnTcpWritable
            break;
          }
          pending_off += static_cast<size_t>(n);
        }
        Reschedule(0);
      }
      // The receiver reads whenever told.
      if (ends_[1].readable) {
        ends_[1].readable = false;
        char buf[8192];
        int n;
        while ((n = tcp(1)->Recv(buf, sizeof(buf))) > 0) {
          received_hash = Fnv1a(received_hash, buf, static_cast<size_t>(n));
          read += static_cast<uint64_t>(n);
        }
        Reschedule(1);
        if (read >= bytes) break;
      }
      if (ends_[0].closed || ends_[1].closed) {
        result.failure = "stream closed with error " +
                         std::to_string(ends_[0].closed ? ends_[0].close_error
                                                        : ends_[1].close_error);
        break;
      }
      if (static_cast<uint32_t>(now_ - start) > limit_ms) {
        result.failure = "time limit";
        break;
      }
      if (!Step()) {
        result.failure = "nothing left to happen";
        break;
      }
      if (spin_) {
        result.failure = "clock asked for again and again at one time";
        break;
      }
    }
    result.bytes = read;
    result.sent_hash = sent_hash;
    result.received_hash = received_hash;
    result.completed = read == bytes && sent_hash == received_hash;
    result.elapsed_ms = now_ - first_write;
    result.datagrams = datagrams_;
    result.dropped = dropped_;
    return result;
  }

  // Runs events until the virtual clock reaches `until`.
  void RunUntil(uint32_t until) {
    while (static_cast<int32_t>(until - now_) > 0 && Step()) {
    }
  }

 private:
  struct End : public cricket::IPseudoTcpNotify {
    PseudoTcpLink* link = nullptr;
    int index = 0;
    std::unique_ptr<cricket::PseudoTcp> tcp;
    uint32_t stats[7] = {0, 0, 0, 0, 0, 0, 0};
    bool open = false, writable = false, readable = false, closed = false;
    int close_error = 0;
    uint32_t next_clock = 0;
    bool clock_due = false;

    void OnTcpOpen(cricket::PseudoTcp*) override { open = writable = true; }
    void OnTcpReadable(cricket::PseudoTcp*) override { readable = true; }
    void OnTcpWritable(cricket::PseudoTcp*) override { writable = true; }
    void OnTcpClosed(cricket::PseudoTcp*, int error) override {
      closed = true;
      close_error = error;
    }
    WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer,
                               size_t len) override {
      return link->Carry(index, buffer, len);
    }
  };

  struct Datagram {
    uint32_t due;
    uint64_t order;
    int to;
    std::string bytes;
    bool operator>(const Datagram& other) const {
      int32_t d = static_cast<int32_t>(due - other.due);
      return d != 0 ? d > 0 : order > other.order;
    }
  };

  cricket::IPseudoTcpNotify::WriteResult Carry(int from, const char* buffer, size_t len) {
    if (len > params_.path_mtu) return cricket::IPseudoTcpNotify::WR_TOO_LARGE;
    ++datagrams_;
    if (params_.loss > 0 && uniform_(rng_) < params_.loss) {
      ++dropped_;
      return cricket::IPseudoTcpNotify::WR_SUCCESS;
    }
    uint32_t delay = params_.rtt_ms / 2;
    if (params_.reorder > 0 && uniform_(rng_) < params_.reorder)
      delay += 1 + static_cast<uint32_t>(uniform_(rng_) * params_.reorder_ms);
    in_flight_.push(Datagram{now_ + delay, order_++, 1 - from, std::string(buffer, len)});
    return cricket::IPseudoTcpNotify::WR_SUCCESS;
  }

  void Reschedule(int i) {
    long timeout;
    End& end = ends_[i];
    end.clock_due = end.tcp->GetNextClock(now_, &timeout);
    if (end.clock_due) end.next_clock = now_ + static_cast<uint32_t>(std::max(0L, timeout));
  }

  // Advances to the next event and runs it. False when nothing is left.
  bool Step() {
    bool have = false;
    uint32_t next = 0;
    auto consider = [&](uint32_t t) {
      if (!have || static_cast<int32_t>(t - next) < 0) next = t;
      have = true;
    };
    if (!in_flight_.empty()) consider(in_flight_.top().due);
    for (End& end : ends_)
      if (end.clock_due) consider(end.next_clock);
    if (!have) return false;

    if (next == now_) {
      if (++same_time_steps_ > 100000) spin_ = true;
    } else {
      same_time_steps_ = 0;
    }
    now_ = next;
    if (!in_flight_.empty() && in_flight_.top().due == now_) {
      Datagram d = in_flight_.top();
      in_flight_.pop();
      ends_[d.to].tcp->NotifyPacket(d.bytes.data(), d.bytes.size());
      Reschedule(d.to);
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends_[i].clock_due && ends_[i].next_clock == now_) {
        ends_[i].tcp->NotifyClock(now_);
        Reschedule(i);
        return true;
      }
    }
    return true;
  }

  LinkParams params_;
  // Virtual time; the streams read it through the runtime's clock.
  VirtualClock clock_;
  uint32_t& now_ = clock_.now;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  End ends_[2];
  std::priority_queue<Datagram, std::vector<Datagram>, std::greater<Datagram>> in_flight_;
  uint64_t order_ = 0;
  uint64_t datagrams_ = 0, dropped_ = 0;
  uint64_t same_time_steps_ = 0;
  bool spin_ = false;
};

// Goodput a window-limited stream can reach: window / round trip.
inline double WindowBound(uint32_t rtt_ms) { return 32768.0 * 1000.0 / rtt_ms; }

// Goodput a loss-limited stream can reach (Mathis et al.):
// MSS / RTT * sqrt(3 / 2) / sqrt(loss).
inline double LossBound(uint32_t rtt_ms, double loss, uint32_t mss = 1376) {
  if (loss <= 0) return INFINITY;
  return mss * 1000.0 / rtt_ms * std::sqrt(1.5 / loss);
}

}  // namespace vexa_test

#endif  // TESTS_P2P_PSEUDO_TCP_LINK_H_
