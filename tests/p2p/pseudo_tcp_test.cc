// The pseudo-TCP stream against a scripted peer on a test clock: the
// segment format, opening, sending limits, segment sizes, what it makes of
// every kind of received segment, and its timers.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/p2p/pseudo_tcp_fixture.h"

namespace {

using cricket::IPseudoTcpNotify;
using cricket::PseudoTcp;
using vexa_test::kConv;
using vexa_test::kCtl;
using vexa_test::kForeignCounter;
using vexa_test::kRst;
using vexa_test::Data;
using vexa_test::PeerSegment;
using vexa_test::Written;

class PseudoTcpTest : public vexa_test::PseudoTcpFixture {
 protected:
  // A segment that cannot be written is retried by the retransmission
  // timer, which closes the stream when that fails too.
  void ExpectGivenUpByTheTimer() {
    Advance(5000);
    EXPECT_EQ(1, closes_);
    EXPECT_EQ(ECONNABORTED, close_error_);
    EXPECT_EQ(PseudoTcp::TCP_CLOSED, tcp_.State());
  }
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string Pattern(size_t len, int seed = 0) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// --- segment format ----------------------------------------------------------

TEST_F(PseudoTcpTest, SegmentsMatchTheirGoldenBytes) {
  now_ = 0x01020304;
  ASSERT_EQ(0, tcp_.Connect());
  ASSERT_EQ(1u, out_.size());
  // conversation, sequence 0, ack 0, reserved 0, control flag, window
  // 32768, timestamp, no echoed timestamp yet, connect code 0.
  EXPECT_EQ("11223344" "00000000" "00000000" "00" "02" "8000" "01020304" "00000000" "00",
            Hex(out_[0].raw));

  PeerSegment syn;
  syn.ack = 1;
  syn.flags = kCtl;
  syn.wnd = 0x1000;
  syn.data = std::string(1, '\0');
  syn.ts = 0xaabbccdd;
  now_ = 0x01020310;
  ASSERT_TRUE(Deliver(syn));
  // The peer's connect segment is acknowledged with the first data.
  ASSERT_EQ(2, tcp_.Send("hi", 2));
  ASSERT_EQ(2u, out_.size());
  EXPECT_EQ("11223344" "00000001" "00000001" "00" "00" "8000" "01020310" "aabbccdd" "6869",
            Hex(out_[1].raw));

  // A pure acknowledgement after the delay, echoing the newest timestamp.
  PeerSegment data = Data(1, 3, "abc");
  data.ts = 0x0a0b0c0d;
  ASSERT_TRUE(Deliver(data));
  Advance(100);
  ASSERT_EQ(3u, out_.size());
  EXPECT_EQ("11223344" "00000003" "00000004" "00" "00" "7ffd" "01020374" "0a0b0c0d",
            Hex(out_[2].raw));
}

// --- opening and the calling rules -------------------------------------------

TEST_F(PseudoTcpTest, ActiveOpenAndCallsOutsideTheirState) {
  char buf[8];
  EXPECT_EQ(-1, tcp_.Send("x", 1));
  EXPECT_EQ(ENOTCONN, tcp_.GetError());
  EXPECT_EQ(-1, tcp_.Recv(buf, sizeof(buf)));
  EXPECT_EQ(ENOTCONN, tcp_.GetError());

  ASSERT_EQ(0, tcp_.Connect());
  EXPECT_EQ(PseudoTcp::TCP_SYN_SENT, tcp_.State());
  EXPECT_EQ(-1, tcp_.Connect());
  EXPECT_EQ(EINVAL, tcp_.GetError());

  PeerSegment syn;
  syn.ack = 1;
  syn.flags = kCtl;
  syn.data = std::string(1, '\0');
  ASSERT_TRUE(Deliver(syn));
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, tcp_.State());
  EXPECT_EQ(1, opens_);
  EXPECT_EQ(-1, tcp_.Recv(buf, sizeof(buf)));
  EXPECT_EQ(EWOULDBLOCK, tcp_.GetError());
  // A repeated connect segment changes nothing.
  ASSERT_TRUE(Deliver(syn));
  EXPECT_EQ(1, opens_);
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, tcp_.State());
  // Sending nothing queues nothing that could be timed out.
  EXPECT_EQ(0, tcp_.Send("", 0));
  Advance(120000);
  EXPECT_EQ(0, closes_);
}

