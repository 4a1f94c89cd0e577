// Reads every available or unavailable presence that reaches the account
// and turns it into a Status for its one listener (the call client).
// Subscription requests, probes and presence errors are left to other
// handlers.
//
// Threads: the login thread, under the login's XMPP client, for the whole
// login.
#ifndef CLOUD_PRESENCE_PUSH_TASK_H_
#define CLOUD_PRESENCE_PUSH_TASK_H_

#include <string>

#include "cloud/status.h"
#include "talk/base/sigslot.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class PresencePushTask : public XmppTask {
 public:
  explicit PresencePushTask(talk_base::Task* parent);

  // One emission per presence read, on the login thread.
  sigslot::signal1<const Status&> SignalStatusUpdate;

  bool HandleStanza(const XmlElement* stanza) override;

  // The status a presence stanza stands for.
  static Status FromStanza(const XmlElement* stanza);
  // A status text cut to at most kMaxStatusBytes at a character start.
  static std::string CutStatusText(const std::string& text);
  // word stands alone (between blanks, tabs, line ends or the text's ends)
  // at its first occurrence in text.
  static bool ContainsWord(const std::string& text, const std::string& word);

  static const size_t kMaxStatusBytes = 300;

 protected:
  int ProcessStart() override;
};

}  // namespace buzz

#endif  // CLOUD_PRESENCE_PUSH_TASK_H_
