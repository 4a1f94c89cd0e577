// The desktop side of desk_cloud_peer's viewing sessions: it follows the
// session states that the call side's linked handle reports (OnChannelState
// is the call side's state listener); when every channel of an accepted
// call is open it runs one desk_session over the module's channel reads and
// writes on that handle, and when a channel closes it ends that session.
//
// Threads: Listen, Attach and Detach on the tool's main thread; the channel
// states arrive on the module's login thread, which only notes them: a runner
// thread of this object starts and stops the sessions, because stopping one
// waits for its reads, which end when the login thread closes the channels.
#ifndef TOOLS_DESK_CLOUD_PEER_DESK_CALL_H_
#define TOOLS_DESK_CLOUD_PEER_DESK_CALL_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/desk_cloud_peer/desk_session.h"

struct nt_ctx;
struct nt_call;
class ZEL_CallClient;

namespace desk_cloud_peer {

class DeskCall : public desk_channels {
 public:
  explicit DeskCall(const desk_session_options& options) : m_options(options) {}
  ~DeskCall() override { Detach(); }
  DeskCall(const DeskCall&) = delete;
  DeskCall& operator=(const DeskCall&) = delete;

  // Takes the state reports from now on (before the handle is linked).
  void Listen();
  // Starts the runner on the linked call handle.
  void Attach(nt_ctx* ctx, nt_call* call);
  // The call side's state listener.
  static void OnChannelState(ZEL_CallClient* client, int channel, int state, int reserved);
  // Ends the running session (the call is hung up) and the runner; before
  // the logout.
  void Detach();

  // desk_channels, over the module's reads and writes.
  int read(int channel, void* buffer, int length) override;
  bool write(int channel, const void* data, int length) override;

 private:
  void Run();

  desk_session_options m_options;
  nt_ctx* m_ctx = nullptr;
  nt_call* m_call = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open[4] = {false, false, false, false};  // under m_lock
  bool m_closed_since = false;  // a channel closed since the runner looked; under m_lock
  bool m_stop = false;          // under m_lock
  std::thread m_runner;
  std::unique_ptr<desk_session> m_session;  // runner thread only
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_DESK_CALL_H_
