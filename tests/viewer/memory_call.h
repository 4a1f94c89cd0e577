// A cloud call in memory, for the cloud session manager's tests: the five
// numbered channels between the viewer's side (a stand-in for the cloud
// glue, memory_glue) and the desktop side (the cloud test desktop server's
// session, tools/desk_cloud_peer/desk_session.h). Channels 0, 1, 3 and 4 are
// byte streams whose reads return exactly what was asked for; channel 2
// carries whole packets. A hang-up closes the call: every blocked read
// returns 0, as the module's reads do when the call's channels close.
#ifndef TESTS_VIEWER_MEMORY_CALL_H_
#define TESTS_VIEWER_MEMORY_CALL_H_

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "tools/desk_cloud_peer/desk_session.h"
#include "viewer/jingle_client.h"

class memory_call {
 public:
  static constexpr int kViewer = 0;
  static constexpr int kDesk = 1;
  static constexpr int kChannels = 5;
  static constexpr int kAudioChannel = 2;

  // What `side` reads of the channel: exactly length bytes of a stream, or
  // one packet of the audio channel cut to length; 0 once closed.
  int read(int side, int channel, void* buffer, int length) {
    if (channel < 0 || channel >= kChannels || length < 0) return -1;
    std::unique_lock<std::mutex> guard(m_lock);
    inbox& in = m_inbox[side][channel];
    if (channel == kAudioChannel) {
      m_moved.wait(guard, [&] { return m_closed || !in.packets.empty(); });
      if (m_closed) return 0;
      std::string packet = std::move(in.packets.front());
      in.packets.pop_front();
      int n = static_cast<int>(packet.size()) < length ? static_cast<int>(packet.size()) : length;
      memcpy(buffer, packet.data(), n);
      return n;
    }
    m_moved.wait(guard, [&] {
      return m_closed || in.closed || in.bytes.size() >= static_cast<size_t>(length);
    });
    if (m_closed || in.closed) return 0;
    memcpy(buffer, in.bytes.data(), length);
    in.bytes.erase(0, length);
    return length;
  }

  // Delivers to the other side; false once closed.
  bool write(int side, int channel, const void* data, int length) {
    if (channel < 0 || channel >= kChannels || length < 0) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return false;
    inbox& out = m_inbox[1 - side][channel];
    const char* bytes = static_cast<const char*>(data);
    if (channel == kAudioChannel)
      out.packets.emplace_back(bytes, length);
    else
      out.bytes.append(bytes, length);
    m_moved.notify_all();
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_moved.notify_all();
  }
  // A new call on the same channels: open and empty.
  void reopen() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = false;
    for (auto& side : m_inbox)
      for (inbox& in : side) in = inbox();
  }
  // Ends one stream channel both ways (as a reset of its stream does).
  void close_channel(int channel) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& side : m_inbox) side[channel].closed = true;
    m_moved.notify_all();
  }
  bool closed() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
  }

 private:
  struct inbox {
    bool closed = false;
    std::string bytes;
    std::deque<std::string> packets;
  };
  std::mutex m_lock;
  std::condition_variable m_moved;
  bool m_closed = false;
  inbox m_inbox[2][kChannels];
};

// The desktop side's channels of a memory call.
class memory_desk_channels : public desk_cloud_peer::desk_channels {
 public:
  explicit memory_desk_channels(memory_call* call) : m_call(call) {}
  int read(int channel, void* buffer, int length) override {
    return m_call->read(memory_call::kDesk, channel, buffer, length);
  }
  bool write(int channel, const void* data, int length) override {
    return m_call->write(memory_call::kDesk, channel, data, length);
  }

 private:
  memory_call* m_call;
};

// The cloud glue with the module replaced by a memory call. The glue's own
// channel flags, wait and cancel stay in force: the call reports its
// channels through the module's channel-state callback, as the module
// does. Construct it last, so that the callback reaches this instance.
class memory_glue : public jingle_client {
 public:
  explicit memory_glue(int channels = 3) { set_channel_count(channels); }

  // The login state the connect polls.
  std::atomic<int> login_state{3};
  // Open every expected channel as soon as the call is placed.
  std::atomic<bool> open_on_call{true};
  std::atomic<int> calls{0};
  std::atomic<int> hang_ups{0};
  std::string called_jid;  // main thread
  // Runs on the connecting thread once the call is placed (and opened).
  std::function<void()> on_call;
  // Runs on the reading thread after each read of the call, with the
  // channel and the length asked for.
  std::function<void(int channel, int length)> after_read;
  memory_call call;

  // As the module reports a channel's session state.
  static void report(int channel, int state) {
    jingle_client::on_channel_state(nullptr, channel, state, 0);
  }
  void open_all() {
    for (int c = 0; c < channel_count(); ++c) report(c, 15);
  }

  int get_login_status(bool wait) override { return login_state.load(); }
  void jingle_call_init() override {}
  // A call that the module would not place.
  std::atomic<bool> refuse_call{false};

  bool jingle_call_to(const char* jid) override {
    jingle_client::jingle_call_to(jid);  // no module: only the flags start afresh
    call.reopen();
    called_jid = jid != nullptr ? jid : "";
    ++calls;
    if (refuse_call.load()) return false;
    if (open_on_call.load()) open_all();
    if (on_call) on_call();
    return true;
  }
  // The module closes the call's channels and reports their sessions ended.
  void jingle_hang_up() override {
    ++hang_ups;
    call.close();
    for (int c = 0; c < 4; ++c) report(c, 13);
  }
  int read(int channel, void* buffer, int length) override {
    if (!wait_channels(0)) return -1;
    int got = call.read(memory_call::kViewer, channel, buffer, length);
    if (after_read) after_read(channel, length);
    return got;
  }
  int write(int channel, const void* data, int length) override {
    if (!wait_channels(0)) return -1;
    return call.write(memory_call::kViewer, channel, data, length) ? 1 : -1;
  }
};

#endif  // TESTS_VIEWER_MEMORY_CALL_H_
