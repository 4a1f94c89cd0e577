#include "p2p/pseudo_tcp.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "talk/base/byte_order.h"
#include "talk/base/logging.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

const uint32_t kHeaderSize = 24;
// Datagrams of this size or more are refused.
const uint32_t kMaxPacket = 65536;
// What a path takes off a packet size before the segment's own bytes.
const uint32_t kPacketOverhead = 116;

// Packet sizes the segment size steps through; 0 ends the table.
const uint16_t kPacketMaximums[] = {65535, 32000, 17914, 8166, 4352,
                                    2002,  1492,  1006,  508,  0};
// The smallest size: the last non-zero entry.
const uint32_t kMinMtu = 508;
const uint32_t kMaxMtu = 65535;

const uint8_t kFlagCtl = 0x02;
const uint8_t kFlagRst = 0x04;
const uint8_t kCtlConnect = 0;

const uint32_t kDefaultMss = 180;
const uint32_t kDefaultMtuAdvise = 1492;
const uint32_t kDefaultRto = 3000;
const uint32_t kMinRto = 250;
const uint32_t kMaxRto = 60000;
// Every time-out is capped here after the first sample or back-off.
const uint32_t kRtoCap = 1500;
const uint32_t kAckDelay = 100;
const long kDefaultTimeout = 500;
const long kClosedTimeout = 60000;
// A closed peer window gives up after this long without a segment.
const int32_t kWindowProbeLimit = 15000;
const uint32_t kRttWindow = 1000;
// Retransmission time-outs within this span step the segment size down.
const uint32_t kRetransHistorySpan = 60000;
const size_t kRetransStepDown = 29;
const int kMaxRetransmitBurst = 10;
const uint8_t kMaxRetransmitsEstablished = 60;
const uint8_t kMaxRetransmitsOther = 30;
// Below this many bytes held a writer blocked on a full buffer is told.
const uint32_t kWritableThreshold = 20480;
const uint32_t kMaxWindowUpdate = 16384;

enum StatIndex {
  kStatSegmentsSent = 0,
  kStatDatagramsReceived = 1,
  kStatRetransmitted = 2,
  kStatBytesSent = 3,
  kStatBytesReceived = 4,
  kStatRttAverage = 5,
};

// Sequence numbers compare across their 32-bit wrap.
inline bool SeqLess(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}
inline bool SeqLessEq(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) <= 0;
}
// True when seq lies in [start, start + len).
inline bool InRange(uint32_t seq, uint32_t start, uint32_t len) {
  return seq - start < len;
}

using talk_base::GetBE16;
using talk_base::GetBE32;
using talk_base::SetBE16;
using talk_base::SetBE32;

// A timer base of 0 means "not running"; a clock that reads 0 exactly
// starts it a millisecond late instead of not at all.
inline uint32_t TimerBase(uint32_t now) { return now ? now : 1; }

// Subtracts without going below zero.
inline uint32_t Shrink(uint32_t value, uint32_t by) {
  return by < value ? value - by : 0;
}

const char* StateName(PseudoTcp::TcpState state) {
  switch (state) {
    case PseudoTcp::TCP_LISTEN: return "TCP_LISTEN";
    case PseudoTcp::TCP_SYN_SENT: return "TCP_SYN_SENT";
    case PseudoTcp::TCP_SYN_RECEIVED: return "TCP_SYN_RECEIVED";
    case PseudoTcp::TCP_ESTABLISHED: return "TCP_ESTABLISHED";
    case PseudoTcp::TCP_CLOSED: return "TCP_CLOSED";
  }
  return "?";
}

}  // namespace

uint32_t PseudoTcp::Now() { return talk_base::Time(); }

PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv, uint32_t* stats)
    : notify_(notify),
      shutdown_(SD_NONE),
      error_(0),
      state_(TCP_LISTEN),
      conv_(conv),
      write_enable_(false),
      rbuf_read_(0),
      rbuf_write_(0),
      rcv_nxt_(0),
      rcv_wnd_(kRcvBufSize),
      rbuf_len_(0),
      lastrecv_(0),
      adv_wnd_(kRcvBufSize),
      snd_nxt_(0),
      snd_wnd_(1),
      slen_(0),
      lastsend_(0),
      snd_una_(0),
      mss_(kDefaultMss),
      msslevel_(0),
      mtu_advise_(kDefaultMtuAdvise),
      rto_base_(0),
      rx_rto_(kDefaultRto),
      t_ack_(0),
      ts_recent_(0),
      ts_lastack_(0),
      rx_srtt_(0),
      rx_rttvar_(0),
      rtt_count_(0),
      rtt_sum_(0),
      rtt_avg_(0),
      rtt_win_start_(0),
      ssthresh_(kRcvBufSize),
      cwnd_(2 * kDefaultMss),
      dup_acks_(0),
      recover_(0),
      segments_sent_(0),
      datagrams_received_(0),
      segments_retransmitted_(0),
      bytes_sent_(0),
      bytes_received_(0),
      stats_(stats) {
  lastrecv_ = lastsend_ = Now();
}

PseudoTcp::~PseudoTcp() {}

void PseudoTcp::set_state_locked(TcpState state) {
  state_.store(state, std::memory_order_relaxed);
  LOG(LS_INFO) << "State: " << StateName(state);
}

void PseudoTcp::updateStats(int index, uint32_t value) {
  if (stats_) stats_[index] = value;
}

int PseudoTcp::Connect() {
  talk_base::CritScope cs(&crit_);
  if (State() != TCP_LISTEN) {
    error_ = EINVAL;
    return -1;
  }
  set_state_locked(TCP_SYN_SENT);
  char code = static_cast<char>(kCtlConnect);
  queue(&code, 1, true);
  attemptSend(sfNone, false);
  return 0;
}

int PseudoTcp::Recv(char* buffer, size_t len) {
  talk_base::CritScope cs(&crit_);
  if (State() != TCP_ESTABLISHED) {
    error_ = ENOTCONN;
    return -1;
  }
  if (rbuf_len_ == 0) {
    error_ = EWOULDBLOCK;
    return -1;
  }
  uint32_t read = static_cast<uint32_t>(std::min<size_t>(len, rbuf_len_));
  uint32_t first = std::min(read, kRcvBufSize - rbuf_read_);
  memcpy(buffer, rbuf_ + rbuf_read_, first);
  memcpy(buffer + first, rbuf_, read - first);
  rbuf_len_ -= read;
  rbuf_read_ = (rbuf_read_ + read) % kRcvBufSize;

  // Reopen the window once enough has been read; a window that was closed
  // is announced at once, since the peer only probes it slowly.
  if (kRcvBufSize - rcv_wnd_ - rbuf_len_ >= std::min(mss_, kMaxWindowUpdate)) {
    bool was_closed = rcv_wnd_ == 0;
    rcv_wnd_ = kRcvBufSize - rbuf_len_;
    if (was_closed || (adv_wnd_ < kRcvBufSize / 2 && rcv_wnd_ >= kRcvBufSize / 2))
      attemptSend(sfImmediateAck, false);
  }
  return static_cast<int>(read);
}

int PseudoTcp::Send(const char* buffer, size_t len) {
  talk_base::CritScope cs(&crit_);
  if (State() != TCP_ESTABLISHED) {
    error_ = ENOTCONN;
    return -1;
  }
  if (slen_ == kSndBufSize) {
    write_enable_ = true;
    error_ = EWOULDBLOCK;
    return -1;
  }
  uint32_t queued = queue(buffer, static_cast<uint32_t>(std::min<size_t>(len, kSndBufSize)),
                          false);
  attemptSend(sfNone, true);
  return static_cast<int>(queued);
}

void PseudoTcp::Close(bool force) {
  talk_base::CritScope cs(&crit_);
  LOG_F(LS_VERBOSE) << "(" << (force ? "true" : "false") << ")";
  shutdown_ = force ? SD_FORCEFUL : SD_GRACEFUL;
}

void PseudoTcp::NotifyMTU(int mtu) {
  talk_base::CritScope cs(&crit_);
  mtu_advise_ = static_cast<uint32_t>(
      std::min<long>(std::max<long>(mtu, kMinMtu), kMaxMtu));
  if (State() == TCP_ESTABLISHED) adjustMTU();
}

bool PseudoTcp::GetNextClock(uint32_t now, long* timeout) {
  talk_base::CritScope cs(&crit_);
  return clockCheck(now, timeout);
}

