#include "session/data_channel_remap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/session/call_harness.h"
#include "tests/session/hang_guard.h"
#include "tests/session/product_log.h"

namespace cricket {
namespace {

typedef std::vector<std::pair<int, std::string> > Payloads;

// Records the payloads of one sub-channel in the order they come.
class Collector : public ZEL_CallBackAdapt {
 public:
  Collector(int sub_channel, Payloads* out) : sub_(sub_channel), out_(out) {}
  void Invoke() override {
    out_->emplace_back(sub_, std::string(static_cast<char*>(m_data), m_length));
  }

 private:
  int sub_;
  Payloads* out_;
};

std::string Frame(int sub_channel, const std::string& payload) {
  uint8_t header[kMultiChannelHeaderSize];
  WriteMultiChannelHeader(header, sub_channel, static_cast<int>(payload.size()));
  return std::string(reinterpret_cast<char*>(header), sizeof(header)) + payload;
}

std::string Header(int sub_channel, uint32_t len) {
  std::string h("\xAA\x55", 2);
  h += static_cast<char>(sub_channel);
  h += '\x01';
  for (int i = 0; i < 4; ++i) h += static_cast<char>(len >> (8 * i));
  return h;
}

// A remap with collectors on 3 and 4, fed the stream cut at the given points.
struct Harness {
  Harness() : three(3, &got), four(4, &got) {
    remap.AttachAdapter(3, &three);
    remap.AttachAdapter(4, &four);
  }
  void Feed(const std::string& s) {
    remap.Feed(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  }
  void FeedCut(const std::string& s, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
      Feed(s.substr(from, cut - from));
      from = cut;
    }
    Feed(s.substr(from));
  }
  Payloads got;
  Collector three, four;
  DataChannelRemap remap;
};

TEST(DataChannelRemapTest, FrameHeaderOnTheWire) {
  EXPECT_EQ(std::string("\xAA\x55\x03\x01\x05\x00\x00\x00hello", 13),
            Frame(3, "hello"));
  EXPECT_EQ(std::string("\xAA\x55\x04\x01\xF7\x7F\x00\x00", 8),
            Frame(4, std::string(32759, 'x')).substr(0, 8));
}

// Every way of cutting a stream of frames in two, and many ways of cutting
// it in many pieces, gives the same payloads in the same order.
TEST(DataChannelRemapTest, ReassemblesAtAnySplitPoint) {
  const Payloads expected = {{3, "abc"}, {4, ""}, {3, std::string(200, 'q')},
                             {4, "z"}, {3, std::string(1, '\xAA')}};
  std::string stream;
  for (const auto& p : expected) stream += Frame(p.first, p.second);

  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Harness h;
    h.FeedCut(stream, {cut});
    ASSERT_EQ(expected, h.got) << "cut at " << cut;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = rng() % 9; at < stream.size(); at += 1 + rng() % 40)
      cuts.push_back(at);
    Harness h;
    h.FeedCut(stream, cuts);
    ASSERT_EQ(expected, h.got) << "round " << round;
  }
}

TEST(DataChannelRemapTest, LargestFrameSplitAnywhere) {
  std::string big(kMultiChannelMaxPayload, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string stream = Frame(4, big) + Frame(3, "after");
  for (size_t cut : {size_t(1), size_t(5), size_t(8), size_t(9), size_t(16000),
                     size_t(32766), size_t(32767), size_t(32768)}) {
    Harness h;
    h.FeedCut(stream, {cut});
    Payloads expected = {{4, big}, {3, "after"}};
    ASSERT_EQ(expected, h.got) << "cut at " << cut;
  }
}

// Hostile or broken input: the frames that follow are still found, no
// payload above the largest size or of another sub-channel is delivered,
// and one error line is written per loss of framing.
TEST(DataChannelRemapTest, HostileHeadersAreDroppedAndFramingRegained) {
  struct Case {
    const char* name;
    std::string bytes;
    int error_lines;
  };
  const std::string good = Frame(3, "good");
  const Case cases[] = {
      {"garbage before a frame", std::string("\x01\x02\xAA\x00\x55", 5), 1},
      {"length one above the largest", Header(3, 32760) + "xyz", 1},
      {"length of 4 GiB", Header(4, 0xFFFFFFFFu), 1},
      {"unknown sub-channel, skipped whole", Frame(7, "secret!!"), 0},
      {"sub-channel 0 of the cipher path", Frame(0, "ctl"), 0},
      {"lone first mark", std::string("\xAA", 1), 1},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size() + good.size(); ++cut) {
      ProductLog log;
      Harness h;
      std::string stream = c.bytes + good + good;
      h.FeedCut(stream, {cut});
      Payloads expected = {{3, "good"}, {3, "good"}};
      ASSERT_EQ(expected, h.got) << c.name << ", cut at " << cut;
      EXPECT_EQ(c.error_lines, log.Count("0xa20004")) << c.name;
    }
  }
}

