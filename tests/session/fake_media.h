// Media channels and an engine that record what the channel layer asks of
// them, for the tests of the channels, the monitors and the channel
// manager. Calls arrive on the worker thread while the test thread reads
// the records, so every record is taken under the fake's own mutex.
#ifndef TESTS_SESSION_FAKE_MEDIA_H_
#define TESTS_SESSION_FAKE_MEDIA_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/control_media_channel.h"
#include "session/media_channel.h"
#include "session/media_engine.h"
#include "session/media_monitor.h"
#include "talk/base/time_utils.h"

namespace session_test {

// Calls as text, in order: "recv=1", "send=2", "rtp 2048", "rtcp 4", ...
class CallLog {
 public:
  // Each call, from any thread, appends under mutex_, keeping the order in which the calls were
  // made.
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // Returns a copy taken under the lock, so a test can walk it while the worker keeps adding.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Counts exact matches only: Count("stop") does not count "stop now".
  int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : Calls()) n += c == call;
    return n;
  }
  // Finds the newest entry that starts with prefix, or "" when none does: with "send=1", "recv=1",
  // "send=2", Last("send=") gives "send=2". The i-- > 0 test walks from the end down to index 0
  // and stops at once on an empty log.
  std::string Last(const std::string& prefix) {
    std::vector<std::string> calls = Calls();
    for (size_t i = calls.size(); i-- > 0;)
      if (calls[i].compare(0, prefix.size(), prefix) == 0) return calls[i];
    return "";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Records the sound calls the channel layer makes; the answers a test needs to vary come from the
// public switches below.
class FakeSoundMediaChannel : public cricket::SoundMediaChannel {
 public:
  explicit FakeSoundMediaChannel(CallLog* log) : log_(log) {}
  // Takes a buffer from malloc, frees it and reports 0 bytes sent; the video and control fakes do
  // the same.
  int Send(void* data, int len) override {
    free(data);
    return 0;
  }
  int Read(void* buf, int len) override { return 0; }
  // Logs only the length, as "rtp 2048", so a test can check which packets were routed here.
  void OnRtpPacket(const void* data, int len) override {
    log_->Add("rtp " + std::to_string(len));
  }
  void OnRtcpPacket(const void* data, int len) override {
    log_->Add("rtcp " + std::to_string(len));
  }
  void SetRemoteSsrc(uint32_t ssrc) override {
    log_->Add("remote ssrc " + std::to_string(ssrc));
  }
  bool SetRtcpCName(const std::string& name) override { return true; }
  // The mute is logged even when mute_ok refuses it.
  bool Mute(bool on) override {
    log_->Add(on ? "mute" : "unmute");
    return mute_ok;
  }
  bool SetMaxSendBandwidth(int bps) override { return true; }
  bool SetSendCodecOption() override { return true; }
  void SetRecvAdapter(cricket::ZEL_CallBackAdapt* adapter) override {}
  bool SetRecvState(bool on) override {
    log_->Add(on ? "recv=1" : "recv=0");
    return true;
  }
  bool SetSendState(int state) override {
    log_->Add("send=" + std::to_string(state));
    return true;
  }
  bool AddStream(uint32_t ssrc) override {
    log_->Add("add " + std::to_string(ssrc));
    return true;
  }
  bool RemoveStream(uint32_t ssrc) override {
    log_->Add("remove " + std::to_string(ssrc));
    return true;
  }
  bool GetActiveStreams(
      std::vector<std::pair<uint32_t, int> >* streams) override {
    *streams = active_streams;
    return true;
  }
  // Fixed values (7 here, 3 for the engine's input level) let a test recognise a level that came
  // through the channel layer.
  int GetOutputLevel() override { return 7; }
  // Each call is logged and time-stamped under stats_lock_; on success it writes 42 into
  // fields[8], a value a test can look for in the report that comes back.
  bool GetStats(cricket::MediaInfo* info) override {
    log_->Add("stats");
    {
      std::lock_guard<std::mutex> lock(stats_lock_);
      stats_times_.push_back(talk_base::Time64());
    }
    if (stats_ok) info->fields[8] = 42;
    return stats_ok;
  }
  // The smallest time between two statistics calls, as the worker made
  // them (the reports' arrival on another thread can bunch up under load).
  int64_t SmallestStatsGap() {
    std::lock_guard<std::mutex> lock(stats_lock_);
    // With fewer than two calls no gap exists and INT64_MAX comes back; with stamps 100, 150 and
    // 400 the gaps are 50 and 250, so 50.
    int64_t gap = INT64_MAX;
    for (size_t i = 1; i < stats_times_.size(); ++i)
      gap = std::min<int64_t>(gap, static_cast<int64_t>(stats_times_[i] - stats_times_[i - 1]));
    return gap;
  }
  void SetAudioStateAdapter(cricket::ZEL_CallBackAdapt* adapter) override {}
  int ReadRtp(void* buf) override { return 0; }
  int SendRtp(const void* data, int len, bool advance) override { return 0; }

  // Atomic, so a test can change them while calls arrive on the worker thread.
  std::atomic<bool> mute_ok{true};
  std::atomic<bool> stats_ok{true};
  std::vector<std::pair<uint32_t, int> > active_streams;

 private:
  CallLog* log_;
  std::mutex stats_lock_;
  // Time64 stamps of each GetStats call, in call order.
  std::vector<uint64_t> stats_times_;
};

class FakeVideoMediaChannel : public cricket::VideoMediaChannel {
 public:
  explicit FakeVideoMediaChannel(CallLog* log) : log_(log) {}
  int Send(void* data, int len) override {
    free(data);
    return 0;
  }
  int Read(void* buf, int len) override { return 0; }
  void OnRtpPacket(const void* data, int len) override {}
  void OnRtcpPacket(const void* data, int len) override {}
  void SetRemoteSsrc(uint32_t ssrc) override {}
  bool SetRtcpCName(const std::string& name) override { return true; }
  // Mute is always refused, and nothing is logged.
  bool Mute(bool on) override { return false; }
  bool SetRemoteOption(bool on) override {
    log_->Add(on ? "option=1" : "option=0");
    return true;
  }
  bool SetMaxSendBandwidth(int bps) override { return true; }
  bool SetSendCodecOption() override { return true; }
  void SetRecvAdapter(cricket::ZEL_CallBackAdapt* adapter) override {}
  bool SetRender(bool on) override {
    log_->Add(on ? "render=1" : "render=0");
    return true;
  }
  // Logs the request, then always reports failure.
  bool SetSend(bool on) override {
    log_->Add(on ? "video send=1" : "video send=0");
    return false;
  }
  // Logs both SSRCs, as "add 5 3" for stream 5 with voice stream 3.
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) override {
    log_->Add("add " + std::to_string(ssrc) + " " + std::to_string(voice_ssrc));
    return true;
  }
  bool RemoveStream(uint32_t ssrc) override { return true; }
  bool SetRenderer(uint32_t ssrc, cricket::VideoRenderer* renderer) override {
    return true;
  }
  bool GetStats(cricket::MediaInfo* info) override { return false; }
  int ReadFrame(cricket::VideoFrameDesc* frame) override { return 0; }
  int SendRtp(const void* data, int len, bool advance) override { return 0; }

 private:
  CallLog* log_;
};

