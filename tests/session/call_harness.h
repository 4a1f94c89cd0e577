// Both ends of a cloud call's data channels in one process: the viewer
// (side 0, engine mode 0, initiator) and the desktop server (side 1, engine
// mode 1), each with its own signalling and worker threads, over a
// FakeNetwork. Open creates a channel on each side's worker thread and
// connects it on its signalling thread, as the channel manager and the call
// do; the test then moves bytes with the engines' Send and Read.
#ifndef TESTS_SESSION_CALL_HARNESS_H_
#define TESTS_SESSION_CALL_HARNESS_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "session/control_media_channel.h"
#include "session/zel_media_engine.h"
#include "talk/base/time_utils.h"
#include "tests/session/fake_session.h"
#include "tests/session/hang_guard.h"

namespace session_test {

// Waits for done() (true) or the guard (false), without a tight bound.
inline bool WaitFor(const std::function<bool()>& done,
                    int ms = kHangGuardMs) {
  uint64_t end = talk_base::Time64() + ms;
  while (!done()) {
    if (talk_base::Time64() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A copy of the bytes in a buffer of the C allocator, as the engine takes.
inline void* Malloced(const void* data, int len) {
  void* copy = malloc(len > 0 ? len : 1);
  memcpy(copy, data, len);
  return copy;
}

// 64-bit FNV-1a, run over a stream piece by piece.
struct StreamHash {
  uint64_t value = 1469598103934665603ull;
  void Add(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < len; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
};

class CallHarness {
 public:
  static const int kViewer = 0;
  static const int kServer = 1;

  explicit CallHarness(uint32_t seed)
      : m_network(&m_worker[0], &m_worker[1], seed),
        m_session{{&m_network, 0, &m_signaling[0], &m_worker[0], true},
                  {&m_network, 1, &m_signaling[1], &m_worker[1], false}},
        m_engine{cricket::ZEL_MediaEngine(0), cricket::ZEL_MediaEngine(1)} {
    for (int side = 0; side < 2; ++side) {
      m_signaling[side].Start();
      m_worker[side].Start();
    }
  }

  ~CallHarness() {
    HangUp();
    ReleaseChannels();
    for (int side = 0; side < 2; ++side) {
      WaitFor([&] { return m_engine[side].live_channel_count() == 0; });
    }
    for (int side = 0; side < 2; ++side) {
      m_signaling[side].Stop();
      m_worker[side].Stop();
    }
  }

  FakeNetwork& network() { return m_network; }
  cricket::ZEL_MediaEngine& engine(int side) { return m_engine[side]; }
  FakeSession& session(int side) { return m_session[side]; }
  talk_base::Thread* signaling(int side) { return &m_signaling[side]; }
  talk_base::Thread* worker(int side) { return &m_worker[side]; }

  // Creates and connects the channel of that name on both sides.
  void Open(const std::string& name) {
    for (int side = 0; side < 2; ++side) {
      cricket::ControlMediaChannel* channel = nullptr;
      RunOn(&m_worker[side],
            [&] { channel = m_engine[side].CreateNamedChannel(name); });
      m_channels[side][name] = channel;
      RunOn(&m_signaling[side],
            [&] { channel->Connect(&m_session[side], &m_signaling[side], name); });
    }
  }
  cricket::ControlMediaChannel* channel(int side, const std::string& name) {
    return m_channels[side][name];
  }

  // What each session does when the call ends: its transport channels go.
  void HangUp(int side) {
    RunOn(&m_signaling[side], [&] { m_session[side].DestroyAllChannels(); });
  }
  void HangUp() {
    HangUp(0);
    HangUp(1);
  }
  // What the channel manager does when the call ends.
  void ReleaseChannels(int side) {
    for (auto& entry : m_channels[side]) {
      cricket::ControlMediaChannel* channel = entry.second;
      RunOn(&m_worker[side], [&] { m_engine[side].DestroyChannel(channel); });
    }
    m_channels[side].clear();
  }
  void ReleaseChannels() {
    ReleaseChannels(0);
    ReleaseChannels(1);
  }
  // Lets every message already posted to the side's threads run.
  void Settle(int side) {
    for (int round = 0; round < 3; ++round) {
      RunOn(&m_worker[side], [] {});
      RunOn(&m_signaling[side], [] {});
    }
  }

 private:
  talk_base::Thread m_signaling[2];
  talk_base::Thread m_worker[2];
  FakeNetwork m_network;
  FakeSession m_session[2];
  cricket::ZEL_MediaEngine m_engine[2];
  std::map<std::string, cricket::ControlMediaChannel*> m_channels[2];
};

}  // namespace session_test

#endif  // TESTS_SESSION_CALL_HARNESS_H_