TEST(DataChannelRemapTest, FrameFoundInsideRefusedHeader) {
  // AA 55 | AA 55 03 01 05 00 | 00 00 hello: the first header announces
  // 328,963 bytes and is refused; its bytes after the marks start a frame of
  // five bytes on sub-channel 3.
  std::string stream = std::string("\xAA\x55", 2) + Header(3, 5) + "hello";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Harness h;
    h.FeedCut(stream, {cut});
    Payloads expected = {{3, "hello"}};
    ASSERT_EQ(expected, h.got) << "cut at " << cut;
  }
}

TEST(DataChannelRemapTest, LogLinesOfLostFraming) {
  ProductLog log;
  Harness h;
  h.Feed(std::string("junk", 4) + Header(3, 40000) + Frame(4, "ok"));
  EXPECT_EQ(1, log.Count("0xa2000400: MultiChannel resolve header err, 0xaa55 flag not found."));
  // The oversize header comes while framing is already lost: no second line.
  EXPECT_EQ(0, log.Count("0xa2000401"));
  h.Feed(Header(3, 40000));
  EXPECT_EQ(1, log.Count("0xa2000401:MultiChannel err: too much data , buffer overflow!"));
}

// Without an adapter the payloads wait in the sub-channel's buffer for the
// blocking read, which returns whole requests only.
TEST(DataChannelRemapTest, PayloadsWithoutAdapterGoToTheBuffer) {
  DataChannelRemap remap;
  std::string stream = Frame(3, "0123") + Frame(4, "four") + Frame(3, "456789");
  remap.Feed(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int>(stream.size()));
  char buf[16] = {};
  EXPECT_EQ(10, remap.Read(3, buf, 10));
  EXPECT_EQ("0123456789", std::string(buf, 10));
  EXPECT_EQ(4, remap.Read(4, buf, 4));
  EXPECT_EQ("four", std::string(buf, 4));
  EXPECT_EQ(0, remap.Read(3, buf, 0));
}

TEST(DataChannelRemapThreadedTest, ReadWaitsForTheRestAndCloseEndsIt) {
  DataChannelRemap remap;
  std::string first = Frame(3, "abcd");
  remap.Feed(reinterpret_cast<const uint8_t*>(first.data()), static_cast<int>(first.size()));
  std::atomic<int> result{-1};
  char buf[10];
  std::thread reader([&] { result = remap.Read(3, buf, 10); });
  std::string rest = Frame(3, "efghij");
  remap.Feed(reinterpret_cast<const uint8_t*>(rest.data()), static_cast<int>(rest.size()));
  reader.join();
  EXPECT_EQ(10, result.load());
  EXPECT_EQ("abcdefghij", std::string(buf, 10));

  // Four bytes held, ten asked: the close wakes the reader with 0.
  std::string four = Frame(3, "wxyz");
  remap.Feed(reinterpret_cast<const uint8_t*>(four.data()), static_cast<int>(four.size()));
  std::thread reader2([&] { result = remap.Read(3, buf, 10); });
  remap.CloseAll();
  reader2.join();
  EXPECT_EQ(0, result.load());
  // A buffer made after the close does not wait either.
  EXPECT_EQ(0, remap.Read(4, buf, 1));
}

TEST(SubChannelBufferTest, HeldBytesStillServeWholeRequestsAfterClose) {
  SubChannelBuffer buffer;
  buffer.Append("0123456789", 10);
  buffer.Close();
  char buf[8];
  EXPECT_EQ(6, buffer.Read(buf, 6));
  EXPECT_EQ(0, buffer.Read(buf, 8));  // four held, eight asked
}

