// A reliable, ordered byte stream over an unreliable datagram path.
//
// PseudoTcp has no sockets and no timers of its own. Its owner hands it
// every datagram of the stream (NotifyPacket), calls NotifyClock when
// GetNextClock says a timer is due, feeds it the path MTU (NotifyMTU), and
// implements IPseudoTcpNotify, through which the stream writes its
// datagrams and reports opening, readability, writability and closing.
//
// Threads: every public operation may be called from any thread; each takes
// the stream's one mutex (plain, not recursive) for its whole work. The
// notify callbacks run on the calling thread *with that mutex held*, from
// inside Connect, Send, Recv, NotifyPacket, NotifyClock and NotifyMTU. A
// callback must therefore neither call a locked operation of the same
// stream (Recv from OnTcpReadable would dead-lock: post the read instead)
// nor delete the stream. Only State() and GetError() take no lock and may
// be called from a callback.
//
// Ownership: the owner creates the stream with new, deletes it, and keeps
// the notify interface and the statistics record alive as long as the
// stream. Both buffers live inside the object (32768 bytes to receive,
// 49152 to send).
//
// Segment on the wire (24-byte header, big-endian, then the data):
//   0 conversation | 4 sequence | 8 acknowledgement | 12 reserved (0)
//   13 flags (0x02 control, 0x04 reset) | 14 window | 16 timestamp
//   20 echoed timestamp | 24 data
#ifndef P2P_PSEUDO_TCP_H_
#define P2P_PSEUDO_TCP_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <list>

#include "talk/base/critical_section.h"

namespace cricket {

class PseudoTcp;

// Implemented by the stream's owner. Every call comes with the stream's
// mutex held (see above).
class IPseudoTcpNotify {
 public:
  enum WriteResult { WR_SUCCESS = 0, WR_TOO_LARGE = 1, WR_FAIL = 2 };

  // The stream reached TCP_ESTABLISHED.
  virtual void OnTcpOpen(PseudoTcp* tcp) = 0;
  // New in-order bytes can be read (once per segment that brought some).
  virtual void OnTcpReadable(PseudoTcp* tcp) = 0;
  // Send space became free after Send found the buffer full.
  virtual void OnTcpWritable(PseudoTcp* tcp) = 0;
  // The stream closed: 103 (ECONNABORTED) when it gave up, 104
  // (ECONNRESET) when the peer reset it.
  virtual void OnTcpClosed(PseudoTcp* tcp, int error) = 0;
  // Sends one datagram. WR_TOO_LARGE makes the stream lower its segment
  // size; a data segment whose write fails is sent again by the
  // retransmission timer, and the stream closes when that fails too.
  virtual WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer,
                                     size_t len) = 0;

 protected:
  // Not deleted through this interface.
  ~IPseudoTcpNotify() {}
};

class PseudoTcp {
 public:
  enum TcpState {
    TCP_LISTEN = 0,
    TCP_SYN_SENT = 1,
    TCP_SYN_RECEIVED = 2,
    TCP_ESTABLISHED = 3,
    TCP_CLOSED = 4,
  };

  // The stream's millisecond clock: the base runtime's 32-bit Time(), so a
  // clock put in place of the runtime's (virtual time in tests) drives the
  // stream too. Owners pass its readings to NotifyClock and GetNextClock.
  static uint32_t Now();

