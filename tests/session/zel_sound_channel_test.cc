// The RTP sound channel: its loss accounting, and a desktop server's
// channel sending through its relay to a viewer's channel, whose RTP stack
// hands the payloads to Read, over loopback.
#include "session/zel_sound_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/rtp_sender_receiver.h"
#include "session/zel_callback_adapt.h"
#include "tests/session/call_harness.h"
#include "tests/session/rtp_ports.h"

namespace cricket {
namespace {

using session_test::Malloced;
using session_test::WaitFor;

TEST(RtpSequenceCounterTest, CountsForwardGapsOnly) {
  struct Case {
    const char* what;
    std::vector<uint16_t> seqs;
    uint32_t lost;
    int last;
  };
  const Case cases[] = {
      {"in order", {10, 11, 12}, 0, 12},
      {"a gap of three", {10, 11, 15}, 3, 15},
      {"across the wrap", {65535, 2}, 2, 2},
      {"late packet ignored", {19, 21, 20}, 1, 21},
      {"repeated packet ignored", {5, 6, 6}, 0, 6},
      {"gap of 999 counted", {1, 1001}, 999, 1001},
      {"gap of 1000 ignored", {1, 1002}, 0, 1},
  };
  for (const Case& c : cases) {
    RtpSequenceCounter counter;
    for (uint16_t seq : c.seqs) counter.Add(seq);
    EXPECT_EQ(c.lost, counter.lost) << c.what;
    EXPECT_EQ(c.last, counter.last) << c.what;
  }
}


class StateAdapter : public ZEL_CallBackAdapt {
 public:
  void Invoke() override {
    lengths.push_back(m_length);
    if (m_length == 4) states.push_back(*static_cast<int32_t*>(m_data));
  }
  std::vector<int> lengths;
  std::vector<int32_t> states;
};

class SoundPairThreadedTest : public ::testing::Test {
 protected:
  SoundPairThreadedTest() : viewer_engine_(0) {
    viewer_.reset(new ZEL_SoundChannel(0));
    server_.reset(new ZEL_SoundChannel(1));
    wire_.reset(new session_test::RtpWire(viewer_.get()));
    server_->SetNetworkInterface(wire_.get());
  }
  ~SoundPairThreadedTest() override {
    server_.reset();
    viewer_.reset();
  }

  // Payloads of n bytes: the index in the first two bytes, then a pattern.
  static std::vector<char> Payload(int index, int n) {
    std::vector<char> p(n);
    for (int i = 0; i < n; ++i) p[i] = static_cast<char>(index * 7 + i);
    p[0] = static_cast<char>(index);
    p[1] = static_cast<char>(index >> 8);
    return p;
  }