TEST_F(PseudoTcpTest, PassiveOpenAnswersAndOpensOnTheAcknowledgement) {
  PeerSegment syn;
  syn.flags = kCtl;
  syn.data = std::string(1, '\0');
  ASSERT_TRUE(Deliver(syn));
  EXPECT_EQ(PseudoTcp::TCP_SYN_RECEIVED, tcp_.State());
  ASSERT_EQ(1u, out_.size());
  EXPECT_EQ(kCtl, out_[0].flags);
  EXPECT_EQ(0u, out_[0].seq);
  EXPECT_EQ(1u, out_[0].ack);
  EXPECT_EQ(std::string(1, '\0'), out_[0].data);
  EXPECT_EQ(0, opens_);

  PeerSegment ack = Data(1, 1);
  ASSERT_TRUE(Deliver(ack));
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, tcp_.State());
  EXPECT_EQ(1, opens_);
}

// --- sending -----------------------------------------------------------------

TEST_F(PseudoTcpTest, SendFillsTheBufferThenBlocksUntilWritable) {
  EstablishActive();
  std::string big = Pattern(60000);
  EXPECT_EQ(49152, tcp_.Send(big.data(), big.size()));
  EXPECT_EQ(-1, tcp_.Send(big.data(), big.size()));
  EXPECT_EQ(EWOULDBLOCK, tcp_.GetError());

  // Acknowledgements free the front; the blocked writer hears once fewer
  // than 20480 bytes are held, and not before.
  uint32_t held = 49152;
  while (writables_ == 0) {
    ASSERT_GE(held, 20480u) << "writable not reported";
    uint32_t acked_to = HighestSent();
    AckAll();
    held = 49152 - (acked_to - 1);
  }
  EXPECT_EQ(1, writables_);
  EXPECT_LT(held, 20480u);
  EXPECT_GT(tcp_.Send(big.data(), big.size()), 0);
}