bool PseudoTcp::clockCheck(uint32_t now, long* timeout) {
  if (shutdown_ == SD_FORCEFUL) return false;
  if (shutdown_ == SD_GRACEFUL &&
      (State() != TCP_ESTABLISHED || (slen_ == 0 && t_ack_ == 0)))
    return false;
  if (State() == TCP_CLOSED) {
    *timeout = kClosedTimeout;
    return true;
  }
  long next = kDefaultTimeout;
  if (t_ack_)
    next = std::min<long>(next, talk_base::TimeDiff(t_ack_ + kAckDelay, now));
  if (rto_base_)
    next = std::min<long>(next, talk_base::TimeDiff(rto_base_ + rx_rto_, now));
  if (snd_wnd_ == 0)
    next = std::min<long>(next, talk_base::TimeDiff(lastsend_ + rx_rto_, now));
  *timeout = next;
  return true;
}

void PseudoTcp::NotifyClock(uint32_t now) {
  talk_base::CritScope cs(&crit_);
  if (State() == TCP_CLOSED) return;

  // A timer with nothing left to send has nothing to time.
  if (rto_base_ && slist_.empty()) rto_base_ = 0;

  if (rto_base_ && talk_base::TimeDiff(rto_base_ + rx_rto_, now) <= 0) {
    // Retransmission time-out: resend from the oldest segment on.
    int burst = 0;
    for (auto it = slist_.begin(); it != slist_.end() && burst < kMaxRetransmitBurst;
         ++it, ++burst) {
      if (!transmit(it, now)) {
        closedown(ECONNABORTED);
        return;
      }
      updateStats(kStatRetransmitted, ++segments_retransmitted_);
    }

    // Many time-outs within a minute mean the path drops our packet size:
    // step the segment size down a level.
    uint32_t t = Now();
    while (!retrans_history_.empty() &&
           t - retrans_history_.front() > kRetransHistorySpan)
      retrans_history_.pop_front();
    if (retrans_history_.size() > kRetransStepDown &&
        kPacketMaximums[msslevel_ + 1] != 0) {
      ++msslevel_;
      mss_ = kPacketMaximums[msslevel_] - kPacketOverhead;
      retrans_history_.clear();
      ZLOG(LS_INFO) << "To many retransmit,adjust mss to" << mss_;
    }
    retrans_history_.push_back(t);

    uint32_t in_flight = snd_nxt_ - snd_una_;
    ssthresh_ = std::max(in_flight / 2, 2 * mss_);
    cwnd_ = mss_;
    rx_rto_ = std::min(2 * rx_rto_, kRtoCap);
    rto_base_ = TimerBase(now);
  }

  // The peer's window is closed: probe it, and give up when the peer has
  // been silent too long.
  if (snd_wnd_ == 0 && talk_base::TimeDiff(lastsend_ + rx_rto_, now) <= 0) {
    if (talk_base::TimeDiff(now, lastrecv_) >= kWindowProbeLimit) {
      closedown(ECONNABORTED);
      return;
    }
    packet(snd_nxt_ - 1, 0, nullptr, 0);
    lastsend_ = now;
    rx_rto_ = std::min(2 * rx_rto_, kRtoCap);
  }

  if (t_ack_ && talk_base::TimeDiff(t_ack_ + kAckDelay, now) <= 0)
    packet(snd_nxt_, 0, nullptr, 0);
}

void PseudoTcp::NotifyWritable() {
  talk_base::CritScope cs(&crit_);
  if (State() == TCP_CLOSED || shutdown_ == SD_FORCEFUL) return;
  uint32_t now = Now();
  int burst = 0;
  for (auto it = slist_.begin();
       it != slist_.end() && it->xmit > 0 && burst < kMaxRetransmitBurst; ++it, ++burst) {
    // The path was not there for the earlier sends: this one is no
    // retransmission.
    uint8_t xmit = it->xmit;
    if (!transmit(it, now)) {
      closedown(ECONNABORTED);
      return;
    }
    it->xmit = xmit;
  }
  if (burst > 0) rto_base_ = TimerBase(now);
}

