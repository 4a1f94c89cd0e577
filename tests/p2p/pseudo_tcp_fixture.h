// One pseudo-TCP stream on a test clock, driven by hand-made segments from
// a scripted peer. Every datagram the stream writes is kept, parsed, with
// the time it went out.
#ifndef TESTS_P2P_PSEUDO_TCP_FIXTURE_H_
#define TESTS_P2P_PSEUDO_TCP_FIXTURE_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p2p/pseudo_tcp.h"
#include "talk/base/byte_order.h"
#include "tests/p2p/virtual_clock.h"

namespace vexa_test {

const uint32_t kConv = 0x11223344;
const uint8_t kCtl = 0x02;
const uint8_t kRst = 0x04;
// Counter 6 of the statistics record belongs to somebody else.
const uint32_t kForeignCounter = 0xfeedf00d;

// A segment as the peer would send it.
struct PeerSegment {
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t wnd = 65535;
  std::string data;
  uint32_t ts = 0, tsecr = 0;
  uint32_t conv = kConv;

  std::string Bytes() const {
    char h[24] = {};
    talk_base::SetBE32(h, conv);
    talk_base::SetBE32(h + 4, seq);
    talk_base::SetBE32(h + 8, ack);
    h[13] = static_cast<char>(flags);
    talk_base::SetBE16(h + 14, wnd);
    talk_base::SetBE32(h + 16, ts);
    talk_base::SetBE32(h + 20, tsecr);
    return std::string(h, sizeof(h)) + data;
  }
};

// A plain segment of the peer: data (or none) and an acknowledgement.
inline PeerSegment Data(uint32_t seq, uint32_t ack, const std::string& data = "") {
  PeerSegment seg;
  seg.seq = seq;
  seg.ack = ack;
  seg.data = data;
  return seg;
}

// A segment the stream wrote.
struct Written {
  uint32_t at = 0;
  std::string raw;
  cricket::IPseudoTcpNotify::WriteResult result = cricket::IPseudoTcpNotify::WR_SUCCESS;
  uint32_t conv = 0, seq = 0, ack = 0, ts = 0, tsecr = 0;
  uint8_t reserved = 0, flags = 0;
  uint16_t wnd = 0;
  std::string data;
  bool pure_ack() const { return data.empty() && flags == 0; }
};

class PseudoTcpFixture : public ::testing::Test, public cricket::IPseudoTcpNotify {
 protected:
  PseudoTcpFixture() {
    stats_[6] = kForeignCounter;
  }

  // --- the stream's notify side ---
  void OnTcpOpen(cricket::PseudoTcp*) override { ++opens_; }
  void OnTcpReadable(cricket::PseudoTcp*) override { ++readables_; }
  void OnTcpWritable(cricket::PseudoTcp*) override { ++writables_; }
  void OnTcpClosed(cricket::PseudoTcp*, int error) override {
    ++closes_;
    close_error_ = error;
  }
  WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override {
    Written w;
    w.at = now_;
    w.raw.assign(buffer, len);
    if (!results_.empty()) {
      w.result = results_.front();
      results_.pop_front();
    } else {
      w.result = all_results_;
    }
    if (len >= 24) {
      w.conv = talk_base::GetBE32(buffer);
      w.seq = talk_base::GetBE32(buffer + 4);
      w.ack = talk_base::GetBE32(buffer + 8);
      w.reserved = static_cast<uint8_t>(buffer[12]);
      w.flags = static_cast<uint8_t>(buffer[13]);
      w.wnd = talk_base::GetBE16(buffer + 14);
      w.ts = talk_base::GetBE32(buffer + 16);
      w.tsecr = talk_base::GetBE32(buffer + 20);
      w.data = w.raw.substr(24);
    }
    out_.push_back(w);
    return w.result;
  }

  // --- driving ---
  bool Deliver(const PeerSegment& seg, cricket::PseudoTcp* tcp = nullptr) {
    std::string bytes = seg.Bytes();
    return (tcp ? tcp : &tcp_)->NotifyPacket(bytes.data(), bytes.size());
  }

  // A further stream on this fixture's clock and notify side, for tables
  // that want a fresh one per row; what the fixture recorded is forgotten.
  std::unique_ptr<cricket::PseudoTcp> NewStream(uint32_t* stats) {
    out_.clear();
    opens_ = readables_ = writables_ = closes_ = close_error_ = 0;
    return std::unique_ptr<cricket::PseudoTcp>(new cricket::PseudoTcp(this, kConv, stats));
  }