TEST_F(PseudoTcpTest, SegmentSizeFollowsTheMtuAdvice) {
  struct Case {
    int advice;
    bool before_open;
    size_t first_segment;  // min(MSS, 49152)
  } cases[] = {
      {1492, false, 1376}, {1492, true, 1376},  {65535, false, 49152},
      {32000, false, 31884}, {2002, false, 1886}, {1400, false, 890},
      {1006, true, 890},   {508, false, 392},   {400, false, 392},
      {100, false, 392},   {0, true, 392},      {-5, false, 392},
      {70000, false, 49152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    uint32_t stats[7] = {};
    std::unique_ptr<PseudoTcp> owned = NewStream(stats);
    PseudoTcp& tcp = *owned;
    if (c.before_open) tcp.NotifyMTU(c.advice);
    EstablishActive(65535, &tcp);
    if (!c.before_open) tcp.NotifyMTU(c.advice);
    std::string big = Pattern(60000);
    ASSERT_EQ(49152, tcp.Send(big.data(), big.size()));
    ASSERT_GE(out_.size(), 2u);
    EXPECT_EQ(c.first_segment, out_[1].data.size());
  }
}

TEST_F(PseudoTcpTest, TooLargeStepsTheSegmentSizeDownAndSplits) {
  EstablishActive();
  results_ = {WR_TOO_LARGE};
  std::string data = Pattern(1376);
  ASSERT_EQ(1376, tcp_.Send(data.data(), data.size()));
  ASSERT_EQ(4u, out_.size());
  EXPECT_EQ(WR_TOO_LARGE, out_[1].result);
  EXPECT_EQ(1376u, out_[1].data.size());
  EXPECT_EQ(data.substr(0, 890), out_[2].data);
  // The rest follows as a segment of its own.
  EXPECT_EQ(1u + 890, out_[3].seq);
  EXPECT_EQ(data.substr(890), out_[3].data);

  // Too large at the smallest size: the segment waits for the timer, which
  // gives up on it.
  tcp_.NotifyMTU(508);
  all_results_ = WR_TOO_LARGE;
  ASSERT_EQ(10, tcp_.Send("0123456789", 10));
  ExpectGivenUpByTheTimer();
}

TEST_F(PseudoTcpTest, FailedWritesAreCountedOnlyForAcknowledgements) {
  EstablishActive();
  Advance(100);  // the connect segment's acknowledgement
  uint32_t segments = stats_[0], bytes = stats_[3];
  // A data segment that fails is not counted, and the timer sends it again.
  results_ = {WR_FAIL};
  ASSERT_EQ(5, tcp_.Send("hello", 5));
  EXPECT_EQ(segments, stats_[0]);
  EXPECT_EQ(bytes, stats_[3]);
  Advance(3000);
  std::vector<Written> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ("hello", sent.back().data);
  EXPECT_EQ(segments + 1, stats_[0]);
  EXPECT_EQ(bytes + 5, stats_[3]);
  AckAll();

  // A pure acknowledgement that fails counts as sent.
  results_ = {WR_FAIL};
  PeerSegment data = Data(1, HighestSent(), "abc");
  ASSERT_TRUE(Deliver(data));
  size_t before = out_.size();
  Advance(100);
  ASSERT_EQ(before + 1, out_.size());
  EXPECT_EQ(WR_FAIL, out_.back().result);
  EXPECT_EQ(segments + 2, stats_[0]);

  // A data segment whose every write fails closes the stream at the timer.
  all_results_ = WR_FAIL;
  ASSERT_EQ(3, tcp_.Send("bye", 3));
  ExpectGivenUpByTheTimer();
}

TEST_F(PseudoTcpTest, ThreeDuplicateAcknowledgementsResendTheOldestSegment) {
  EstablishActive();
  std::string big = Pattern(40000);
  ASSERT_EQ(40000, tcp_.Send(big.data(), big.size()));
  // The opening left room for two segments; slow start opens the
  // congestion window to four.
  AckAll();
  AckAll();
  std::vector<Written> sent = Sent();
  uint32_t oldest = HighestSent() - 4 * 1376;
  ASSERT_EQ(oldest, sent[sent.size() - 4].seq);

  PeerSegment dup = Data(1, oldest);
  auto count_seq = [&](uint32_t seq) {
    int n = 0;
    for (const Written& w : Sent())
      if (w.seq == seq && !w.data.empty()) ++n;
    return n;
  };
  ASSERT_TRUE(Deliver(dup));
  ASSERT_TRUE(Deliver(dup));
  EXPECT_EQ(1, count_seq(oldest));
  uint32_t high = HighestSent();
  ASSERT_TRUE(Deliver(dup));
  EXPECT_EQ(2, count_seq(oldest));
  EXPECT_EQ(high, HighestSent()) << "the third duplicate resends, it sends nothing new";
  ASSERT_TRUE(Deliver(dup));
  EXPECT_EQ(2, count_seq(oldest));
  EXPECT_EQ(high + 1376, HighestSent()) << "the fourth opens the window by one segment";
}

// --- receiving ---------------------------------------------------------------

TEST_F(PseudoTcpTest, EveryPrefixOfASegment) {
  PeerSegment seg = Data(1, 1, "hello, world");
  const std::string full = seg.Bytes() + "+++";
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    uint32_t stats[7] = {};
    std::unique_ptr<PseudoTcp> owned = NewStream(stats);
    PseudoTcp& tcp = *owned;
    EstablishPassive(65535, &tcp);
    uint32_t bytes_before = stats[4];
    EXPECT_EQ(len >= 24, tcp.NotifyPacket(full.data(), len));
    EXPECT_EQ(3u, stats[1]) << "every datagram is counted";
    EXPECT_EQ(bytes_before + len, stats[4]);
    char buf[64];
    int n = tcp.Recv(buf, sizeof(buf));
    if (len <= 24) {
      EXPECT_EQ(-1, n);
    } else {
      ASSERT_EQ(static_cast<int>(len - 24), n);
      EXPECT_EQ(full.substr(24, len - 24), std::string(buf, static_cast<size_t>(n)));
    }
  }
}

