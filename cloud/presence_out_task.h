// Sends one presence built from a Status: the call client's own presence at
// stream open. The task takes no stanzas; it sends the last stanza built
// before it starts and ends.
//
// Threads: the login thread, under the login's XMPP client.
#ifndef CLOUD_PRESENCE_OUT_TASK_H_
#define CLOUD_PRESENCE_OUT_TASK_H_

#include <string>

#include "cloud/status.h"
#include "talk/base/scoped_ptr.h"
#include "xmpp/xmpp_engine.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class PresenceOutTask : public XmppTask {
 public:
  explicit PresenceOutTask(talk_base::Task* parent);

  // 2 (bad state) once the task has started; otherwise builds the stanza in
  // place of any earlier one and answers 0.
  XmppReturnStatus Send(const Status& status);
  XmppReturnStatus SendDirected(const Jid& to, const Status& status);
  XmppReturnStatus SendProbe(const Jid& to);

  // The presence element for a status (the caller owns it); the delay
  // stamp is the current time in UTC.
  static XmlElement* TranslateStatus(const Status& status);
  // "%Y%m%dT%H:%M:%S" of the current time in UTC.
  static std::string DelayStampNow();

 protected:
  int ProcessStart() override;

 private:
  XmppReturnStatus Replace(XmlElement* stanza);

  talk_base::scoped_ptr<XmlElement> stanza_;
};

}  // namespace buzz

#endif  // CLOUD_PRESENCE_OUT_TASK_H_