class FakeControlMediaChannel : public cricket::ControlMediaChannel {
 public:
  explicit FakeControlMediaChannel(CallLog* log) : log_(log) {}
  int Send(void* data, int len) override {
    free(data);
    return 0;
  }
  int Read(void* buf, int len) override { return 0; }
  // Always succeeds and logs "connect " plus the channel's name, as "connect rvideo".
  bool Connect(cricket::SessionChannelHost* session,
               talk_base::Thread* signaling_thread,
               const std::string& name) override {
    log_->Add("connect " + name);
    return true;
  }
  // The "synchronize" entry lets the manager tests see the channel synchronized before "destroy
  // control".
  void Synchronize() override { log_->Add("synchronize"); }
  void SetSendOption(int option) override {}
  void DeliverReceived(const void* data, int len) override {}
  void SetRecvAdapter(cricket::ZEL_CallBackAdapt* adapter) override {}
  void SetMtuAdapter(cricket::ZEL_CallBackAdapt* adapter) override {}
  int TakeQueuedMessage(void** data) override { return 0; }

 private:
  CallLog* log_;
};

// Makes the fakes (while allowed) and records their return: "destroy
// sound", "destroy video", "destroy control".
class FakeMediaEngine
    : public cricket::CompositeMediaEngine<cricket::NullVoiceEngine,
                                           cricket::NullVideoEngine,
                                           cricket::NullControlEngine> {
 public:
  explicit FakeMediaEngine(CallLog* log) : log_(log) {}
  // Logs the start even when start_ok makes it fail.
  bool StartEngine() override {
    log_->Add("start");
    return start_ok;
  }
  void StopEngine() override { log_->Add("stop"); }
  // Unlike the video and named creators, sound creation logs nothing, so the log holds no entry
  // for it.
  cricket::SoundMediaChannel* CreateSoundChannel() override {
    return make_channels ? new FakeSoundMediaChannel(log_) : nullptr;
  }
  cricket::VideoMediaChannel* CreateVideoChannel(
      cricket::SoundMediaChannel* voice) override {
    // Logs whether a voice channel was given, before make_channels decides whether a channel is
    // made.
    log_->Add(voice ? "video with voice" : "video alone");
    return make_channels ? new FakeVideoMediaChannel(log_) : nullptr;
  }
  cricket::ControlMediaChannel* CreateNamedChannel(
      const std::string& name) override {
    log_->Add("named " + name);
    return make_channels ? new FakeControlMediaChannel(log_) : nullptr;
  }
  // Classifies by dynamic type: anything that is neither the sound nor the video fake is logged as
  // "destroy control", then the engine deletes it.
  void DestroyChannel(cricket::ZEL_BaseChannel* channel) override {
    if (dynamic_cast<FakeSoundMediaChannel*>(channel))
      log_->Add("destroy sound");
    else if (dynamic_cast<FakeVideoMediaChannel*>(channel))
      log_->Add("destroy video");
    else
      log_->Add("destroy control");
    delete channel;
  }
  bool SetLocalRenderer(cricket::VideoRenderer* renderer) override {
    // Logs "renderer set" or "renderer null" by the pointer alone, then answers with renderer_ok.
    log_->Add(renderer ? "renderer set" : "renderer null");
    return renderer_ok;
  }
  // Nothing is logged; only monitor_ok decides the answer.
  bool SetLocalMonitor(bool enable) override { return monitor_ok; }
  int GetInputLevel() override { return 3; }

  // Plain switches, read at the next call that uses them; the manager tests change them between
  // calls.
  bool start_ok = true;
  bool make_channels = true;
  bool renderer_ok = true;
  bool monitor_ok = true;

 private:
  CallLog* log_;
};

}  // namespace session_test

#endif  // TESTS_SESSION_FAKE_MEDIA_H_
