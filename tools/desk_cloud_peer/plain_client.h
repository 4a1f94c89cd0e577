// A plain XMPP client of an account of desk_cloud_peer's modes that do not
// run the cloud module: it logs in as the module logs in accounts of other
// domains than the maker's (STARTTLS at the public talk server, on the
// cloud XMPP port).
//
// Threads: made, run (ProcessMessages of the thread it made current) and
// destroyed on one thread of its own.
#ifndef TOOLS_DESK_CLOUD_PEER_PLAIN_CLIENT_H_
#define TOOLS_DESK_CLOUD_PEER_PLAIN_CLIENT_H_

#include <string>

#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "tools/xmpp_peers/task_pump.h"

namespace buzz {
class XmppClient;
}

namespace desk_cloud_peer {

class PlainClient {
 public:
  // Starts the login of account (bare JID) with resource and password.
  PlainClient(const std::string& account, const std::string& resource,
              const std::string& password);
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  buzz::XmppClient* client() { return m_client; }
  talk_base::Thread& thread() { return m_thread; }

 private:
  talk_base::PhysicalSocketServer m_ss;
  talk_base::AutoThread m_thread;
  xmpp_peers::TaskPump m_pump;
  buzz::XmppClient* m_client;  // owned by the pump
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_PLAIN_CLIENT_H_
