// The cloud module's receive adapters: the plain one, the audio state, and
// the video channel's message reassembly fed a stream cut anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud/audio_channel_state_callback.h"
#include "cloud/nt_api.h"
#include "cloud/recv_adapt.h"
#include "cloud/video_recv_adapt.h"
#include "tests/session/product_log.h"

namespace {

struct Delivered {
  void* user;
  int type;
  std::string data;
};
std::vector<Delivered> g_delivered;

void Collect(void* user, int type, const void* data, int length) {
  g_delivered.push_back({user, type, std::string(static_cast<const char*>(data), length)});
}

std::vector<std::string> Payloads() {
  std::vector<std::string> out;
  for (const Delivered& d : g_delivered) out.push_back(d.data);
  return out;
}

// One video message: its header, then the payload.
std::string Message(uint32_t sequence, const std::string& payload, uint32_t length = 0) {
  VideoMessageHeader header;
  header.sequence = sequence;
  header.payload_length = length != 0 ? length : static_cast<uint32_t>(payload.size());
  memset(header.reserved, 0xee, sizeof(header.reserved));
  uint8_t bytes[VideoMessageHeader::kSize];
  header.Write(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes)) + payload;
}

void Feed(VideoRecvAdapt* adapter, const std::string& stream, std::vector<size_t> cuts) {
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t cut : cuts) {
    adapter->m_data = const_cast<char*>(stream.data() + from);
    adapter->m_length = static_cast<int>(cut - from);
    adapter->Invoke();
    from = cut;
  }
}

class RecvAdaptTest : public ::testing::Test {
 protected:
  void SetUp() override { g_delivered.clear(); }
};

TEST_F(RecvAdaptTest, VideoMessagesAreDeliveredWholeAndInOrder) {
  const std::string m7 = Message(7, "seven"), m8 = Message(8, "eight!");
  const std::string m9 = Message(9, "nine");
  struct Case {
    const char* name;
    std::string stream;
    std::vector<size_t> cuts;
    std::vector<std::string> payloads;
    bool broken;
  } cases[] = {
      {"two in one block", m7 + m8, {}, {"seven", "eight!"}, false},
      {"one over three blocks", m7, {3, 17}, {"seven"}, false},
      {"a header cut in two", m7 + m8, {m7.size() + 5}, {"seven", "eight!"}, false},
      {"an empty payload", Message(7, "") + m8, {}, {"", "eight!"}, false},
      // 9 after 7, and more than its header held when 7 goes out: the gap
      // ends the stream after 7.
      {"a gap seen", m7 + m9, {}, {"seven"}, true},
      // Only 9's header is held when 7 goes out: no check, 9 comes whole.
      {"a gap not seen", m7 + m9, {m7.size() + 16}, {"seven", "nine"}, false},
      {"sequence numbers wrap", Message(0xffffffff, "a") + Message(0, "b"), {}, {"a", "b"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_delivered.clear();
    VideoRecvAdapt adapter(this, &Collect);
    Feed(&adapter, c.stream, c.cuts);
    EXPECT_EQ(c.payloads, Payloads());
    EXPECT_EQ(c.broken, adapter.broken());
    for (const Delivered& d : g_delivered) {
      EXPECT_EQ(this, d.user);
      EXPECT_EQ(1, d.type);
    }
  }
}

// A length that cannot be held ends the stream at once (no wait for bytes
// that could never fit, no wrapped size), for that adapter only.
TEST_F(RecvAdaptTest, AnOversizeOrWrappingLengthEndsThatStreamOnly) {
  const uint32_t lengths[] = {VideoRecvAdapt::kMaxPayload + 1, 0xfffffff8u, 0xffffffffu};
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    ProductLog log;
    g_delivered.clear();
    VideoRecvAdapt broken(nullptr, &Collect), other(nullptr, &Collect);
    Feed(&broken, Message(1, "ok") + Message(2, "xx", length), {});
    EXPECT_TRUE(broken.broken());
    EXPECT_EQ(0u, broken.held());
    EXPECT_EQ(1, log.Count("Video stream error"));
    // What follows is dropped without a word; the other adapter works on.
    Feed(&broken, Message(3, "later"), {});
    Feed(&other, Message(3, "fine"), {});
    EXPECT_EQ((std::vector<std::string>{"ok", "fine"}), Payloads());
    EXPECT_EQ(1, log.Count("Video stream error"));
  }
}

// The largest message fits; a block that brings its end and the next
// message's start beyond the buffer's size loses nothing.
TEST_F(RecvAdaptTest, TheLargestMessageAndABlockBeyondTheBufferLoseNothing) {
  std::string big(VideoRecvAdapt::kMaxPayload, 'b');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('c' + i % 20);
  std::string stream = Message(1, "first") + Message(2, big) + Message(3, "last");
  VideoRecvAdapt adapter(nullptr, &Collect);
  Feed(&adapter, stream, {10});
  ASSERT_EQ(3u, g_delivered.size());
  EXPECT_EQ("first", g_delivered[0].data);
  EXPECT_TRUE(big == g_delivered[1].data);
  EXPECT_EQ("last", g_delivered[2].data);
  EXPECT_FALSE(adapter.broken());
}

TEST_F(RecvAdaptTest, PlainBlocksAndAudioStates) {
  int user = 0;
  RecvAdapt plain(&user, 3, &Collect);
  plain.m_data = const_cast<char*>("abc");
  plain.m_length = 3;
  plain.Invoke();
  ASSERT_EQ(1u, g_delivered.size());
  EXPECT_EQ(&user, g_delivered[0].user);
  EXPECT_EQ(3, g_delivered[0].type);
  EXPECT_EQ("abc", g_delivered[0].data);

  static std::vector<std::pair<int, uint32_t>> states;
  states.clear();
  AudioChannelState_CallBack audio(
      [](int one, uint32_t state) { states.push_back({one, state}); });
  uint32_t value = 0x01020304;
  audio.m_data = &value;
  audio.m_length = 3;
  audio.Invoke();
  EXPECT_TRUE(states.empty());
  audio.m_length = 4;
  audio.Invoke();
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, 0x01020304u}}), states);
}

// The filter has no cipher: an enciphered audio packet comes out empty (the
// reader drops it), and the first such packet is logged.
TEST_F(RecvAdaptTest, EncipheredAudioComesOutEmptyAndIsLogged) {
  ProductLog log;
  nt_set_aes_filter(0, 1, 0);
  char out[64];
  for (int i = 0; i < 3; ++i) {
    int out_length = 0;
    EXPECT_EQ(0, nt_aes_decrypt("0123456789abcdefXYZ", 19, out, &out_length));
    EXPECT_EQ(0, out_length);
  }
  nt_set_aes_filter(0, 0, 0);
  EXPECT_EQ(1, log.Count("enciphered audio is dropped"));
}

}  // namespace