// What the stream does with segments a peer should not send. The stream is
// open both ways with nothing in flight; its next expected sequence number
// is 1.
TEST_F(PseudoTcpTest, HostileSegments) {
  struct Case {
    const char* name;
    uint32_t conv, seq, ack;
    uint8_t flags;
    std::string data;
    bool taken;
    size_t readable;
    bool acks_at_once;  // a pure acknowledgement of sequence 1 goes out
    PseudoTcp::TcpState state;
  } cases[] = {
      {"wrong conversation", kConv + 1, 1, 1, 0, "x", false, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"control without code", kConv, 1, 1, kCtl, "", false, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"unknown control code", kConv, 1, 1, kCtl, "\x07", false, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"reset", kConv, 1, 1, kRst, "", false, 0, false, PseudoTcp::TCP_CLOSED},
      {"far ahead", kConv, 1 + 40000, 1, 0, "x", true, 0, true, PseudoTcp::TCP_ESTABLISHED},
      {"just past the buffer", kConv, 1 + 32768, 1, 0, "x", true, 0, true,
       PseudoTcp::TCP_ESTABLISHED},
      {"half the sequence space away", kConv, 1 + 0x80000000u, 1, 0, "xyz", true, 0, true,
       PseudoTcp::TCP_ESTABLISHED},
      {"old, before the wrap", kConv, 0xfffffff0u, 1, 0, "0123456789", true, 0, true,
       PseudoTcp::TCP_ESTABLISHED},
      {"old across the wrap", kConv, 0xffffffffu, 1, 0, "ab", true, 0, true,
       PseudoTcp::TCP_ESTABLISHED},
      {"partly old across the wrap", kConv, 0xffffffffu, 1, 0, "0123456789", true, 8, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"partly old", kConv, 0, 1, 0, "zxy", true, 2, false, PseudoTcp::TCP_ESTABLISHED},
      {"ack of unsent data", kConv, 1, 1000, 0, "", true, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"ack from before the wrap", kConv, 1, 0xfffffff0u, 0, "", true, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"ack half the sequence space away", kConv, 1, 0x80000001u, 0, "", true, 0, false,
       PseudoTcp::TCP_ESTABLISHED},
      {"larger than the buffer", kConv, 1, 1, 0, std::string(65535 - 24, 'q'), true, 32768,
       false, PseudoTcp::TCP_ESTABLISHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t stats[7] = {};
    std::unique_ptr<PseudoTcp> owned = NewStream(stats);
    PseudoTcp& tcp = *owned;
    EstablishPassive(65535, &tcp);
    out_.clear();

    PeerSegment seg;
    seg.conv = c.conv;
    seg.seq = c.seq;
    seg.ack = c.ack;
    seg.flags = c.flags;
    seg.data = c.data;
    EXPECT_EQ(c.taken, Deliver(seg, &tcp));
    EXPECT_EQ(c.state, tcp.State());
    if (c.state == PseudoTcp::TCP_CLOSED) {
      EXPECT_EQ(1, closes_);
      EXPECT_EQ(ECONNRESET, close_error_);
      continue;
    }
    std::vector<char> buf(65536);
    int n = tcp.Recv(buf.data(), buf.size());
    EXPECT_EQ(c.readable, n < 0 ? 0u : static_cast<size_t>(n));
    if (c.acks_at_once) {
      ASSERT_EQ(1u, out_.size());
      EXPECT_TRUE(out_[0].pure_ack());
      EXPECT_EQ(1u, out_[0].ack);
    }
    // The stream still works: in-order data after it arrives.
    out_.clear();
    uint32_t next = 1 + static_cast<uint32_t>(c.readable);
    PeerSegment more = Data(next, 1, "ok");
    EXPECT_TRUE(Deliver(more, &tcp));
    n = tcp.Recv(buf.data(), buf.size());
    EXPECT_EQ("ok", std::string(buf.data(), n < 0 ? 0 : static_cast<size_t>(n)));
  }

  // Datagrams of 65536 bytes or more are refused without being counted;
  // shorter than a header, counted and dropped.
  std::string huge(65536, '\0');
  EXPECT_FALSE(tcp_.NotifyPacket(huge.data(), huge.size()));
  EXPECT_EQ(0u, stats_[1]);
  EXPECT_FALSE(tcp_.NotifyPacket(huge.data(), 23));
  EXPECT_EQ(1u, stats_[1]);
  EXPECT_EQ(23u, stats_[4]);
}

TEST_F(PseudoTcpTest, OutOfOrderDataWaitsForTheGap) {
  EstablishPassive();
  PeerSegment later = Data(11, 1, "klmnopqrst");
  ASSERT_TRUE(Deliver(later));
  EXPECT_EQ(0, readables_);
  ASSERT_EQ(2u, out_.size());
  EXPECT_TRUE(out_[1].pure_ack());
  EXPECT_EQ(1u, out_[1].ack) << "a gap is reported at once";

  PeerSegment first = Data(1, 1, "abcdefghij");
  ASSERT_TRUE(Deliver(first));
  EXPECT_EQ(1, readables_);
  ASSERT_EQ(3u, out_.size());
  EXPECT_EQ(21u, out_[2].ack) << "the filled gap is acknowledged at once";
  EXPECT_EQ("abcdefghijklmnopqrst", ReadAll());
}

TEST_F(PseudoTcpTest, ReadingInPiecesAndAcrossTheEndOfTheBuffer) {
  EstablishPassive();
  PeerSegment seg;
  seg.ack = 1;
  seg.seq = 1;
  seg.data = "0123456789";
  ASSERT_TRUE(Deliver(seg));
  char buf[8];
  EXPECT_EQ(4, tcp_.Recv(buf, 4));
  EXPECT_EQ("0123", std::string(buf, 4));
  EXPECT_EQ(6, tcp_.Recv(buf, 8));
  EXPECT_EQ("456789", std::string(buf, 6));

  // Move the ring's indexes close to its end, then cross it.
  uint32_t seq = 11;
  for (int i = 0; i < 30; ++i) {
    seg.seq = seq;
    seg.data = Pattern(1000, i);
    ASSERT_TRUE(Deliver(seg));
    ASSERT_EQ(seg.data, ReadAll());
    seq += 1000;
  }
  seg.seq = seq;
  seg.data = Pattern(5000, 99);
  ASSERT_TRUE(Deliver(seg));
  EXPECT_EQ(seg.data, ReadAll());
}

TEST_F(PseudoTcpTest, ClosedWindowReopensWhenTheReaderCatchesUp) {
  EstablishPassive();
  PeerSegment seg = Data(1, 1, Pattern(32768));
  ASSERT_TRUE(Deliver(seg));
  Advance(100);
  ASSERT_FALSE(out_.empty());
  EXPECT_EQ(0u, out_.back().wnd);
  EXPECT_EQ(1u + 32768, out_.back().ack);

  // Reading less than a segment's worth announces nothing.
  char buf[2000];
  size_t before = out_.size();
  ASSERT_EQ(1000, tcp_.Recv(buf, 1000));
  EXPECT_EQ(before, out_.size());
  // A peer that sends into the closed window anyway is taken up to the
  // free space, and the window stays closed.
  ASSERT_TRUE(Deliver(Data(1 + 32768, 1, Pattern(1000))));
  Advance(100);
  ASSERT_EQ(before + 1, out_.size());
  EXPECT_EQ(0u, out_.back().wnd);
  EXPECT_EQ(1u + 33768, out_.back().ack);
  // Reading a segment's worth announces the open window at once.
  ASSERT_EQ(2000, tcp_.Recv(buf, 2000));
  ASSERT_EQ(before + 2, out_.size());
  EXPECT_EQ(2000u, out_.back().wnd);
}

// A reader that frees the window past its half after the last segment
// announced less tells the peer at once, so a sender held by the window
// need not wait for the next data to learn of the room; smaller reads
// announce nothing.
TEST_F(PseudoTcpTest, AWindowReopenedPastHalfIsAnnouncedAtOnce) {
  EstablishPassive();
  ASSERT_TRUE(Deliver(Data(1, 1, Pattern(20000))));
  Advance(100);
  ASSERT_FALSE(out_.empty());
  EXPECT_EQ(32768u - 20000, out_.back().wnd);
  char buf[20000];
  size_t before = out_.size();
  ASSERT_EQ(1000, tcp_.Recv(buf, 1000));  // 13768 free: under half
  EXPECT_EQ(before, out_.size());
  ASSERT_EQ(4000, tcp_.Recv(buf, 4000));  // 17768 free: past half
  ASSERT_EQ(before + 1, out_.size());
  EXPECT_TRUE(out_.back().pure_ack());
  EXPECT_EQ(17768u, out_.back().wnd);
  ASSERT_EQ(15000, tcp_.Recv(buf, 15000));  // announced half already
  EXPECT_EQ(before + 1, out_.size());
}

TEST_F(PseudoTcpTest, DataBeyondTheFreeSpaceNeverOverwritesUnreadData) {
  EstablishPassive();
  const std::string unread = Pattern(100);
  ASSERT_TRUE(Deliver(Data(1, 1, unread)));
  // Right after the free space the ring holds the unread bytes again.
  ASSERT_TRUE(Deliver(Data(1 + 100 + (32768 - 100), 1, std::string(100, 'X'))));
  ASSERT_TRUE(Deliver(Data(1 + 100 + (32768 - 100) + 10, 1, std::string(100, 'Z'))));
  ASSERT_TRUE(Deliver(Data(1 + 100 + (32768 - 150), 1, std::string(100, 'Y'))));
  ASSERT_TRUE(Deliver(Data(1 + 100, 1, "next")));
  EXPECT_EQ(unread + "next", ReadAll());
}

// --- timers ------------------------------------------------------------------

TEST_F(PseudoTcpTest, DelayedAcknowledgement) {
  EstablishPassive();
  size_t base = out_.size();
  PeerSegment seg = Data(1, 1, "abc");
  ASSERT_TRUE(Deliver(seg));
  EXPECT_EQ(base, out_.size()) << "one segment is acknowledged later";
  long timeout = 0;
  ASSERT_TRUE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(100, timeout);
  Advance(99);
  EXPECT_EQ(base, out_.size());
  Advance(1);
  ASSERT_EQ(base + 1, out_.size());
  EXPECT_EQ(4u, out_.back().ack);

  // The second of two segments is acknowledged at once.
  seg.seq = 4;
  ASSERT_TRUE(Deliver(seg));
  seg.seq = 7;
  ASSERT_TRUE(Deliver(seg));
  ASSERT_EQ(base + 2, out_.size());
  EXPECT_EQ(10u, out_.back().ack);
}

TEST_F(PseudoTcpTest, RetransmissionBackOffAndGivingUp) {
  struct Case {
    const char* name;
    bool open;
    uint32_t rtt;  // first round-trip sample, 0 for none
    std::vector<uint32_t> first_gaps;
    int transmissions;  // before the stream gives up
  } cases[] = {
      {"connect, no sample", false, 0, {3000, 1500, 1500}, 30},
      {"open, no sample", true, 0, {3000, 1500, 1500}, 60},
      {"open, 100 ms sample", true, 100, {300, 600, 1200, 1500, 1500}, 60},
      {"open, 2000 ms sample", true, 2000, {1500, 1500}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t stats[7] = {};
    std::unique_ptr<PseudoTcp> owned = NewStream(stats);
    PseudoTcp& tcp = *owned;
    uint32_t watched_seq = 0;
    if (c.open) {
      EstablishActive(65535, &tcp);
      watched_seq = 1;
      if (c.rtt) {
        ASSERT_EQ(1, tcp.Send("s", 1));
        uint32_t sent_at = out_.back().ts;
        now_ += c.rtt;
        PeerSegment ack = Data(1, 2);
        ack.tsecr = sent_at;
        ASSERT_TRUE(Deliver(ack, &tcp));
        watched_seq = 2;
      }
      ASSERT_EQ(4, tcp.Send("data", 4));
    } else {
      ASSERT_EQ(0, tcp.Connect());
    }

    // Run the owner's clock loop until the stream closes.
    std::vector<uint32_t> times;
    for (int guard = 0; guard < 10000 && closes_ == 0; ++guard) {
      long timeout;
      ASSERT_TRUE(tcp.GetNextClock(now_, &timeout));
      now_ += static_cast<uint32_t>(std::max(0L, timeout));
      tcp.NotifyClock(now_);
    }
    for (const Written& w : out_)
      if (w.seq == watched_seq && !w.data.empty() && (c.open || w.flags == kCtl))
        times.push_back(w.at);
    ASSERT_EQ(1, closes_);
    EXPECT_EQ(ECONNABORTED, close_error_);
    EXPECT_EQ(PseudoTcp::TCP_CLOSED, tcp.State());
    EXPECT_EQ(static_cast<size_t>(c.transmissions), times.size());
    for (size_t i = 0; i < c.first_gaps.size() && i + 1 < times.size(); ++i)
      EXPECT_EQ(c.first_gaps[i], times[i + 1] - times[i]) << "gap " << i;
    for (size_t i = c.first_gaps.size(); i + 1 < times.size(); ++i)
      EXPECT_EQ(1500u, times[i + 1] - times[i]) << "gap " << i;
    EXPECT_EQ(static_cast<uint32_t>(c.transmissions - 1), stats[2])
        << "retransmissions on time-out";

    // A closed stream ignores segments and asks for the clock once a minute.
    long timeout;
    ASSERT_TRUE(tcp.GetNextClock(now_, &timeout));
    EXPECT_EQ(60000, timeout);
    PeerSegment late = Data(1, 1);
    EXPECT_FALSE(Deliver(late, &tcp));
  }
}

// Segments written while the path was not yet writable were lost: when it
// turns writable they go again at once, unchanged and in order, and the
// retransmission timer starts over; without unacknowledged segments nothing
// is sent.
TEST_F(PseudoTcpTest, APathTurningWritableResendsWhatItLost) {
  // The passive side's answer to the peer's connect segment.
  PeerSegment syn;
  syn.flags = kCtl;
  syn.data = std::string(1, '\0');
  ASSERT_TRUE(Deliver(syn));
  ASSERT_EQ(1u, out_.size());
  now_ += 200;
  tcp_.NotifyWritable();
  ASSERT_EQ(2u, out_.size());
  EXPECT_EQ(out_[0].seq, out_[1].seq);
  EXPECT_EQ(out_[0].flags, out_[1].flags);
  EXPECT_EQ(out_[0].data, out_[1].data);
  EXPECT_EQ(now_, out_[1].at);
  // The timer counts from the resend: the next copy comes 3 s after it.
  Advance(2900);
  EXPECT_EQ(2u, out_.size());
  Advance(200);
  EXPECT_EQ(3u, out_.size());

  // An open stream with two data segments in flight resends both, in
  // order; one with all acknowledged sends nothing.
  std::unique_ptr<PseudoTcp> owned = NewStream(nullptr);
  PseudoTcp& tcp = *owned;
  EstablishActive(65535, &tcp);
  size_t before = out_.size();
  tcp.NotifyWritable();
  EXPECT_EQ(before, out_.size());
  ASSERT_EQ(3, tcp.Send("abc", 3));
  ASSERT_EQ(3, tcp.Send("def", 3));
  std::vector<Written> first(out_.begin() + before, out_.end());
  ASSERT_FALSE(first.empty());
  tcp.NotifyWritable();
  std::vector<Written> again(out_.begin() + before + first.size(), out_.end());
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].seq, again[i].seq);
    EXPECT_EQ(first[i].data, again[i].data);
  }
  EXPECT_EQ(0, closes_);
}

