// The base of every stanza task: a task under an XmppClient that registers
// with the client's engine as a stanza handler at a level, queues copies of
// the stanzas it takes and is stepped by its runner to process them.
//
// Threads: the login thread, like its client. A task detaches from the
// client when it stops (finished, aborted or failed) or is destroyed; a
// closed client fails its tasks.
#ifndef XMPP_XMPP_TASK_H_
#define XMPP_XMPP_TASK_H_

#include <deque>
#include <string>

#include "talk/base/scoped_ptr.h"
#include "talk/base/sigslot.h"
#include "talk/base/task.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_engine.h"

namespace buzz {

class QName;
class XmlElement;
class XmppClient;

class XmppTask : public talk_base::Task,
                 public XmppStanzaHandler,
                 public sigslot::has_slots {
 public:
  // The parent chain must hold an XmppClient on which Connect was called.
  // level: XmppEngine::HandlerLevel (HL_NONE takes no stanzas).
  XmppTask(talk_base::Task* parent, int level = XmppEngine::HL_NONE);
  ~XmppTask() override;

  // Null once the task has stopped.
  virtual XmppClient* GetClient() const { return client_; }
  const std::string& task_id() const { return id_; }

  // Answers 2 without a client. The caller keeps the element.
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  XmppReturnStatus SendStanzaError(const XmlElement* original,
                                   XmppStanzaError code,
                                   const std::string& text);

  // Derived tasks take a stanza by queueing it and answering true.
  bool HandleStanza(const XmlElement* stanza) override { return false; }
  // Queues a copy and wakes the task.
  virtual void QueueStanza(const XmlElement* stanza);
  // The oldest queued stanza (valid until the next call, Stop or
  // destruction), or null.
  const XmlElement* NextStanza();

  // A new iq (the caller owns it): type, to and id, each when not empty.
  static XmlElement* MakeIq(const std::string& type, const Jid& to,
                            const std::string& id);
  static XmlElement* MakeIqResult(const XmlElement* query);
  // An iq of that type with a child of that name.
  static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                             const QName& child);
  // The same, from sender; JID_EMPTY means this account's own server (no
  // sender, the own domain or the own bare address).
  bool MatchRequestIqFrom(const XmlElement* stanza, const std::string& type,
                          const QName& child, const Jid& sender) const;
  // An iq with that id from to (JID_EMPTY: the own server, as above).
  bool MatchResponseIq(const XmlElement* stanza, const Jid& to,
                       const std::string& id) const;
  // True (and recorded) when the named event may happen now.
  static bool CheckRateLimit(const std::string& event, int max_count,
                             int per_seconds);

 protected:
  void Stop() override;
  // The client closed: the task fails.
  virtual void OnDisconnect();

 private:
  void Detach();
  bool FromOwnServerOr(const XmlElement* stanza, const Jid& sender) const;

  XmppClient* client_;
  std::deque<XmlElement*> stanza_queue_;
  talk_base::scoped_ptr<XmlElement> next_stanza_;
  std::string id_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_TASK_H_
