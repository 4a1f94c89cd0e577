// The calls of desk_cloud_peer's desktop server: the cloud module in the
// server mode accepts the sessions its own account initiates (nobody
// else's); this side links a call handle with the login's call client,
// prints every session state of the call, and moves test traffic over the
// call's channels on command (see kCallCommands), misbehaving on demand.
//
// Threads: Link, Command and Stop come from the tool's main thread; each
// traffic command runs on a thread of its own, which Stop joins (after the
// logout has ended the call, so that blocked reads have returned). The
// channel states are printed on the module's login thread. Commands that
// touch the call's sessions run there too, posted.
#ifndef TOOLS_DESK_CLOUD_PEER_CALL_SIDE_H_
#define TOOLS_DESK_CLOUD_PEER_CALL_SIDE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/nt_api.h"

namespace desk_cloud_peer {

extern const char kCallCommands[];

class CallSide {
 public:
  CallSide() = default;
  ~CallSide() { Stop(); }
  CallSide(const CallSide&) = delete;
  CallSide& operator=(const CallSide&) = delete;

  // Links a call handle with the login's call client once it exists
  // (within ms); false when it never did.
  bool Link(nt_ctx* ctx, int ms);
  // Another part of the desktop server's side that follows the call's
  // session states; called after the state is printed, on the module's
  // login thread. Set it before Link.
  static void SetStateListener(nt_channel_state_cb listener);
  // One command line; false when the line is none of kCallCommands.
  bool Command(const std::string& line);
  // Joins the traffic threads and lets the call handle go; after the
  // logout.
  void Stop();
  // The linked call handle (null before Link), for other parts of the
  // desktop server's side that read and write the call's channels.
  nt_call* call() const { return m_call; }
  nt_ctx* context() const { return m_ctx; }

 private:
  void Spawn(void (*work)(CallSide*, std::vector<std::string>),
             const std::vector<std::string>& args);
  static void SendWork(CallSide* self, std::vector<std::string> args);
  static void RecvWork(CallSide* self, std::vector<std::string> args);
  static void EchoWork(CallSide* self, std::vector<std::string> args);
  static void VideoWork(CallSide* self, std::vector<std::string> args);
  static void RtpWork(CallSide* self, std::vector<std::string> args);
  // Posts a reset segment into the call's video stream.
  void ResetVideo();

  nt_ctx* m_ctx = nullptr;
  nt_call* m_call = nullptr;
  std::mutex m_threads_lock;
  std::vector<std::thread> m_threads;
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_CALL_SIDE_H_