TEST_F(PseudoTcpTest, RepeatedTimeOutsStepTheSegmentSizeDown) {
  struct Case {
    int advice;
    size_t before, after;
  } cases[] = {{1492, 1376, 890}, {1006, 890, 392}, {508, 392, 392}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    uint32_t stats[7] = {};
    std::unique_ptr<PseudoTcp> owned = NewStream(stats);
    PseudoTcp& tcp = *owned;
    tcp.NotifyMTU(c.advice);
    EstablishActive(65535, &tcp);
    std::string data = Pattern(2000);
    ASSERT_EQ(2000, tcp.Send(data.data(), data.size()));
    ASSERT_GE(out_.size(), 2u);
    ASSERT_EQ(c.before, out_[1].data.size());

    // 30 time-outs within a minute; the 31st steps the size down after its
    // retransmissions, so the 32nd sends the smaller segments.
    int timeouts = 0;
    size_t mark = 0;
    while (timeouts < 32) {
      long timeout;
      ASSERT_TRUE(tcp.GetNextClock(now_, &timeout));
      now_ += static_cast<uint32_t>(std::max(0L, timeout));
      mark = out_.size();
      tcp.NotifyClock(now_);
      if (out_.size() > mark) ++timeouts;
    }
    ASSERT_GT(out_.size(), mark);
    EXPECT_EQ(1u, out_[mark].seq);
    EXPECT_EQ(c.after, out_[mark].data.size());
    EXPECT_EQ(data.substr(0, c.after), out_[mark].data);
  }
}

