// The desktop server's login of desk_cloud_peer: the cloud module in the
// server mode (mode 1) through its C interface, logged in as the account
// and resource of the JID given, announcing the computer name, answering
// the account's address-list and info requests.
//
// Threads: Start and Stop on the tool's main thread. The server mode runs
// the login body on the thread that calls nt_login, so the login gets a
// thread of its own, which Stop joins after the logout. The module's
// callbacks print events from its status and login threads.
#ifndef TOOLS_DESK_CLOUD_PEER_DESK_LOGIN_H_
#define TOOLS_DESK_CLOUD_PEER_DESK_LOGIN_H_

#include <atomic>
#include <string>
#include <thread>

struct nt_ctx;

namespace desk_cloud_peer {

class DeskLogin {
 public:
  DeskLogin() = default;
  ~DeskLogin() { Stop(); }
  DeskLogin(const DeskLogin&) = delete;
  DeskLogin& operator=(const DeskLogin&) = delete;

  // account: the bare JID; resource: the desktop server's ("zel...").
  // False when the module refused to start.
  bool Start(const std::string& account, const std::string& resource,
             const std::string& password, const std::string& computer_name);
  void Stop();

  // The module's context record (null before Start and after Stop).
  nt_ctx* context() const { return m_ctx; }

 private:
  nt_ctx* m_ctx = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_ended{false};  // nt_login has returned
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_DESK_LOGIN_H_
