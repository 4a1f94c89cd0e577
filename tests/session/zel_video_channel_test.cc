// The RTP video channel: frames cut into payloads with their trailer by a
// desktop server's channel, through its relay and a viewer's RTP stack,
// reassembled into the viewer's ring; the reassembly's rules, bounds and
// loss reports, fed payloads directly.
#include "session/zel_video_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "session/control_media_channel.h"
#include "session/zel_media_engine.h"
#include "session/zel_sound_channel.h"
#include "talk/base/byte_order.h"
#include "tests/session/call_harness.h"
#include "tests/session/rtp_ports.h"

namespace cricket {
namespace {

using session_test::Malloced;
using session_test::WaitFor;

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
  out->resize(out->size() + 4);
  talk_base::SetLE32(out->data() + out->size() - 4, v);
}

// One payload: bytes of a frame, then the trailer.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& bytes, uint32_t seq,
                             uint32_t frame, uint32_t frame_length,
                             uint32_t value, uint32_t offset) {
  std::vector<uint8_t> p(bytes);
  PutLE32(&p, seq);
  PutLE32(&p, frame);
  PutLE32(&p, frame_length);
  PutLE32(&p, value);
  PutLE32(&p, offset);
  return p;
}

std::vector<uint8_t> FrameBytes(uint32_t frame, int length) {
  std::vector<uint8_t> bytes(length);
  for (int i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(frame * 31 + i * 7 + (i >> 8));
  return bytes;
}


// A desktop server's video channel wired to a viewer's, both made by their
// engines as channel 1.
class VideoPair {
 public:
  VideoPair() : viewer_engine(0), server_engine(1) {
    viewer = static_cast<ZEL_VideoChannel*>(
        viewer_engine.CreateVideoChannel(nullptr));
    server = static_cast<ZEL_VideoChannel*>(
        server_engine.CreateVideoChannel(nullptr));
    wire.reset(new session_test::RtpWire(viewer));
    server->SetNetworkInterface(wire.get());
    server->SetSend(true);
  }
  ~VideoPair() {
    server->SetNetworkInterface(nullptr);
    server_engine.DestroyChannel(server);
    if (viewer != nullptr) viewer_engine.DestroyChannel(viewer);
  }

  // Sends frame f (its first payload steps the timestamp) in payloads of at
  // most `piece` frame bytes; returns the next sequence number.
  uint32_t SendFrame(uint32_t frame, int length, int piece, uint32_t seq) {
    std::vector<uint8_t> bytes = FrameBytes(frame, length);
    for (int offset = 0; offset < length; offset += piece) {
      int n = std::min(piece, length - offset);
      std::vector<uint8_t> part(bytes.begin() + offset,
                                bytes.begin() + offset + n);
      std::vector<uint8_t> p =
          Payload(part, seq++, frame, length, frame * 10, offset);
      EXPECT_GT(server->SendRtp(p.data(), static_cast<int>(p.size()),
                                offset == 0),
                0);
    }
    return seq;
  }

  session_test::RtpPorts ports;
  ZEL_MediaEngine viewer_engine;
  ZEL_MediaEngine server_engine;
  ZEL_VideoChannel* viewer;
  ZEL_VideoChannel* server;
  std::unique_ptr<session_test::RtpWire> wire;
};

int FrameLength(uint32_t frame) { return 2000 + static_cast<int>(frame) * 97; }

TEST(ZelVideoChannelThreadedTest, TwoHundredFramesFromServerToViewer) {
  VideoPair pair;
  const int kFrames = 200;
  std::atomic<int> good{0};
  std::vector<uint32_t> numbers;
  std::atomic<uint32_t> last_read{0};
  std::thread reader([&] {
    VideoFrameDesc frame;
    while (static_cast<int>(numbers.size()) < kFrames) {
      int n = pair.viewer->Read(&frame, sizeof(frame));
      if (n == 0) break;  // a second without a frame
      numbers.push_back(frame.frame_number);
      last_read = frame.frame_number;
      std::vector<uint8_t> want = FrameBytes(frame.frame_number, n);
      if (n == FrameLength(frame.frame_number) &&
          frame.frame_value == frame.frame_number * 10 &&
          memcmp(want.data(), frame.data, n) == 0)
        ++good;
    }
  });
  // One frame every 3 ms, at most a few frames ahead of the reader (or a
  // second, when one was lost): a loaded machine that holds the receiving
  // thread up would otherwise overflow the socket's buffer. The frame
  // after the last hands the last over.
  const uint32_t kAhead = 4;
  uint32_t seq = 1;
  for (uint32_t f = 1; f <= kFrames + 1; ++f) {
    uint64_t sent = talk_base::Time64();
    seq = pair.SendFrame(f, FrameLength(f), 1400, seq);
    while (f > kAhead && last_read.load() < f - kAhead &&
           talk_base::Time64() - sent < 1000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t wait = static_cast<int64_t>(sent + 3) - static_cast<int64_t>(talk_base::Time64());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  reader.join();
  // RTP rides on UDP: a datagram may still be lost, and the frame it
  // belonged to is skipped. What arrives comes in order, nearly all whole.
  ASSERT_GE(numbers.size(), static_cast<size_t>(kFrames * 95 / 100));
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_LT(numbers[i - 1], numbers[i]);
  EXPECT_GE(good.load(), kFrames * 95 / 100);
}

// A viewer channel fed payloads directly, as its receiver thread would.
class ReassemblyTest : public ::testing::Test {
 protected:
  ReassemblyTest() : engine_(0) {
    channel_ = static_cast<ZEL_VideoChannel*>(engine_.CreateVideoChannel(nullptr));
  }
  ~ReassemblyTest() override { engine_.DestroyChannel(channel_); }

  void Feed(uint32_t seq, uint32_t frame, uint32_t length, uint32_t offset,
            const std::vector<uint8_t>& bytes, uint32_t value = 0) {
    std::vector<uint8_t> p = Payload(bytes, seq, frame, length, value, offset);
    channel_->OnRtpPayload(p.data(), static_cast<int>(p.size()));
  }
  // The next frame, without waiting a second when there is none.
  int Take(VideoFrameDesc* frame) { return channel_->ReadFrame(frame); }

  session_test::RtpPorts ports_;
  ZEL_MediaEngine engine_;
  ZEL_VideoChannel* channel_;
};

TEST_F(ReassemblyTest, PayloadsPlacedByOffsetAndHandedOverByTheNextFrame) {
  std::vector<uint8_t> bytes = FrameBytes(5, 300);
  auto part = [&](int from, int n) {
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + n);
  };
  Feed(1, 5, 300, 200, part(200, 100), 55);  // out of order
  Feed(2, 5, 300, 0, part(0, 100), 55);
  Feed(3, 5, 300, 100, part(100, 100), 55);
  Feed(4, 4, 300, 0, std::vector<uint8_t>(100, 0xEE));  // older frame: dropped
  Feed(5, 6, 50, 0, std::vector<uint8_t>(50, 1));
  VideoFrameDesc frame;
  ASSERT_EQ(300, Take(&frame));
  EXPECT_EQ(5u, frame.frame_number);
  EXPECT_EQ(55u, frame.frame_value);
  EXPECT_EQ(0u, frame.reserved);
  EXPECT_EQ(0, memcmp(bytes.data(), frame.data, 300));

  // Frame 7 arrives without its middle: the gap reads as zeros.
  std::vector<uint8_t> seven = FrameBytes(7, 30);
  Feed(6, 7, 30, 0, std::vector<uint8_t>(seven.begin(), seven.begin() + 10));
  Feed(7, 7, 30, 20, std::vector<uint8_t>(seven.begin() + 20, seven.end()));
  Feed(8, 8, 10, 0, std::vector<uint8_t>(10, 2));
  ASSERT_EQ(50, Take(&frame));
  EXPECT_EQ(6u, frame.frame_number);
  ASSERT_EQ(30, Take(&frame));
  EXPECT_EQ(7u, frame.frame_number);
  EXPECT_EQ(0, memcmp(seven.data(), frame.data, 10));
  EXPECT_EQ(std::vector<uint8_t>(10, 0),
            std::vector<uint8_t>(frame.data + 10, frame.data + 20));
  EXPECT_EQ(0, memcmp(seven.data() + 20, frame.data + 20, 10));
}

TEST_F(ReassemblyTest, HostileTrailersAreDropped) {
  const uint32_t kBuffer = ZEL_VideoChannel::kFrameBytes;
  std::vector<uint8_t> bytes = FrameBytes(1, 64);
  Feed(1, 1, 64, 0, bytes);
  struct Case {
    const char* what;
    uint32_t frame, length, offset;
    size_t count;
  };
  const Case cases[] = {
      {"offset past the buffer", 1, 64, 0xFFFFFFF0u, 32},
      {"bytes reaching past the buffer", 1, 64, kBuffer - 16, 32},
      {"offset at the buffer's end", 1, 64, kBuffer, 1},
      {"a frame longer than the buffer", 2, kBuffer + 1, 0, 32},
      {"a frame of length 0", 2, 0, 0, 32},
      {"a frame whose length wraps", 2, 0xFFFFFFFFu, 0, 32},
  };
  uint32_t seq = 2;
  for (const Case& c : cases)
    Feed(seq++, c.frame, c.length, c.offset, std::vector<uint8_t>(c.count, 0xBB));
  // Shorter than a trailer: dropped before anything is read.
  uint8_t stub[19] = {0};
  channel_->OnRtpPayload(stub, sizeof(stub));
  // Frame 1 is intact, and the next good frame still hands it over.
  Feed(seq++, 2, 8, 0, std::vector<uint8_t>(8, 3));
  VideoFrameDesc frame;
  ASSERT_EQ(64, Take(&frame));
  EXPECT_EQ(1u, frame.frame_number);
  EXPECT_EQ(0, memcmp(bytes.data(), frame.data, 64));
  // The descriptor needs room: a short buffer gets nothing.
  char small[8];
  EXPECT_EQ(0, channel_->Read(small, sizeof(small)));
}

// The report period counts on the channel's own clock (TimeOfDayMs) from
// the first payload, then from each report. Stamps of that clock around the
// payloads show what the channel saw: the period has surely passed once it
// has passed since a stamp taken after the payload that began it, and a
// payload surely came within it when less than the period lies between a
// stamp taken before the payload that began it and one after this one. A
// round that the machine held up past the period proves nothing about the
// payloads meant to come within it: it is run again on a fresh channel, so
// that every check runs in every passing test.
TEST_F(ReassemblyTest, LossReportOnTheControlChannel) {
  const uint32_t kPeriodMs = 200;
  ControlMediaChannel* control = engine_.CreateNamedChannel("control");
  ASSERT_NE(nullptr, control);
  // The next queued message; empty when there is none.
  auto take = [control] {
    void* message = nullptr;
    const int n = control->TakeQueuedMessage(&message);
    std::vector<uint8_t> bytes;
    if (n > 0) {
      bytes.assign(static_cast<uint8_t*>(message), static_cast<uint8_t*>(message) + n);
      free(message);
    }
    return bytes;
  };
  const std::vector<uint8_t> want = {0x02, 0x05, 0, 0,  // type 0x502
                                     2, 0,              // lost
                                     5, 0,              // span
                                     1, 0,              // frames completed before it
                                     0, 0};
  bool checked = false;
  const uint64_t rounds_from = talk_base::Time64();
  while (!checked && talk_base::Time64() - rounds_from < static_cast<uint64_t>(kHangGuardMs)) {
    const uint32_t before_first = TimeOfDayMs();
    Feed(1, 1, 10, 0, std::vector<uint8_t>(10, 1));
    const uint32_t first = TimeOfDayMs();
    // Within the period: nothing.
    Feed(2, 2, 10, 0, std::vector<uint8_t>(10, 2));
    const bool second_within = TimeOfDayMs() - before_first < kPeriodMs;
    const std::vector<uint8_t> after_second = take();
    // The first payload after the period reports; sequences 3 and 4 never came.
    while (TimeOfDayMs() - first < kPeriodMs + 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t before_report = TimeOfDayMs();
    Feed(5, 3, 10, 0, std::vector<uint8_t>(10, 3));
    // The counters start over: the next payload within the period reports
    // nothing.
    Feed(6, 4, 10, 0, std::vector<uint8_t>(10, 4));
    const bool next_within = TimeOfDayMs() - before_report < kPeriodMs;
    const std::vector<uint8_t> report = take();
    const std::vector<uint8_t> after_report = take();
    if (second_within && next_within) {
      checked = true;
      EXPECT_EQ(std::vector<uint8_t>(), after_second);
      EXPECT_EQ(want, report);
      EXPECT_EQ(std::vector<uint8_t>(), after_report);
    } else {
      while (!take().empty()) {
      }
      engine_.DestroyChannel(channel_);
      channel_ = static_cast<ZEL_VideoChannel*>(engine_.CreateVideoChannel(nullptr));
    }
  }
  EXPECT_TRUE(checked) << "every round was held up past the report period";
  engine_.DestroyChannel(control);
}

TEST(ZelVideoChannelTest, SendAndStateByMode) {
  session_test::RtpPorts ports;
  ZEL_MediaEngine engine(0);
  ZEL_VideoChannel viewer(0, &engine);
  EXPECT_FALSE(viewer.SetSend(true));
  EXPECT_TRUE(viewer.sending());
  EXPECT_EQ(0, viewer.Send(Malloced("frame", 5), 5));
  EXPECT_EQ(0, viewer.SendRtp("frame", 5, true));
  ZEL_VideoChannel server(1, &engine);
  EXPECT_EQ(0, server.SendRtp("frame", 5, true));  // not sending yet
  EXPECT_FALSE(server.SetSend(true));
  EXPECT_GT(server.Send(Malloced("frame", 5), 5), 0);
  std::vector<std::string> any = session_test::AnyAddressSockets();
  EXPECT_TRUE(any.empty()) << any.front();
}

// With the reader ten frames behind, the reassembly waits for a free slot
// until the reader is done with a frame: the frame it holds is its own until
// it asks for the next one.
TEST_F(ReassemblyTest, ThreadedWaitsForTheReader) {
  for (uint32_t f = 1; f <= 10; ++f) Feed(f, f, 4, 0, std::vector<uint8_t>(4, f));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Feed(11, 11, 4, 0, std::vector<uint8_t>(4, 11));
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return channel_->waiting_for_reader(); }));
  VideoFrameDesc frame;
  ASSERT_EQ(4, Take(&frame));
  EXPECT_EQ(1u, frame.frame_number);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(std::vector<uint8_t>(4, 1), std::vector<uint8_t>(frame.data, frame.data + 4));
  ASSERT_EQ(4, Take(&frame));  // frame 1's slot goes back now
  EXPECT_EQ(2u, frame.frame_number);
  writer.join();
  EXPECT_TRUE(done.load());
  for (uint32_t f = 3; f <= 10; ++f) {
    ASSERT_EQ(4, Take(&frame));
    EXPECT_EQ(f, frame.frame_number);
  }
}

// A receiver thread stuck on a full ring does not hold up the channel's
// destruction.
TEST(ZelVideoChannelThreadedTest, DestructionWithAFullRing) {
  VideoPair pair;
  uint32_t seq = 1;
  for (uint32_t f = 1; f <= 14; ++f) {
    seq = pair.SendFrame(f, 100, 100, seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Ten frames wait in the ring; the receiver waits to start the eleventh.
  ASSERT_TRUE(WaitFor([&] { return pair.viewer->waiting_for_reader(); }));
  pair.server->SetNetworkInterface(nullptr);  // nothing more comes in
  uint64_t before = talk_base::Time64();
  pair.viewer_engine.DestroyChannel(pair.viewer);
  pair.viewer = nullptr;
  EXPECT_LT(talk_base::Time64() - before, static_cast<uint64_t>(kHangGuardMs));
}

}  // namespace
}  // namespace cricket