TEST_F(PseudoTcpTest, WindowProbesThenGivingUpOnASilentPeer) {
  EstablishActive();
  ASSERT_EQ(4, tcp_.Send("abcd", 4));
  uint32_t silent_since = now_;
  AckAll(0);  // window closed
  ASSERT_EQ(4, tcp_.Send("efgh", 4));
  size_t mark = out_.size();
  Advance(60000);
  ASSERT_EQ(1, closes_);
  EXPECT_EQ(ECONNABORTED, close_error_);

  std::vector<uint32_t> probes;
  for (size_t i = mark; i < out_.size(); ++i) {
    ASSERT_TRUE(out_[i].pure_ack());
    EXPECT_EQ(4u, out_[i].seq) << "a probe repeats the last byte's number";
    probes.push_back(out_[i].at);
  }
  ASSERT_GE(probes.size(), 3u);
  EXPECT_EQ(3000u, probes[0] - silent_since);
  for (size_t i = 1; i < probes.size(); ++i) EXPECT_EQ(1500u, probes[i] - probes[i - 1]);
  EXPECT_LT(probes.back() - silent_since, 15000u);
  EXPECT_GE(now_ - silent_since, 15000u);
}

TEST_F(PseudoTcpTest, AnsweredProbeSendsTheWaitingData) {
  EstablishActive();
  ASSERT_EQ(4, tcp_.Send("abcd", 4));
  AckAll(0);
  ASSERT_EQ(4, tcp_.Send("efgh", 4));
  Advance(3000);
  ASSERT_TRUE(out_.back().pure_ack());
  AckAll(65535);
  EXPECT_EQ("efgh", out_.back().data);
}