  session_test::RtpPorts ports_;
  ZEL_MediaEngine viewer_engine_;  // starts the stack's scheduler
  std::unique_ptr<ZEL_SoundChannel> viewer_;
  std::unique_ptr<ZEL_SoundChannel> server_;
  std::unique_ptr<session_test::RtpWire> wire_;
};

TEST_F(SoundPairThreadedTest, PayloadsReachTheViewersReads) {
  ASSERT_TRUE(server_->relay() != nullptr && server_->relay()->bound());
  // Not sending yet: only state 2 sends.
  std::vector<char> first = Payload(0, 160);
  EXPECT_EQ(0, server_->Send(Malloced(first.data(), 160), 160));
  server_->SetSendState(1);
  EXPECT_FALSE(server_->sending());
  server_->SetSendState(2);
  EXPECT_TRUE(server_->sending());

  const int kCount = 60;
  std::set<int> seen;
  int bad = 0;
  std::thread reader([&] {
    std::vector<char> buf(2048);
    uint64_t end = talk_base::Time64() + kHangGuardMs;
    while (static_cast<int>(seen.size()) < kCount &&
           talk_base::Time64() < end) {
      int n = viewer_->Read(buf.data(), 2048);
      if (n == 0) continue;
      int index = static_cast<uint8_t>(buf[0]) | static_cast<uint8_t>(buf[1]) << 8;
      std::vector<char> want = Payload(index, 160);
      if (n != 160 || memcmp(want.data(), buf.data(), 160) != 0) ++bad;
      seen.insert(index);
    }
  });
  // Paced like audio: a payload every 10 ms, each stepping the timestamp
  // by 50 (6.25 ms at 8 kHz), so the stack never holds two due at once.
  uint64_t start = talk_base::Time64();
  for (int i = 1; i <= kCount; ++i) {
    std::vector<char> p = Payload(i, 160);
    EXPECT_GT(server_->Send(Malloced(p.data(), 160), 160), 0);
    int64_t wait = static_cast<int64_t>(start + i * 10) -
                   static_cast<int64_t>(talk_base::Time64());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  reader.join();
  const uint64_t elapsed = talk_base::Time64() - start;
  // Nothing more reaches the viewer (the relay's forward in progress ends).
  server_->SetNetworkInterface(nullptr);
  EXPECT_EQ(0, bad);
  EXPECT_GE(seen.size(), kCount * 95u / 100);

  const nt_channel_info& sent = server_->m_info;
  EXPECT_EQ(static_cast<uint32_t>(kCount + 1), sent.counters[0]);  // payloads
  EXPECT_EQ(160u * (kCount + 1), sent.counters[3]);                // bytes
  const nt_channel_info& got = viewer_->m_info;
  EXPECT_EQ(seen.size(), got.counters[1]);          // packets read
  EXPECT_EQ(160u * seen.size(), got.counters[4]);   // payload bytes read
  EXPECT_EQ(kCount - seen.size(), got.counters[2]); // lost
  // Milliseconds between the last two reads: 0 when a reader that was held
  // up takes two waiting payloads at once, never more than the exchange.
  EXPECT_LE(got.counters[6], elapsed);
}

TEST_F(SoundPairThreadedTest, ReadCopiesAtMostTheCallersLength) {
  server_->SetSendState(2);
  std::vector<char> p = Payload(9, 300);
  char buf[64];
  memset(buf, 0x5A, sizeof(buf));
  int n = 0;
  uint64_t end = talk_base::Time64() + kHangGuardMs;
  while (n == 0 && talk_base::Time64() < end) {
    if (server_->Send(Malloced(p.data(), 300), 300) <= 0) break;
    for (int i = 0; i < 4 && n == 0; ++i) n = viewer_->Read(buf, 10);
  }
  ASSERT_EQ(10, n);
  EXPECT_EQ(0, memcmp(p.data(), buf, 10));
  for (size_t i = 10; i < sizeof(buf); ++i) ASSERT_EQ(0x5A, buf[i] & 0xFF) << i;
  EXPECT_EQ(300u, viewer_->m_info.counters[4]);  // the whole payload was read
}

TEST(ZelSoundChannelTest, ViewerSendCountsAndSendsNothing) {
  session_test::RtpPorts ports;
  ZEL_MediaEngine engine(0);
  ZEL_SoundChannel viewer(0);
  viewer.SetSendState(2);
  EXPECT_EQ(0, viewer.Send(Malloced("abcd", 4), 4));
  EXPECT_EQ(1u, viewer.m_info.counters[0]);
  EXPECT_EQ(4u, viewer.m_info.counters[3]);
  EXPECT_FALSE(viewer.Mute(true));
  EXPECT_EQ(0, viewer.GetOutputLevel());
  // Nothing arrives: a read ends with 0 once the stack's time passed.
  char buf[2048];
  EXPECT_EQ(0, viewer.Read(buf, sizeof(buf)));
  EXPECT_EQ(0, viewer.Read(buf, sizeof(buf)));
  EXPECT_EQ(0u, viewer.m_info.counters[1]);
}

TEST(ZelSoundChannelTest, LastAudioStateReachesTheAdapter) {
  session_test::RtpPorts ports;
  StateAdapter adapter;
  {
    ZEL_SoundChannel server(1);
    server.SetAudioStateAdapter(&adapter);
    EXPECT_TRUE(adapter.lengths.empty());
  }
  ASSERT_EQ(1u, adapter.states.size());
  EXPECT_EQ(0, adapter.states[0]);
}

// A desktop server's channel whose relay port another program holds (and
// then lets go of) sends on: the packets go nowhere, the process goes on.
TEST(ZelSoundChannelTest, SendsToARelayPortWhereNobodyListensGoOn) {
  session_test::RtpPorts ports;
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(atoi(getenv("VEXA_RTP_SOUND_RELAY_PORT"))));
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ZEL_SoundChannel server(1);
  close(holder);
  server.SetSendState(2);
  char packet[32] = {0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(server.Send(Malloced(packet, sizeof(packet)), sizeof(packet)), 0) << i;
    usleep(5000);  // time for the port-unreachable answer to come back
  }
}

// Every socket of the channels sits on 127.0.0.1.
TEST(ZelSoundChannelTest, NothingBoundOnEveryAddress) {
  session_test::RtpPorts ports;
  {
    // The look at /proc finds such a socket.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(1u, session_test::AnyAddressSockets().size());
    close(fd);
  }
  ZEL_MediaEngine engine(0);
  ZEL_SoundChannel viewer(0);
  ZEL_SoundChannel server(1);
  session_test::RtpWire wire(&viewer);
  server.SetNetworkInterface(&wire);
  server.SetSendState(2);
  char packet[32] = {0};
  EXPECT_GT(server.Send(Malloced(packet, sizeof(packet)), sizeof(packet)), 0);
  viewer.OnRtpPacket(packet, sizeof(packet));
  std::vector<std::string> any = session_test::AnyAddressSockets();
  EXPECT_TRUE(any.empty()) << any.front();
  server.SetNetworkInterface(nullptr);
}

}  // namespace
}  // namespace cricket
