// Creates an account by in-band registration with a data form, on an
// engine in register mode: the engine runs this task instead of the login.
//
// The stream is upgraded with STARTTLS whenever the server offers it, and
// the password is never sent on a stream without TLS unless plain login
// was explicitly allowed. Then the identity element goes out, the form is
// asked for and submitted, and the answer to the submission ends the
// engine: CLOSED with error 0 when the account was created, else 1000,
// 1001 (user exists) or 1002 (e-mail exists).
#ifndef XMPP_XMPP_REGISTER_TASK_H_
#define XMPP_XMPP_REGISTER_TASK_H_

#include <string>

#include "xmpp/xmpp_engine.h"

namespace buzz {

class XmlElement;
class XmppEngineImpl;

class XmppRegisterTask {
 public:
  explicit XmppRegisterTask(XmppEngineImpl* engine);
  XmppRegisterTask(const XmppRegisterTask&) = delete;
  XmppRegisterTask& operator=(const XmppRegisterTask&) = delete;

  bool IsDone() const { return state_ == REGISTERSTATE_DONE; }
  void IncomingStanza(const XmlElement* element, bool is_start);

 private:
  enum RegisterState {
    REGISTERSTATE_INIT = 0,
    REGISTERSTATE_FORM_REQUESTED = 1,
    REGISTERSTATE_FORM_SENT = 2,
    REGISTERSTATE_DONE = 3,
    REGISTERSTATE_STREAM_STARTED = 4,  // waiting for the stream features
    REGISTERSTATE_TLS_REQUESTED = 5,
  };

  bool Advance();
  const XmlElement* NextStanza();
  bool Failure(XmppEngine::Error reason);
  // The domain the requests are addressed to.
  std::string ServiceDomain() const;
  void SendFormRequest();
  void SendSubmission();
  // The engine error an error answer stands for.
  XmppEngine::Error ErrorOfAnswer(const XmlElement* answer) const;

  XmppEngineImpl* engine_;
  int state_;
  const XmlElement* pending_stanza_;
  std::string iq_id_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_REGISTER_TASK_H_