bool PseudoTcp::NotifyPacket(const char* buffer, size_t len) {
  if (len >= kMaxPacket) {
    LOG_F(LS_WARNING) << "packet too large";
    return false;
  }
  talk_base::CritScope cs(&crit_);
  updateStats(kStatDatagramsReceived, ++datagrams_received_);
  bytes_received_ += static_cast<uint32_t>(len);
  updateStats(kStatBytesReceived, bytes_received_);
  return parse(reinterpret_cast<const uint8_t*>(buffer), static_cast<uint32_t>(len));
}

bool PseudoTcp::parse(const uint8_t* buffer, uint32_t size) {
  if (size < kHeaderSize) return false;
  Segment seg;
  seg.conv = GetBE32(buffer);
  seg.seq = GetBE32(buffer + 4);
  seg.ack = GetBE32(buffer + 8);
  seg.flags = buffer[13];
  seg.wnd = GetBE16(buffer + 14);
  seg.tsval = GetBE32(buffer + 16);
  seg.tsecr = GetBE32(buffer + 20);
  seg.data = reinterpret_cast<const char*>(buffer) + kHeaderSize;
  seg.len = size - kHeaderSize;
  return process(seg);
}

uint32_t PseudoTcp::queue(const char* data, uint32_t len, bool ctrl) {
  len = std::min(len, kSndBufSize - slen_);
  // An empty segment would be timed and retransmitted like data forever.
  if (len == 0) return 0;
  if (!slist_.empty() && slist_.back().ctrl == ctrl && slist_.back().xmit == 0) {
    slist_.back().len += len;
  } else {
    slist_.push_back(SSegment{snd_una_ + slen_, len, 0, ctrl});
  }
  memcpy(sbuf_ + slen_, data, len);
  slen_ += len;
  return len;
}

IPseudoTcpNotify::WriteResult PseudoTcp::packet(uint32_t seq, uint8_t flags,
                                                const char* data, uint32_t len) {
  uint32_t now = Now();
  char* p = packet_buf_;
  SetBE32(p, conv_);
  SetBE32(p + 4, seq);
  SetBE32(p + 8, rcv_nxt_);
  p[12] = 0;
  p[13] = static_cast<char>(flags);
  SetBE16(p + 14, static_cast<uint16_t>(rcv_wnd_));
  adv_wnd_ = rcv_wnd_;
  SetBE32(p + 16, now);
  SetBE32(p + 20, ts_recent_);
  ts_lastack_ = rcv_nxt_;
  if (len) memcpy(p + kHeaderSize, data, len);

  IPseudoTcpNotify::WriteResult result =
      notify_ ? notify_->TcpWritePacket(this, p, len + kHeaderSize)
              : IPseudoTcpNotify::WR_FAIL;
  // An acknowledgement or probe that did not go out counts as sent: the
  // next one carries the same news.
  if (result != IPseudoTcpNotify::WR_SUCCESS && len != 0) return result;

  t_ack_ = 0;
  if (len > 0) lastsend_ = now;
  updateStats(kStatSegmentsSent, ++segments_sent_);
  bytes_sent_ += len;
  updateStats(kStatBytesSent, bytes_sent_);
  return IPseudoTcpNotify::WR_SUCCESS;
}

bool PseudoTcp::transmit(std::list<SSegment>::iterator seg, uint32_t now) {
  uint8_t limit = State() == TCP_ESTABLISHED ? kMaxRetransmitsEstablished
                                             : kMaxRetransmitsOther;
  if (seg->xmit >= limit) {
    LOG_F(LS_VERBOSE) << "too many retransmits";
    return false;
  }

  uint32_t to_send = std::min(seg->len, mss_);
  for (;;) {
    IPseudoTcpNotify::WriteResult result =
        packet(seg->seq, seg->ctrl ? kFlagCtl : 0, sbuf_ + (seg->seq - snd_una_),
               to_send);
    if (result == IPseudoTcpNotify::WR_SUCCESS) break;
    if (result == IPseudoTcpNotify::WR_FAIL) {
      LOG_F(LS_VERBOSE) << "packet failed";
      return false;
    }
    // Too large for the path: walk down the size table until the segment
    // is cut.
    for (;;) {
      if (kPacketMaximums[msslevel_ + 1] == 0) {
        LOG_F(LS_VERBOSE) << "MTU too small";
        return false;
      }
      ++msslevel_;
      mss_ = kPacketMaximums[msslevel_] - kPacketOverhead;
      cwnd_ = 2 * mss_;
      if (mss_ < to_send) {
        to_send = mss_;
        break;
      }
    }
  }

  if (to_send < seg->len) {
    LOG_F(LS_VERBOSE) << "mss reduced to " << mss_;
    SSegment rest{seg->seq + to_send, seg->len - to_send, seg->xmit, seg->ctrl};
    seg->len = to_send;
    slist_.insert(std::next(seg), rest);
  }
  if (seg->xmit == 0) snd_nxt_ += seg->len;
  seg->xmit += 1;
  if (rto_base_ == 0) rto_base_ = TimerBase(now);
  return true;
}

