// What one end of a test call saw, by the channel number of each session's
// type: the states its sessions reported, which channels opened (state 15),
// and whether its call was destroyed. Runs on the signalling thread, where
// the call reports. And the jobs that move a test call's bytes.
#ifndef TESTS_SESSION_CALL_WATCH_H_
#define TESTS_SESSION_CALL_WATCH_H_

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/media_session_client.h"
#include "session/session.h"
#include "session/zel_call.h"
#include "talk/base/thread.h"
#include "tools/call_responder/call_endpoint.h"

namespace session_test {

// Jobs on threads of their own (an application's readers and writers),
// while the test's thread keeps serving its signalling.
class Jobs {
 public:
  ~Jobs() { Join(); }
  void Run(std::function<void()> job) {
    ++started_;
    threads_.emplace_back([this, job] {
      job();
      ++done_;
    });
  }
  bool AllDone() const { return done_ == started_; }
  void Join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
  int started_ = 0;
  std::atomic<int> done_{0};
};

class CallWatch : public sigslot::has_slots {
 public:
  explicit CallWatch(cricket::MediaSessionClient* client)
      : signaling_(talk_base::Thread::Current()) {
    client->SignalCallCreate.connect(this, &CallWatch::OnCreate);
    client->SignalCallDestroy.connect(this, &CallWatch::OnDestroy);
  }

  bool Open(int channel) const { return open_.count(channel) != 0; }
  bool AllOpen() const {
    for (int channel = 0; channel < 4; ++channel)
      if (!Open(channel)) return false;
    return true;
  }
  bool Saw(int channel, cricket::Session::State state) const {
    auto it = states_.find(channel);
    return it != states_.end() && it->second.count(state) != 0;
  }
  int created() const { return created_; }
  int destroyed() const { return destroyed_; }
  // States reported on another thread than the signalling thread.
  int off_thread() const { return off_thread_; }

 private:
  void OnCreate(cricket::MediaCall* call) {
    ++created_;
    static_cast<cricket::ZEL_Call*>(call)->SignalSessionState.connect(
        this, &CallWatch::OnState);
  }
  void OnDestroy(cricket::MediaCall* call) { ++destroyed_; }
  void OnState(cricket::ZEL_Call* call, cricket::Session* session,
               cricket::Session::State state) {
    if (talk_base::Thread::Current() != signaling_) ++off_thread_;
    int channel = call_peer::ChannelOfSessionType(session->session_type());
    states_[channel].insert(state);
    if (state == cricket::Session::STATE_CHANNEL_WRITABLE) open_.insert(channel);
  }

  std::map<int, std::set<int>> states_;
  std::set<int> open_;
  talk_base::Thread* signaling_;
  int created_ = 0;
  int destroyed_ = 0;
  int off_thread_ = 0;
};

}  // namespace session_test

#endif  // TESTS_SESSION_CALL_WATCH_H_