// A backlog larger than the buffer waits for the reader, even one that
// comes late, instead of being cut (the first wait is logged).
TEST(SubChannelBufferThreadedTest, BacklogWaitsForALateReader) {
  ProductLog log;
  SubChannelBuffer buffer;
  std::string chunk(40000, 'b');
  std::thread appender([&] {
    for (int i = 0; i < 4; ++i) buffer.Append(chunk.data(), static_cast<int>(chunk.size()));
  });
  ASSERT_TRUE(session_test::WaitFor(
      [&] { return buffer.count() == SubChannelBuffer::kCapacity; }));
  EXPECT_TRUE(session_test::WaitFor(
      [&] { return log.Count("DataBuff full before its first read") == 1; }));
  std::string got(160000, '\0');
  EXPECT_EQ(160000, buffer.Read(&got[0], 160000));
  appender.join();
  EXPECT_EQ(std::string(160000, 'b'), got);
  EXPECT_EQ(1, log.Count("DataBuff full before its first read"));
}

// A full buffer holds the appending thread back until the reader makes
// room: a 1 MiB burst arrives whole and in order.
TEST(SubChannelBufferThreadedTest, ReaderHoldsBackTheAppenderInsteadOfLosingBytes) {
  SubChannelBuffer buffer;
  const int kTotal = 1 << 20;
  std::string sent(kTotal, '\0');
  for (int i = 0; i < kTotal; ++i) sent[i] = static_cast<char>(i % 251);
  std::string got(kTotal, '\0');
  std::atomic<bool> ok{true};
  std::thread reader([&] {
    for (int at = 0; at < kTotal; at += 1000) {
      int n = std::min(1000, kTotal - at);
      if (buffer.Read(&got[at], n) != n) { ok = false; return; }
    }
  });
  for (int at = 0; at < kTotal; at += 30000)
    buffer.Append(sent.data() + at, std::min(30000, kTotal - at));
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(sent == got);

  // A closed buffer releases an appender waiting for room.
  std::string fill(SubChannelBuffer::kCapacity, 'f');
  buffer.Append(fill.data(), static_cast<int>(fill.size()));
  std::thread appender([&] { buffer.Append("more", 4); });
  buffer.Close();
  appender.join();
}

// The viewer reads sub-channel 3 and never 4. Sub-channel 4's backlog,
// even one that filled its buffer before the first read of 3, must not
// hold back 3: once 3 has a reader, what comes for 4 is dropped (logged
// once) and every byte of 3 arrives in order.
TEST(DataChannelRemapThreadedTest, AnUnreadSubChannelDoesNotHoldBackTheReadOne) {
  ProductLog log;
  DataChannelRemap remap;
  const std::string four(30000, '4');
  const int kRounds = 40;  // far more for 4 than its buffer holds
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string stream = Frame(4, four) + Frame(3, "cmd" + std::to_string(1000 + i));
      remap.Feed(reinterpret_cast<const uint8_t*>(stream.data()),
                 static_cast<int>(stream.size()));
    }
    fed = true;
  });
  // Sub-channel 4's buffer is full and nobody has read anything yet: the
  // feeder waits (the stream keeps its bytes for a late reader).
  ASSERT_TRUE(session_test::WaitFor([&] {
    return log.Count("DataBuff full before its first read") == 1;
  }));
  EXPECT_FALSE(fed.load());
  // 3 gets a reader: 4 no longer holds the stream.
  std::string got;
  for (int i = 0; i < kRounds; ++i) {
    char buf[7];
    if (remap.Read(3, buf, 7) != 7) break;
    got.append(buf, 7);
  }
  remap.CloseAll();  // only a failed read leaves the feeder waiting
  feeder.join();
  std::string want;
  for (int i = 0; i < kRounds; ++i) want += "cmd" + std::to_string(1000 + i);
  EXPECT_EQ(want, got);
  EXPECT_EQ(1, log.Count("on a sub-channel nobody reads"));
  // 4 kept what came before it filled: held bytes still serve whole
  // requests after the close.
  char buf[100];
  EXPECT_EQ(100, remap.Read(4, buf, 100));
  EXPECT_EQ(std::string(100, '4'), std::string(buf, 100));
}

}  // namespace
}  // namespace cricket