void PseudoTcp::attemptSend(SendFlags sflags, bool push) {
  uint32_t now = Now();
  if (talk_base::TimeDiff(now, lastsend_) > static_cast<int32_t>(rx_rto_))
    cwnd_ = mss_;

  for (;;) {
    uint32_t cwnd = cwnd_;
    if (dup_acks_ == 1 || dup_acks_ == 2) cwnd += dup_acks_ * mss_;
    uint32_t window = std::min(snd_wnd_, cwnd);
    uint32_t in_flight = snd_nxt_ - snd_una_;
    uint32_t usable = in_flight < window ? window - in_flight : 0;
    uint32_t available = std::min(slen_ - in_flight, mss_);
    if (available > usable) {
      // Silly-window avoidance: no slivers of a mostly closed window.
      available = usable * 4 >= window ? usable : 0;
    }

    if (available == 0) {
      if (sflags == sfNone) return;
      // An immediate request, or a second delayed one, goes out now.
      if (sflags == sfImmediateAck || t_ack_) {
        packet(snd_nxt_, 0, nullptr, 0);
      } else {
        t_ack_ = TimerBase(now);
      }
      return;
    }

    // Hold small segments back while data is in flight, unless pushed.
    if (!push && in_flight && available < mss_) return;

    auto seg = std::find_if(slist_.begin(), slist_.end(),
                            [](const SSegment& s) { return s.xmit == 0; });
    if (seg == slist_.end()) return;
    if (seg->len > available) {
      SSegment rest{seg->seq + available, seg->len - available, 0, seg->ctrl};
      seg->len = available;
      slist_.insert(std::next(seg), rest);
    }

    if (!transmit(seg, now)) {
      LOG_F(LS_VERBOSE) << "transmit failed";
      // The retransmission timer tries again, and closes the stream when
      // that fails as well; without it the segment would wait forever.
      if (rto_base_ == 0) rto_base_ = TimerBase(now);
      return;
    }
    sflags = sfNone;
  }
}

void PseudoTcp::closedown(int err) {
  slen_ = 0;
  set_state_locked(TCP_CLOSED);
  if (notify_) notify_->OnTcpClosed(this, err);
}

void PseudoTcp::adjustMTU() {
  // The first size that fits the advice; the smallest one always does.
  for (msslevel_ = 0; kPacketMaximums[msslevel_ + 1] > 0; ++msslevel_) {
    if (kPacketMaximums[msslevel_] <= mtu_advise_) break;
  }
  if (kPacketMaximums[msslevel_] <= mtu_advise_) {
    ZLOG(LS_INFO) << "Adjust MTU --> get" << kPacketMaximums[msslevel_]
                  << "  m_mtu_advise:" << mtu_advise_;
  }
  mss_ = kPacketMaximums[msslevel_] - kPacketOverhead;
  ssthresh_ = std::max(ssthresh_, 2 * mss_);
  cwnd_ = std::max(cwnd_, mss_);
}

void PseudoTcp::updateRttAverage(uint32_t sample) {
  uint32_t now = Now();
  uint32_t since = now - rtt_win_start_;
  if (since > kRttWindow) {
    rtt_count_ = 1;
    rtt_sum_ = rtt_avg_ = sample;
    rtt_win_start_ = now - since % kRttWindow;
  } else {
    rtt_sum_ += sample;
    rtt_count_ += 1;
    rtt_avg_ = rtt_sum_ / rtt_count_;
  }
  updateStats(kStatRttAverage, rtt_avg_);
}