  // conv is the conversation number both ends put in every segment. stats,
  // when not null, points at the seven 32-bit counters of the owning
  // channel's statistics record; the stream keeps counters 0 to 5 up to
  // date -- 0 segments sent, 1 datagrams received, 2 segments retransmitted
  // on time-out, 3 payload bytes sent, 4 bytes received (whole datagrams),
  // 5 average round-trip time (ms) of the current one-second window -- and
  // never touches counter 6.
  PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv, uint32_t* stats);
  virtual ~PseudoTcp();
  PseudoTcp(const PseudoTcp&) = delete;
  PseudoTcp& operator=(const PseudoTcp&) = delete;

  // Active open, from TCP_LISTEN only (else -1, error 22). The passive side
  // opens on the peer's first connect segment.
  int Connect();
  // Bytes copied, or -1 with error 107 (not established) or 11 (nothing to
  // read).
  int Recv(char* buffer, size_t len);
  // Bytes queued (possibly fewer than len), or -1 with error 107 (not
  // established) or 11 (send buffer full; OnTcpWritable follows).
  int Send(const char* buffer, size_t len);
  // Marks a graceful (the stream runs until everything sent is
  // acknowledged) or forceful (at once) shutdown; sends nothing. The owner
  // stops the clock when GetNextClock returns false.
  void Close(bool force);
  // The last error of Connect, Send or Recv.
  int GetError() const { return error_.load(std::memory_order_relaxed); }
  TcpState State() const { return state_.load(std::memory_order_relaxed); }

  // The path MTU in bytes. Values are kept between 508 (the smallest size
  // the stream works with) and 65535.
  void NotifyMTU(int mtu);
  // Runs the timers that are due at now.
  void NotifyClock(uint32_t now);
  // One datagram of the stream. False when it was refused or not taken in
  // (too large, too short, wrong conversation, closed stream, bad control).
  bool NotifyPacket(const char* buffer, size_t len);
  // The path to the peer became usable (the transport channel turned
  // writable). Segments sent before it was were lost on the way: those not
  // yet acknowledged go out again now, unchanged and in order, instead of
  // at the retransmission time-out; they do not count as retransmissions,
  // and the retransmission timer starts again from now.
  void NotifyWritable();
  // False when the owner need not call NotifyClock any more (shut down).
  // Otherwise true, with *timeout the milliseconds until NotifyClock is due
  // (0 or negative when overdue).
  bool GetNextClock(uint32_t now, long* timeout);

 private:
  enum SendFlags { sfNone = 0, sfDelayedAck = 1, sfImmediateAck = 2 };
  enum Shutdown { SD_NONE = 0, SD_GRACEFUL = 1, SD_FORCEFUL = 2 };

  // One parsed segment; data points into the datagram.
  struct Segment {
    uint32_t conv, seq, ack;
    uint8_t flags;
    uint16_t wnd;
    const char* data;
    uint32_t len;
    uint32_t tsval, tsecr;
  };
  // A stretch of the send buffer as it went (or will go) out.
  struct SSegment {
    uint32_t seq, len;
    uint8_t xmit;
    bool ctrl;
  };
  // A stretch received ahead of the next expected byte, stored in place.
  struct RSegment {
    uint32_t seq, len;
  };

  void set_state_locked(TcpState state);

  uint32_t queue(const char* data, uint32_t len, bool ctrl);
  IPseudoTcpNotify::WriteResult packet(uint32_t seq, uint8_t flags,
                                       const char* data, uint32_t len);
  bool parse(const uint8_t* buffer, uint32_t size);
  bool process(Segment& seg);
  bool transmit(std::list<SSegment>::iterator seg, uint32_t now);
  void attemptSend(SendFlags sflags, bool push);
  void closedown(int err);
  void adjustMTU();
  bool clockCheck(uint32_t now, long* timeout);
  void updateRttAverage(uint32_t sample);
  void updateStats(int index, uint32_t value);

  IPseudoTcpNotify* notify_;
  Shutdown shutdown_;
  std::atomic<int> error_;
  std::atomic<TcpState> state_;
  uint32_t conv_;
  bool write_enable_;

  // Receive side.
  static const uint32_t kRcvBufSize = 32768;
  std::list<RSegment> rlist_;
  char rbuf_[kRcvBufSize];
  uint32_t rbuf_read_, rbuf_write_;
  uint32_t rcv_nxt_, rcv_wnd_, rbuf_len_, lastrecv_;
  uint32_t adv_wnd_;  // the window the last segment sent announced

  // Send side.
  static const uint32_t kSndBufSize = 49152;
  std::list<SSegment> slist_;
  char sbuf_[kSndBufSize];
  uint32_t snd_nxt_, snd_wnd_, slen_, lastsend_, snd_una_;

  // Segment size.
  uint32_t mss_, msslevel_, mtu_advise_;

  // Timers (0 = not running).
  uint32_t rto_base_, rx_rto_, t_ack_;

  // Timestamps.
  uint32_t ts_recent_, ts_lastack_;

  // Round trip.
  uint32_t rx_srtt_, rx_rttvar_;
  uint32_t rtt_count_, rtt_sum_, rtt_avg_, rtt_win_start_;

  // Congestion.
  uint32_t ssthresh_, cwnd_;
  uint8_t dup_acks_;
  uint32_t recover_;

  // Times of retransmission time-outs in the last minute, oldest first.
  std::deque<uint32_t> retrans_history_;

  // Counters, mirrored into the statistics record.
  uint32_t segments_sent_, datagrams_received_, segments_retransmitted_;
  uint32_t bytes_sent_, bytes_received_;
  uint32_t* stats_;

  // One segment under construction.
  char packet_buf_[65536];

  talk_base::CriticalSection crit_;
};

}  // namespace cricket

#endif  // P2P_PSEUDO_TCP_H_
