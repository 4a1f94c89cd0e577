// The task runner of one login: creates the XMPP client as its only direct
// child, runs every task of the login on the login thread's message loop and
// starts the client's login or in-band registration.
//
// Threads: created, used and deleted on the login thread, whose message
// thread must be current (WakeTasks posts to the calling thread's current
// message thread). Deleting the pump deletes the remaining tasks, the client
// and with it the XMPP socket the client owns, and drops the pump's queued
// wake messages.
#ifndef CLOUD_XMPP_PUMP_H_
#define CLOUD_XMPP_PUMP_H_

#include <cstdint>

#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/task_runner.h"
#include "xmpp/xmpp_engine.h"

namespace buzz {
class AsyncSocket;
class PreXmppAuth;
class XmlElement;
class XmppClient;
struct XmppClientSettings;
}  // namespace buzz

// Told of every change of the pump's state.
class XmppPumpNotify {
 public:
  virtual ~XmppPumpNotify() {}
  virtual void OnStateChange(buzz::XmppEngine::State state) = 0;
};

class XmppPump : public talk_base::MessageHandler,
                 public talk_base::TaskRunner {
 public:
  // notify may be null.
  explicit XmppPump(XmppPumpNotify* notify = nullptr);
  ~XmppPump() override;

  buzz::XmppClient* client() { return client_; }
  buzz::XmppEngine::State state() const { return state_; }

  // Connects the client over socket (which the client then owns) and
  // starts it; once per pump.
  void DoLogin(const buzz::XmppClientSettings& settings,
               buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth);
  void DoRegister(const buzz::XmppClientSettings& settings,
                  buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth);
  // Closes the stream while the client still runs.
  void DoDisconnect();
  // 2 (bad state) once the client task has ended.
  buzz::XmppReturnStatus SendStanza(const buzz::XmlElement* stanza);

  void OnStateChange(buzz::XmppEngine::State state);

  // MessageHandler: every message asks for a run of the tasks.
  void OnMessage(talk_base::Message* msg) override;
  // TaskRunner
  void WakeTasks() override;
  // Milliseconds of the runtime's 64-bit clock, which never wraps.
  int64_t CurrentTime() override;

 private:
  void Connect(const buzz::XmppClientSettings& settings,
               buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth,
               bool register_mode);

  buzz::XmppClient* client_;  // the task tree's once started
  bool client_started_;
  buzz::XmppEngine::State state_;
  XmppPumpNotify* notify_;
};

#endif  // CLOUD_XMPP_PUMP_H_