TEST_F(PseudoTcpTest, NextClockAndClosing) {
  long timeout = 0;
  ASSERT_TRUE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(500, timeout);
  EstablishActive();
  // The connect segment's acknowledgement is due.
  ASSERT_TRUE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(100, timeout);
  ASSERT_EQ(3, tcp_.Send("abc", 3));
  ASSERT_TRUE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(500, timeout);
  Advance(2700);
  ASSERT_TRUE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(300, timeout) << "the retransmission is due 3000 ms after the send";

  // A graceful close runs until everything is acknowledged.
  tcp_.Close(false);
  EXPECT_TRUE(tcp_.GetNextClock(now_, &timeout));
  AckAll();
  EXPECT_FALSE(tcp_.GetNextClock(now_, &timeout));
  EXPECT_EQ(0, closes_) << "closing quietly is not a close report";

  uint32_t stats[7] = {};
  PseudoTcp fresh(this, kConv, stats);
  fresh.Close(false);
  EXPECT_FALSE(fresh.GetNextClock(now_, &timeout)) << "not open: nothing to finish";
  PseudoTcp forced(this, kConv, stats);
  ASSERT_EQ(0, forced.Connect());
  forced.Close(true);
  EXPECT_FALSE(forced.GetNextClock(now_, &timeout));
}