bool PseudoTcp::process(Segment& seg) {
  if (seg.conv != conv_) {
    LOG_F(LS_ERROR) << "wrong conversation";
    return false;
  }
  uint32_t now = Now();
  lastrecv_ = now;

  if (State() == TCP_CLOSED) {
    LOG_F(LS_ERROR) << "closed";
    return false;
  }
  if (seg.flags & kFlagRst) {
    closedown(ECONNRESET);
    return false;
  }

  bool connect = false;
  if (seg.flags & kFlagCtl) {
    if (seg.len == 0) {
      LOG_F(LS_ERROR) << "Missing control code";
      return false;
    }
    if (static_cast<uint8_t>(seg.data[0]) != kCtlConnect) {
      LOG_F(LS_WARNING) << "Unknown control code: " << seg.data[0];
      return false;
    }
    connect = true;
    if (State() == TCP_LISTEN) {
      set_state_locked(TCP_SYN_RECEIVED);
      char code = static_cast<char>(kCtlConnect);
      queue(&code, 1, true);
    } else if (State() == TCP_SYN_SENT) {
      set_state_locked(TCP_ESTABLISHED);
      adjustMTU();
      if (notify_) notify_->OnTcpOpen(this);
    }
  }

  // Keep the timestamp of the segment our last acknowledgement covered.
  if (InRange(ts_lastack_, seg.seq, seg.len)) ts_recent_ = seg.tsval;

  // Ranges are tested by distance from their start, which is exact across
  // the wrap (a bare comparison cannot order numbers half the space apart).
  if (seg.ack != snd_una_ && InRange(seg.ack - 1, snd_una_, snd_nxt_ - snd_una_)) {
    // New acknowledgement.
    if (seg.tsecr) {
      int32_t rtt = talk_base::TimeDiff(now, seg.tsecr);
      if (rtt >= 0) {
        uint32_t sample = static_cast<uint32_t>(rtt);
        updateRttAverage(sample);
        if (rx_srtt_ == 0) {
          rx_srtt_ = sample;
          rx_rttvar_ = sample / 2;
        } else {
          uint32_t delta = sample > rx_srtt_ ? sample - rx_srtt_ : rx_srtt_ - sample;
          rx_rttvar_ = (3 * rx_rttvar_ + delta) / 4;
          rx_srtt_ = (7 * rx_srtt_ + sample) / 8;
        }
        uint64_t rto = static_cast<uint64_t>(rx_srtt_) +
                       std::max<uint64_t>(1, 4 * static_cast<uint64_t>(rx_rttvar_));
        rto = std::min<uint64_t>(std::max<uint64_t>(kMinRto, rto), kMaxRto);
        rx_rto_ = static_cast<uint32_t>(std::min<uint64_t>(rto, kRtoCap));
      }
    }

    snd_wnd_ = seg.wnd;
    uint32_t acked = seg.ack - snd_una_;
    snd_una_ = seg.ack;
    rto_base_ = snd_una_ == snd_nxt_ ? 0 : TimerBase(now);
    slen_ -= acked;
    memmove(sbuf_, sbuf_ + acked, slen_);

    for (uint32_t free = acked; free > 0 && !slist_.empty();) {
      SSegment& front = slist_.front();
      if (front.len <= free) {
        free -= front.len;
        slist_.pop_front();
      } else {
        front.seq += free;
        front.len -= free;
        free = 0;
      }
    }

    if (dup_acks_ >= 3) {
      if (SeqLessEq(recover_, snd_una_)) {
        // Recovery is over.
        cwnd_ = std::min(ssthresh_, snd_nxt_ - snd_una_ + mss_);
        dup_acks_ = 0;
      } else {
        // A partial acknowledgement: the next hole is lost too.
        if (slist_.empty() || !transmit(slist_.begin(), now)) {
          closedown(ECONNABORTED);
          return false;
        }
        cwnd_ = cwnd_ - std::min(acked, cwnd_) + mss_;
      }
    } else {
      dup_acks_ = 0;
      if (cwnd_ < ssthresh_)
        cwnd_ += mss_;
      else
        cwnd_ += std::max<uint32_t>(1, mss_ * mss_ / cwnd_);
    }

    if (State() == TCP_SYN_RECEIVED && !connect) {
      set_state_locked(TCP_ESTABLISHED);
      ZLOG(LS_INFO) << "Adjust MTU from State: TCP_ESTABLISHED 3";
      adjustMTU();
      if (notify_) notify_->OnTcpOpen(this);
    }

    if (write_enable_ && slen_ < kWritableThreshold) {
      write_enable_ = false;
      if (notify_) notify_->OnTcpWritable(this);
    }
  } else if (seg.ack == snd_una_) {
    snd_wnd_ = seg.wnd;
    if (seg.len == 0) {
      if (snd_una_ != snd_nxt_) {
        // A duplicate acknowledgement: the third resends the oldest
        // segment at once.
        ++dup_acks_;
        if (dup_acks_ == 3) {
          if (slist_.empty() || !transmit(slist_.begin(), now)) {
            closedown(ECONNABORTED);
            return false;
          }
          recover_ = snd_nxt_;
          uint32_t in_flight = snd_nxt_ - snd_una_;
          ssthresh_ = std::max(in_flight / 2, 2 * mss_);
          cwnd_ = ssthresh_ + 3 * mss_;
        } else if (dup_acks_ > 3) {
          cwnd_ += mss_;
        }
      } else {
        dup_acks_ = 0;
      }
    }
  }

  // Out of order: tell the peer at once; new data: soon.
  SendFlags sflags = sfNone;
  if (seg.seq != rcv_nxt_)
    sflags = sfImmediateAck;
  else if (seg.len != 0)
    sflags = sfDelayedAck;

  // Cut the data to what is new and fits.
  if (seg.len > 0 && SeqLess(seg.seq, rcv_nxt_)) {
    uint32_t old = rcv_nxt_ - seg.seq;
    if (old < seg.len) {
      seg.seq += old;
      seg.data += old;
      seg.len -= old;
    } else {
      seg.len = 0;
    }
  }
  if (seg.len > 0) {
    uint32_t free = kRcvBufSize - rbuf_len_;
    uint32_t offset = seg.seq - rcv_nxt_;
    if (offset >= free)
      seg.len = 0;
    else if (seg.len > free - offset)
      seg.len = free - offset;
  }

  bool new_data = false;
  if (seg.len > 0) {
    if ((seg.flags & kFlagCtl) || shutdown_ != SD_NONE) {
      // Control bytes, and data nobody will read any more, take sequence
      // space only.
      if (seg.seq == rcv_nxt_) rcv_nxt_ += seg.len;
    } else {
      uint32_t offset = seg.seq - rcv_nxt_;
      uint32_t pos = (rbuf_write_ + offset) % kRcvBufSize;
      uint32_t first = std::min(seg.len, kRcvBufSize - pos);
      memcpy(rbuf_ + pos, seg.data, first);
      memcpy(rbuf_, seg.data + first, seg.len - first);

      if (offset == 0) {
        rbuf_len_ += seg.len;
        rbuf_write_ = (rbuf_write_ + seg.len) % kRcvBufSize;
        rcv_nxt_ += seg.len;
        rcv_wnd_ = Shrink(rcv_wnd_, seg.len);
        new_data = true;
        // Stretches received earlier may now follow on.
        while (!rlist_.empty() && SeqLessEq(rlist_.front().seq, rcv_nxt_)) {
          const RSegment& r = rlist_.front();
          if (SeqLess(rcv_nxt_, r.seq + r.len)) {
            uint32_t extra = r.seq + r.len - rcv_nxt_;
            rbuf_len_ += extra;
            rbuf_write_ = (rbuf_write_ + extra) % kRcvBufSize;
            rcv_nxt_ += extra;
            rcv_wnd_ = Shrink(rcv_wnd_, extra);
            sflags = sfImmediateAck;
          }
          rlist_.pop_front();
        }
      } else {
        auto it = rlist_.begin();
        while (it != rlist_.end() && SeqLess(it->seq, seg.seq)) ++it;
        // A repeat of a stretch already listed adds nothing.
        if (it == rlist_.end() || it->seq != seg.seq || it->len < seg.len)
          rlist_.insert(it, RSegment{seg.seq, seg.len});
      }
    }
  }

  attemptSend(sflags, false);

  if (new_data && notify_) notify_->OnTcpReadable(this);
  return true;
}

}  // namespace cricket
