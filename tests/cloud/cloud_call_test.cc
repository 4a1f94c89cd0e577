// Cloud calls through the C interface against prosody on 127.0.0.1: the
// module under test is the viewer's; desk_cloud_peer is the desktop server
// (its module in the server mode accepts the account's calls), or a
// scripted resource that ignores, rejects or terminates them. P2P runs on
// the loopback interface, RTP on free loopback ports.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "cloud/zel_desk_share.h"
#include "session/session.h"
#include "talk/base/byte_order.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/desk_cloud_peer_process.h"
#include "tests/cloud/intruder.h"
#include "tests/cloud/prosody_viewer.h"
#include "tests/session/rtp_ports.h"
#include "tests/xmpp/prosody_fixture.h"
#include "tools/call_responder/test_pattern.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace {

using namespace cloud_test;
using cricket::Session;
using test_support::child;

const char kDesk[] = "alice@vexa.test/zelserver:1";
const int kChannels[] = {0, 1, 2, 3};

// The channel states the viewer's callback received, with their times.
class ChannelStates {
 public:
  struct Entry {
    int channel;
    int state;
    clock_type::time_point when;
  };
  static void Callback(ZEL_CallClient* client, int channel, int state, int reserved) {
    Installed<ChannelStates>::With([&](ChannelStates* s) {
      std::lock_guard<std::mutex> lock(s->lock_);
      s->entries_.push_back({channel, state, clock_type::now()});
      s->cond_.notify_all();
    });
  }

