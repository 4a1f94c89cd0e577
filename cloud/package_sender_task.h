// One keep-alive stanza: the XMPP ping (an iq get with an empty XEP-0199
// ping; the answer is not awaited) or the heart-beat presence (the product's
// capabilities with the computer name). Created, given its stanza by
// MakeStanza, started; it sends once and ends.
//
// Threads: the login thread, under the login's XMPP client.
#ifndef CLOUD_PACKAGE_SENDER_TASK_H_
#define CLOUD_PACKAGE_SENDER_TASK_H_

#include <string>

#include "talk/base/scoped_ptr.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class PackageSenderTask : public XmppTask {
 public:
  enum Kind { KIND_HEART_BEAT = 0, KIND_PING = 1 };

  // text: the computer name, the heart beat's "ver".
  PackageSenderTask(talk_base::Task* parent, const std::string& text,
                    int kind);

  // Builds the stanza of the task's kind (none for another kind).
  void MakeStanza();
  const XmlElement* stanza() const { return stanza_.get(); }

  bool HandleStanza(const XmlElement* stanza) override { return false; }

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;

 private:
  XmlElement* MakePing();
  XmlElement* MakeHeartBeat();

  talk_base::scoped_ptr<XmlElement> stanza_;
  bool sent_;
  std::string text_;
  int kind_;
};

}  // namespace buzz

#endif  // CLOUD_PACKAGE_SENDER_TASK_H_
