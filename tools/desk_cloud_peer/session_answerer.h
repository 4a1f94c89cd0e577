// The scripted desktop server of desk_cloud_peer (--session-answer): a
// resource of the account that announces itself like a desktop server and
// answers the session messages a viewer sends it in one fixed way, without
// any call behind them:
//   ignore     answers nothing at all (not even the acknowledgement);
//   reject     acknowledges, and rejects every initiate;
//   terminate  acknowledges, and terminates every session it is offered.
// It logs in with a plain XMPP client (plain_client.h).
//
// Threads: the answerer runs its XMPP client on a thread of its own; Start
// and Stop come from the tool's main thread.
#ifndef TOOLS_DESK_CLOUD_PEER_SESSION_ANSWERER_H_
#define TOOLS_DESK_CLOUD_PEER_SESSION_ANSWERER_H_

#include <atomic>
#include <string>
#include <thread>

namespace desk_cloud_peer {

class SessionAnswerer {
 public:
  struct Options {
    std::string account;  // bare JID
    std::string resource;
    std::string password;
    std::string computer_name;
    std::string mode;  // "ignore", "reject" or "terminate"
  };

  SessionAnswerer() = default;
  ~SessionAnswerer() { Stop(); }
  SessionAnswerer(const SessionAnswerer&) = delete;
  SessionAnswerer& operator=(const SessionAnswerer&) = delete;

  static bool KnownMode(const std::string& mode);
  void Start(const Options& options);
  void Stop();

 private:
  void Run(Options options);

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_SESSION_ANSWERER_H_
