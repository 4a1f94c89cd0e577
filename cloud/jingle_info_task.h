// Learns from the XMPP server where the transport finds its relay and STUN
// servers: one query at start (through the child JingleInfoGetTask), then
// every push of the server for the rest of the login. From each answer or
// push it reports the relay token, the relay hosts and the STUN servers
// (SignalJingleInfo), then the public address the server sees and the
// TCP-STUN servers, the product's additions (SignalOFInfo).
//
// Threads: the login thread, under the login's XMPP client. Host names in
// the answers are resolved when they are read (on the login thread).
#ifndef CLOUD_JINGLE_INFO_TASK_H_
#define CLOUD_JINGLE_INFO_TASK_H_

#include <string>
#include <vector>

#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class JingleInfoTask : public XmppTask {
 public:
  explicit JingleInfoTask(talk_base::Task* parent);

  // Asks the server now, through a new child query.
  void RefreshJingleInfoNow();

  bool HandleStanza(const XmlElement* stanza) override;

  // relay token, relay hosts, STUN servers
  sigslot::signal3<const std::string&, const std::vector<std::string>&,
                   const std::vector<talk_base::SocketAddress>&>
      SignalJingleInfo;
  // public IP text, TCP-STUN servers
  sigslot::signal2<const std::string&,
                   const std::vector<talk_base::SocketAddress>&>
      SignalOFInfo;

 protected:
  int ProcessStart() override;

 private:
  class JingleInfoGetTask;
};

}  // namespace buzz

#endif  // CLOUD_JINGLE_INFO_TASK_H_