  // Moves the clock forward by ms, running the stream's clock whenever it
  // asks for it on the way, as an owner does.
  void Advance(uint32_t ms) {
    uint32_t until = now_ + ms;
    for (int guard = 0; guard < 100000; ++guard) {
      long timeout;
      if (!tcp_.GetNextClock(now_, &timeout)) break;
      uint32_t due = now_ + static_cast<uint32_t>(std::max(0L, timeout));
      if (static_cast<int32_t>(due - until) > 0) break;
      now_ = due;
      tcp_.NotifyClock(now_);
    }
    now_ = until;
  }

  // Written segments that went out (not refused) from index `from` on.
  std::vector<Written> Sent(size_t from = 0) const {
    std::vector<Written> sent;
    for (size_t i = from; i < out_.size(); ++i)
      if (out_[i].result == WR_SUCCESS) sent.push_back(out_[i]);
    return sent;
  }

  // Active open: Connect, and the peer answers with its own connect
  // segment, acknowledging ours. The peer's next sequence number is 1.
  void EstablishActive(uint16_t peer_wnd = 65535, cricket::PseudoTcp* tcp = nullptr) {
    if (!tcp) tcp = &tcp_;
    ASSERT_EQ(0, tcp->Connect());
    PeerSegment syn;
    syn.seq = 0;
    syn.ack = 1;
    syn.flags = kCtl;
    syn.wnd = peer_wnd;
    syn.data = std::string(1, '\0');
    ASSERT_TRUE(Deliver(syn, tcp));
    ASSERT_EQ(cricket::PseudoTcp::TCP_ESTABLISHED, tcp->State());
  }

  // Passive open: the peer connects, the stream answers, the peer
  // acknowledges. Both sides' next sequence number is 1.
  void EstablishPassive(uint16_t peer_wnd = 65535, cricket::PseudoTcp* tcp = nullptr) {
    if (!tcp) tcp = &tcp_;
    PeerSegment syn;
    syn.flags = kCtl;
    syn.wnd = peer_wnd;
    syn.data = std::string(1, '\0');
    ASSERT_TRUE(Deliver(syn, tcp));
    ASSERT_EQ(cricket::PseudoTcp::TCP_SYN_RECEIVED, tcp->State());
    PeerSegment ack;
    ack.seq = 1;
    ack.ack = 1;
    ack.wnd = peer_wnd;
    ASSERT_TRUE(Deliver(ack, tcp));
    ASSERT_EQ(cricket::PseudoTcp::TCP_ESTABLISHED, tcp->State());
  }

  // The peer acknowledges everything sent so far.
  void AckAll(uint16_t wnd = 65535, uint32_t tsecr = 0) {
    PeerSegment ack;
    ack.seq = peer_seq_;
    ack.ack = HighestSent();
    ack.wnd = wnd;
    ack.tsecr = tsecr;
    ASSERT_TRUE(Deliver(ack));
  }

  uint32_t HighestSent() const {
    uint32_t high = 1;
    for (const Written& w : out_)
      if (w.result == WR_SUCCESS && !w.data.empty() &&
          static_cast<int32_t>(w.seq + w.data.size() - high) > 0)
        high = w.seq + static_cast<uint32_t>(w.data.size());
    return high;
  }

  std::string ReadAll() {
    std::string all;
    char buf[4096];
    int n;
    while ((n = tcp_.Recv(buf, sizeof(buf))) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  // The test clock; the streams read it through the runtime's clock.
  VirtualClock clock_{100000};
  uint32_t& now_ = clock_.now;
  uint32_t peer_seq_ = 1;
  uint32_t stats_[7] = {0, 0, 0, 0, 0, 0, 0};
  cricket::PseudoTcp tcp_{this, kConv, stats_};
  std::vector<Written> out_;
  std::deque<WriteResult> results_;  // results of the next writes, in order
  WriteResult all_results_ = WR_SUCCESS;  // then this one
  int opens_ = 0, readables_ = 0, writables_ = 0, closes_ = 0, close_error_ = 0;
};

}  // namespace vexa_test

#endif  // TESTS_P2P_PSEUDO_TCP_FIXTURE_H_
