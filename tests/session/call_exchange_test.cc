// Request/response exchanges and framed reads across a call's channels, and
// what rides along with them: the control channel's cipher path and the
// best-connection text.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/aes_filter.h"
#include "tests/session/call_harness.h"
#include "tests/session/product_log.h"

namespace session_test {
namespace {

// Ends the call when the test has not finished in time, so that a lost
// wake-up shows as a failed read instead of a hung test.
class Watchdog {
 public:
  Watchdog(CallHarness* call, int ms) : m_thread([this, call, ms] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) {
        m_fired = true;
        lock.unlock();
        call->HangUp();
      }
    }) {}
  ~Watchdog() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  bool fired() const { return m_fired; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

// The viewer asks, the server answers with every byte plus one; rounds on
// one channel with messages of size bytes.
void PingPong(CallHarness* call, int channel, int size, int rounds,
              std::atomic<int>* failures) {
  std::thread server([=] {
    std::vector<unsigned char> buf(size);
    for (int i = 0; i < rounds; ++i) {
      if (call->engine(CallHarness::kServer).Read(channel, buf.data(), size) != size) {
        ++*failures;
        return;
      }
      for (unsigned char& b : buf) ++b;
      if (call->engine(CallHarness::kServer).Send(channel, Malloced(buf.data(), size), size) != size) {
        ++*failures;
        return;
      }
    }
  });
  std::vector<unsigned char> request(size), answer(size);
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < size; ++k) request[k] = static_cast<unsigned char>(i + k);
    if (call->engine(CallHarness::kViewer).Send(channel, Malloced(request.data(), size), size) != size ||
        call->engine(CallHarness::kViewer).Read(channel, answer.data(), size) != size) {
      ++*failures;
      break;
    }
    for (int k = 0; k < size; ++k) {
      if (answer[k] != static_cast<unsigned char>(request[k] + 1)) {
        ++*failures;
        break;
      }
    }
  }
  server.join();
}

// Video messages as the desktop server sends them: a 16-byte header
// (sequence number, payload length, 8 more bytes) and the payload, read by
// the viewer as a header and then exactly its payload.
void VideoMessages(CallHarness* call, int count, std::atomic<int>* failures) {
  std::thread server([=] {
    std::mt19937 rng(5);
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(count); ++seq) {
      uint32_t len = rng() % 16000;
      std::vector<unsigned char> message(16 + len);
      memcpy(&message[0], &seq, 4);
      memcpy(&message[4], &len, 4);
      for (uint32_t k = 0; k < len; ++k) message[16 + k] = static_cast<unsigned char>(seq + k);
      int n = static_cast<int>(message.size());
      if (call->engine(CallHarness::kServer).Send(1, Malloced(message.data(), n), n) != n) {
        ++*failures;
        return;
      }
    }
  });
  std::vector<unsigned char> payload(16000);
  for (uint32_t seq = 0; seq < static_cast<uint32_t>(count); ++seq) {
    unsigned char header[16];
    if (call->engine(CallHarness::kViewer).Read(1, header, 16) != 16) {
      ++*failures;
      break;
    }
    uint32_t got_seq, len;
    memcpy(&got_seq, header, 4);
    memcpy(&len, header + 4, 4);
    if (got_seq != seq || len >= 16000) {
      ++*failures;
      break;
    }
    if (len > 0 &&
        call->engine(CallHarness::kViewer).Read(1, payload.data(), static_cast<int>(len)) !=
            static_cast<int>(len)) {
      ++*failures;
      break;
    }
    for (uint32_t k = 0; k < len; ++k) {
      if (payload[k] != static_cast<unsigned char>(seq + k)) {
        ++*failures;
        break;
      }
    }
  }
  server.join();
}

void RunExchanges(int rounds, int video_messages) {
  CallHarness call(21);
  for (const char* name : {"control", "rvideo", "data"}) call.Open(name);
  std::atomic<int> failures{0};
  Watchdog watchdog(&call, 120000);
  std::thread control([&] { PingPong(&call, 0, 12, rounds, &failures); });
  std::thread command([&] { PingPong(&call, 3, 64, rounds, &failures); });
  std::thread video([&] { VideoMessages(&call, video_messages, &failures); });
  control.join();
  command.join();
  video.join();
  watchdog.Stop();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(0, failures.load());
}

TEST(CallExchangeTest, TwentyThousandRoundsOnControlAndCommandBesideVideo) {
  RunExchanges(20000, 1000);
}

TEST(CallExchangeThreadedTest, RoundsOnControlAndCommandBesideVideo) {
  RunExchanges(500, 50);
}

// With the cipher switch on, a 12-byte control message passes the audio
// filter, which gives no output here: the message goes out as it is, and
// that is logged once.
TEST(CallExchangeTest, CipherSwitchLeavesControlMessagesReadable) {
  CallHarness call(31);
  call.Open("control");
  ProductLog log;
  aes_filter.encrypt_control = true;
  const char kMessage[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(12, call.engine(CallHarness::kViewer).Send(0, Malloced(kMessage, 12), 12));
    char got[12] = {};
    EXPECT_EQ(12, call.engine(CallHarness::kServer).Read(0, got, 12));
    EXPECT_EQ(0, memcmp(kMessage, got, 12));
  }
  aes_filter.encrypt_control = false;
  EXPECT_EQ(1, log.Count("control messages go out unciphered"));
}

TEST(CallExchangeTest, BestConnectionTextIsCutAndTerminated) {
  CallHarness call(41);
  call.Open("control");
  call.Open("rvideo");
  const std::string long_text(200, 'c');
  for (const char* name : {"control", "rvideo"}) {
    RunOn(call.worker(CallHarness::kViewer), [&] {
      call.session(CallHarness::kViewer).RaiseBestConnection(name, long_text);
    });
  }
  for (int number : {0, 1}) {
    nt_channel_info info;
    ASSERT_TRUE(call.engine(CallHarness::kViewer).GetChannelInfo(number, &info));
    EXPECT_EQ(long_text.substr(0, 127), std::string(info.connection)) << number;
  }
  RunOn(call.worker(CallHarness::kViewer), [&] {
    call.session(CallHarness::kViewer).RaiseBestConnection("control", "udp:1.2.3.4:5");
  });
  nt_channel_info info;
  ASSERT_TRUE(call.engine(CallHarness::kViewer).GetChannelInfo(0, &info));
  EXPECT_STREQ("udp:1.2.3.4:5", info.connection);
}

}  // namespace
}  // namespace session_test