TEST_F(PseudoTcpTest, StatisticsRecord) {
  EstablishPassive();
  PeerSegment seg = Data(1, 1, "abcdef");
  ASSERT_TRUE(Deliver(seg));
  ReadAll();
  ASSERT_EQ(5, tcp_.Send("12345", 5));
  uint32_t sent_at = out_.back().ts;
  now_ += 40;
  PeerSegment ack = Data(7, 6);
  ack.tsecr = sent_at;
  ASSERT_TRUE(Deliver(ack));
  Advance(2000);

  uint32_t segments = 0, payload = 0;
  for (const Written& w : out_) {
    ++segments;
    payload += static_cast<uint32_t>(w.data.size());
  }
  EXPECT_EQ(segments, stats_[0]);
  EXPECT_EQ(4u, stats_[1]);
  EXPECT_EQ(0u, stats_[2]);
  EXPECT_EQ(payload, stats_[3]);
  EXPECT_EQ(25u + 24u + 30u + 24u, stats_[4]);
  EXPECT_EQ(40u, stats_[5]);
  EXPECT_EQ(kForeignCounter, stats_[6]);
}

TEST_F(PseudoTcpTest, ClosedStreamIgnoresEverything) {
  EstablishPassive();
  PeerSegment rst = Data(1, 1);
  rst.flags = kRst;
  EXPECT_FALSE(Deliver(rst));
  EXPECT_EQ(1, closes_);
  EXPECT_EQ(ECONNRESET, close_error_);
  char buf[4];
  EXPECT_EQ(-1, tcp_.Send("x", 1));
  EXPECT_EQ(ENOTCONN, tcp_.GetError());
  EXPECT_EQ(-1, tcp_.Recv(buf, 4));
  PeerSegment data = Data(1, 1, "late");
  size_t before = out_.size();
  EXPECT_FALSE(Deliver(data));
  Advance(120000);
  EXPECT_EQ(before, out_.size());
  EXPECT_EQ(1, closes_);
}

}  // namespace