  // Every channel 0 to 3 reported state, within ms; *last the time of the
  // last of them.
  bool WaitAll(int state, int ms = kHangGuardMs, clock_type::time_point* last = nullptr) {
    std::unique_lock<std::mutex> lock(lock_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      clock_type::time_point latest;
      for (int channel : kChannels) {
        bool seen = false;
        for (const Entry& e : entries_)
          if (e.channel == channel && e.state == state) {
            seen = true;
            latest = std::max(latest, e.when);
            break;
          }
        if (!seen) return false;
      }
      if (last != nullptr) *last = latest;
      return true;
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(lock_);
    return entries_.size();
  }
  // Once every session has ended: each channel's states, as text ("1 4 12
  // 15 10 13"), when one of them does not begin with its session's first
  // state (1, the initiate sent) or does not end with one end (13), the
  // only one; otherwise empty. The viewer's glue tells the sessions of one
  // call from those of the next by these two.
  std::string SessionsThatDoNotBeginAndEndOnce() {
    std::lock_guard<std::mutex> lock(lock_);
    std::string wrong;
    for (int channel : kChannels) {
      std::string text;
      int ends = 0;
      int first = -1, last = -1;
      for (const Entry& e : entries_) {
        if (e.channel != channel) continue;
        if (first < 0) first = e.state;
        last = e.state;
        ends += e.state == Session::STATE_DEINIT;
        text += " " + std::to_string(e.state);
      }
      if (first != Session::STATE_SENTINITIATE || last != Session::STATE_DEINIT || ends != 1)
        wrong += "channel " + std::to_string(channel) + ":" + text + "\n";
    }
    return wrong;
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<Entry> entries_;
  Installed<ChannelStates> installed_{this};  // last: made last, dropped first
};

// The allocator phases the module reported, by session name.
std::mutex g_phases_lock;
std::vector<std::string> g_phases;
void OnAllocatorPhase(const char* session_name, int phase) {
  std::lock_guard<std::mutex> lock(g_phases_lock);
  g_phases.push_back(std::string(session_name) + ":" + std::to_string(phase));
}

// The viewer's module logged in (ProsodyViewerTest), calling over the
// loopback interface with RTP on free ports.
class CloudCallTest : public ProsodyViewerTest {
 protected:
  void TearDown() override {
    ProsodyViewerTest::TearDown();
    // The module made the handle; the application lets it go.
    delete call_;
  }

  // A desktop server of the account (extra_args: a scripted one), online in
  // the viewer's roster.
  void StartDesk(std::vector<std::string> extra_args = {}) {
    ASSERT_TRUE(StartDeskPeer(&desk_, kDesk, extra_args));
    RosterEntry entry;
    ASSERT_TRUE(RosterRecorder::current()->WaitFor(kDesk, 5, &entry));
  }
  void PlaceCall() {
    ASSERT_EQ(0, nt_call_init(ctx_, &call_));
    call_->channel_state_cb = &ChannelStates::Callback;
    called_ = clock_type::now();
    ASSERT_EQ(0, nt_call_to(ctx_, kDesk, &call_));
  }
  // The desktop server's next event line that starts with prefix (lines
  // of other events are kept for later expectations; a line matches once).
  void ExpectDesk(const std::string& prefix, std::string* line = nullptr) {
    auto take = [&]() {
      for (auto it = desk_lines_.begin(); it != desk_lines_.end(); ++it) {
        if (it->compare(0, prefix.size(), prefix) != 0) continue;
        if (line != nullptr) *line = *it;
        desk_lines_.erase(it);
        return true;
      }
      return false;
    };
    auto end = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
    std::string next;
    while (!take()) {
      long long left = MsSince(clock_type::now(), end);
      if (left <= 0 || !desk_.next_line(&next, static_cast<int>(left))) {
        std::string text;
        for (const std::string& l : desk_lines_) text += l + "\n";
        FAIL() << "no \"" << prefix << "\"; the desktop server said:\n" << text;
      }
      desk_lines_.push_back(next);
    }
  }

  // Test pattern through the interface, in pieces.
  void WritePattern(int channel, int total, uint32_t seed) {
    std::vector<uint8_t> piece(8192);
    for (int at = 0; at < total; at += static_cast<int>(piece.size())) {
      int n = std::min(total - at, static_cast<int>(piece.size()));
      call_peer::FillPattern(seed, static_cast<uint64_t>(at), piece.data(), n);
      ASSERT_EQ(1, nt_write(call_, channel, piece.data(), n));
    }
  }
  void ReadPattern(int channel, int total, uint32_t seed) {
    std::vector<uint8_t> piece(8192);
    for (int at = 0; at < total; at += static_cast<int>(piece.size())) {
      int n = std::min(total - at, static_cast<int>(piece.size()));
      ASSERT_EQ(n, nt_read(call_, channel, piece.data(), n)) << "at " << at;
      ASSERT_EQ(-1, call_peer::FirstMismatch(seed, static_cast<uint64_t>(at), piece.data(), n));
    }
  }

  ChannelStates channels_;
  session_test::RtpPorts rtp_ports_;
  child desk_;
  std::vector<std::string> desk_lines_;
  nt_call* call_ = nullptr;
  clock_type::time_point called_;
};

TEST_F(CloudCallTest, ThreadedCallOpensMovesDataAndHangsUp) {
  if (!in_child_) return;
  ctx_->allocator_phase_cb = &OnAllocatorPhase;
  StartDesk();
  PlaceCall();
  ASSERT_TRUE(channels_.WaitAll(Session::STATE_CHANNEL_WRITABLE));
  {
    // Only the video channel's gathering is reported; it began with UDP.
    std::lock_guard<std::mutex> lock(g_phases_lock);
    EXPECT_NE(g_phases.end(), std::find(g_phases.begin(), g_phases.end(), "rvideo:2"));
    for (const std::string& phase : g_phases) EXPECT_EQ(0u, phase.find("rvideo:")) << phase;
  }
  for (int channel : kChannels)
    ExpectDesk("channel ch=" + std::to_string(channel) + " state=15");

  // Control (0) and the read data sub-channel (3), both ways.
  for (int channel : {0, 3}) {
    SCOPED_TRACE(channel);
    desk_.send("recv " + std::to_string(channel) + " 100000 " + std::to_string(channel + 10));
    WritePattern(channel, 100000, static_cast<uint32_t>(channel + 10));
    ExpectDesk("received ch=" + std::to_string(channel) + " bytes=100000 ok");
    desk_.send("send " + std::to_string(channel) + " 100000 " + std::to_string(channel + 20));
    ReadPattern(channel, 100000, static_cast<uint32_t>(channel + 20));
  }
  // What comes for sub-channel 4, which the viewer never reads, does not
  // hold back 3.
  desk_.send("send 4 400000 4");
  ExpectDesk("sent ch=4 bytes=400000");
  desk_.send("send 3 50000 33");
  ReadPattern(3, 50000, 33);

  // Video messages (1), header then payload, as the viewer reads them.
  desk_.send("video 20 3000 7");
  for (int i = 0; i < 20; ++i) {
    uint8_t header[call_peer::kVideoHeaderBytes];
    ASSERT_EQ(16, nt_read(call_, 1, header, sizeof(header)));
    EXPECT_EQ(static_cast<uint32_t>(i + 1), talk_base::GetLE32(header));
    ASSERT_EQ(3000u, talk_base::GetLE32(header + 4));
    std::vector<uint8_t> payload(3000);
    ASSERT_EQ(3000, nt_read(call_, 1, payload.data(), 3000));
    EXPECT_EQ(-1, call_peer::FirstMismatch(7, static_cast<uint64_t>(i) * 3000, payload.data(),
                                           payload.size()));
  }
  // A length no reader can hold reaches the reader as it was sent.
  desk_.send("bad-video 0x7fffffff");
  uint8_t header[16];
  ASSERT_EQ(16, nt_read(call_, 1, header, sizeof(header)));
  EXPECT_EQ(0x7fffffffu, talk_base::GetLE32(header + 4));
  std::vector<uint8_t> rest(64);
  ASSERT_EQ(64, nt_read(call_, 1, rest.data(), 64));

  // RTP audio (2): one payload per read, 0 while none is due.
  desk_.send("rtp 40 10 160");
  int payloads = 0;
  auto until = clock_type::now() + std::chrono::milliseconds(kHangGuardMs);
  while (payloads < 20 && clock_type::now() < until) {
    uint8_t packet[2048];
    int n = nt_read(call_, 2, packet, sizeof(packet));
    ASSERT_GE(n, 0);
    if (n == 0) continue;
    EXPECT_EQ(160, n);
    uint16_t index = talk_base::GetLE16(packet);
    EXPECT_EQ(call_peer::RtpTestPayload(index, 160),
              std::vector<uint8_t>(packet, packet + 160));
    ++payloads;
  }
  std::string sent_line;
  ExpectDesk("sent ch=2 payloads=", &sent_line);
  nt_channel_info audio;
  memset(&audio, 0, sizeof(audio));
  nt_get_channel_info(call_, 2, &audio);
  EXPECT_EQ(20, payloads) << sent_line << "; read " << audio.counters[1] << " packets, last gap "
                          << audio.counters[6] << " ms";
  nt_channel_info info;
  memset(&info, 0xff, sizeof(info));
  nt_get_channel_info(call_, 1, &info);
  EXPECT_GT(info.counters[4], 0u) << "bytes received on the video channel";

  // Readers blocked on 1 and 3 return as soon as the viewer hangs up, and
  // every session ends on both sides.
  std::atomic<int> video_result{1}, command_result{1};
  std::thread video_reader([&] {
    uint8_t b[16];
    video_result = nt_read(call_, 1, b, sizeof(b));
  });
  std::thread command_reader([&] {
    uint8_t b[64];
    command_result = nt_read(call_, 3, b, sizeof(b));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both wait
  clock_type::time_point hung_up = clock_type::now();
  nt_hang_up(ctx_, call_);
  video_reader.join();
  command_reader.join();
  EXPECT_LT(MsSince(hung_up, clock_type::now()), 5000);
  EXPECT_LT(video_result.load(), 1);
  EXPECT_LT(command_result.load(), 1);
  ASSERT_TRUE(channels_.WaitAll(Session::STATE_DEINIT));
  EXPECT_EQ("", channels_.SessionsThatDoNotBeginAndEndOnce());
  for (int channel : kChannels) {
    ExpectDesk("channel ch=" + std::to_string(channel) + " state=11");
    ExpectDesk("channel ch=" + std::to_string(channel) + " state=13");
  }
  uint8_t b[4];
  EXPECT_LT(nt_read(call_, 0, b, sizeof(b)), 1);

  // The next call opens again.
  ChannelStates again;
  PlaceCall();
  ASSERT_TRUE(again.WaitAll(Session::STATE_CHANNEL_WRITABLE));
  desk_.send("send 0 1000 9");
  ReadPattern(0, 1000, 9);

  // The viewer logs out during the call: the desktop server's call ends,
  // and its module reports that the peer it accepted went away.
  nt_logout(ctx_);
  for (int channel : kChannels)
    ExpectDesk("channel ch=" + std::to_string(channel) + " state=13");
  ExpectDesk("state 4 code=101");
}

// The controller's own send reaches the call's control channel and frees
// the caller's buffer (the leak checker of the sanitizer build sees one it
// forgets); a 12-byte message while the audio filter's
// encrypt_control is on goes out as it is (the filter gives no output).
TEST_F(CloudCallTest, ThreadedSendDataReachesTheControlChannel) {
  if (!in_child_) return;
  StartDesk();
  PlaceCall();
  ASSERT_TRUE(channels_.WaitAll(Session::STATE_CHANNEL_WRITABLE));
  struct Case {
    int encrypt_control;
    int length;
  } cases[] = {{0, 5000}, {0, 12}, {1, 12}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encrypt_control " << c.encrypt_control << ", "
                                    << c.length << " bytes");
    nt_set_aes_filter(c.encrypt_control, 0, 0);
    uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(c.length)));
    ASSERT_NE(nullptr, data);
    call_peer::FillPattern(++seed, 0, data, c.length);
    desk_.send("recv 0 " + std::to_string(c.length) + " " + std::to_string(seed));
    ASSERT_EQ(1, ctx_->session->SendData(0, data, c.length));
    ExpectDesk("received ch=0 bytes=" + std::to_string(c.length) + " ok");
  }
  nt_set_aes_filter(0, 0, 0);
}

// The answer time of session requests shortened to 2 s (set before the
// login: the module's threads read the settings).
class CloudCallShortAnswerTest : public CloudCallTest {
 protected:
  void BeforeLogin() override {
    CloudCallTest::BeforeLogin();
    settings_.Set("SESSION_SEND_TIMEOUT", "2");
  }
};

// A desktop server that never answers: the call ends when the initiates'
// answer time runs out.
TEST_F(CloudCallShortAnswerTest, APeerThatIgnoresTheInitiateEndsTheCallAtTheAnswerTime) {
  if (!in_child_) return;
  StartDesk({"--session-answer", "ignore"});
  PlaceCall();
  clock_type::time_point ended;
  ASSERT_TRUE(channels_.WaitAll(Session::STATE_DEINIT, kHangGuardMs, &ended));
  EXPECT_GE(MsSince(called_, ended), 2000);
  ExpectDesk("session-message type=initiate");
}

// The answer time of session requests far beyond the guard: within the
// guard only the desktop server's answer can end a call.
class CloudCallLongAnswerTest : public CloudCallTest {
 protected:
  void BeforeLogin() override {
    CloudCallTest::BeforeLogin();
    settings_.Set("SESSION_SEND_TIMEOUT", std::to_string(4 * kHangGuardMs / 1000));
  }
};

TEST_F(CloudCallLongAnswerTest, ARejectOrTerminateEndsTheCallBeforeTheAnswerTime) {
  if (!in_child_) return;
  for (const char* mode : {"reject", "terminate"}) {
    SCOPED_TRACE(mode);
    ChannelStates states;
    RosterRecorder roster;  // this desktop server's presence
    StartDesk({"--session-answer", mode});
    PlaceCall();
    ExpectDesk(std::string(mode) == "reject" ? "rejected sid=" : "terminated sid=");
    ASSERT_TRUE(states.WaitAll(Session::STATE_DEINIT));
    EXPECT_EQ("", states.SessionsThatDoNotBeginAndEndOnce());
    desk_.kill_now();
    desk_lines_.clear();
    RosterEntry gone;
    ASSERT_TRUE(roster.WaitFor(kDesk, 0, &gone));
  }
}

// Requests for a desktop server's information wait far beyond the guard.
class CloudCallLongInfoWaitTest : public CloudCallTest {
 protected:
  void BeforeLogin() override {
    CloudCallTest::BeforeLogin();
    settings_.Set("CLOUD_INFO_WAIT_MS", std::to_string(4 * kHangGuardMs));
  }
};

// A hang-up wakes a request for a desktop server's information that is
// waiting for its answer (they share the login's request wait). The
// request waits on for the answer it asked for, up to its limit: ended
// early it would report no options, and the viewer's next call would
// expect three channels of a desktop server that offers four.
TEST_F(CloudCallLongInfoWaitTest, ThreadedAHangUpDoesNotEndAnInfoRequestBeforeItsAnswer) {
  if (!in_child_) return;
  const char kSlowDesk[] = "alice@vexa.test/zelslow:1";
  child slow;
  ASSERT_TRUE(StartDeskPeer(&slow, kSlowDesk, {"--answer-hold"}));
  StartDesk();
  PlaceCall();
  std::atomic<uint32_t> result{1};
  std::thread asking([&] { result = nt_request_info(ctx_, kSlowDesk, 3); });
  ASSERT_TRUE(slow.wait_for("asked from=" + std::string(kViewer) + " query=1 mask=3",
                            kHangGuardMs));
  // The answer goes once the hang-up has ended the call: the login thread
  // has woken the request by then, before it reads the answer.
  nt_hang_up(ctx_, call_);
  bool ended = channels_.WaitAll(Session::STATE_DEINIT);
  slow.send("release-answer");
  asking.join();
  ASSERT_TRUE(ended) << "the hang-up did not end the call";
  EXPECT_EQ(0u, result.load());
  EXPECT_EQ(3u, ctx_->server_options);
  EXPECT_TRUE(slow.wait_for("answer to=" + std::string(kViewer) + " query=1 mask=3",
                            kHangGuardMs));
}

// Initiates that reach the viewer from anybody, the own account's other
// resources included, are refused; the running call goes on.
TEST_F(CloudCallTest, AnIntrudersInitiateIsRefusedAndTheCallGoesOn) {
  if (!in_child_) return;
  StartDesk();
  PlaceCall();
  ASSERT_TRUE(channels_.WaitAll(Session::STATE_CHANNEL_WRITABLE));
  size_t states_before = channels_.count();

  std::string reply = SendIntruderInitiate(prosody_->c2s_port(), "alice", "alice-secret",
                                           "intruder", ctx_->own_jid);
  EXPECT_EQ("error", reply);
  EXPECT_EQ(states_before, channels_.count());
  desk_.send("recv 0 20000 3");
  WritePattern(0, 20000, 3);
  ExpectDesk("received ch=0 bytes=20000 ok");
}

// A video stream that is lost shows as a failed read within seconds, never
// as a read that blocks for ever.
TEST_F(CloudCallTest, ALostVideoStreamFailsTheReadPromptly) {
  if (!in_child_) return;
  const char* ways[] = {"reset-video", "hangup", "offline", "killed"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    ChannelStates states;
    RosterRecorder roster;  // this desktop server's presence
    StartDesk();
    PlaceCall();
    ASSERT_TRUE(states.WaitAll(Session::STATE_CHANNEL_WRITABLE));
    desk_.send("video 1 100 1");
    uint8_t first[116];
    ASSERT_EQ(116, nt_read(call_, 1, first, sizeof(first)));

    std::atomic<int> result{1};
    std::atomic<bool> returned{false};
    clock_type::time_point back;
    std::thread reader([&] {
      uint8_t header[16];
      result = nt_read(call_, 1, header, sizeof(header));
      back = clock_type::now();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    clock_type::time_point lost = clock_type::now();
    if (std::string(way) == "killed")
      desk_.kill_now();
    else
      desk_.send(way);
    reader.join();
    EXPECT_LT(result.load(), 1);
    EXPECT_LT(MsSince(lost, back), 5000);
    // Whatever took the stream, the call ends.
    nt_hang_up(ctx_, call_);
    ASSERT_TRUE(states.WaitAll(Session::STATE_DEINIT));
    desk_.kill_now();
    desk_lines_.clear();
    RosterEntry gone;
    ASSERT_TRUE(roster.WaitFor(kDesk, 0, &gone));
  }
}

}  // namespace
