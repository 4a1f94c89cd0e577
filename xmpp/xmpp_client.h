// One XMPP connection: a task that joins the socket it is given, the
// engine it creates and (optionally) a pre-login authenticator.
//
// Calling order: construct under a task of the login thread's runner;
// Connect with the settings and the socket (the client owns the socket from
// then on); Start, which opens the connection; create stanza tasks under
// the client; Disconnect on logout; destroy. Every call, every socket
// signal and every signal the client raises happens on the login thread.
//
// The client reports the engine's states through SignalStateChange (the
// closed state at most once, after which SignalDisconnected fails the
// stanza tasks) and the server list received at login through
// SignalServerListChange. It never finishes by itself: its owner ends it.
// Stanza tasks find it by asking their parents for kClientTaskCode.
#ifndef XMPP_XMPP_CLIENT_H_
#define XMPP_XMPP_CLIENT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "talk/base/scoped_ptr.h"
#include "talk/base/sigslot.h"
#include "talk/base/task.h"
#include "xmpp/jid.h"
#include "xmpp/pre_xmpp_auth.h"
#include "xmpp/xmpp_client_settings.h"
#include "xmpp/xmpp_engine.h"

namespace buzz {

class AsyncSocket;
class XmlElement;
class XmppTask;

class XmppClient : public talk_base::Task, public sigslot::has_slots {
 public:
  // The parent lookup code that only the client answers (with itself).
  static const int kClientTaskCode = 0x366c1e47;

  enum {
    STATE_PRE_XMPP_LOGIN = STATE_RESPONSE + 1,
    STATE_START_XMPP_LOGIN,
    STATE_START_REGISTER,
  };

  explicit XmppClient(talk_base::Task* parent);
  ~XmppClient() override;

  // Prepares the engine over socket; Start then connects. 1 for a null
  // socket, 2 when a socket is attached already (a client connects once).
  XmppReturnStatus Connect(const XmppClientSettings& settings,
                           const std::string& lang, AsyncSocket* socket,
                           PreXmppAuth* pre_auth, bool register_mode);
  // Closes the stream; 2 when never connected.
  XmppReturnStatus Disconnect();

  XmppEngine::State GetState() const;
  // Writes the subcode (0 first) when subcode is not null.
  XmppEngine::Error GetError(int* subcode) const;
  const XmlElement* GetStreamError() const;
  bool IsRegisterMode() const;
  std::string GetAuthCookie() const;
  PreAuthChallenge GetPreAuthChallenge() const;
  XmppEngine* engine();

  // The address the server bound.
  const Jid& jid() const;
  std::string NextId();
  // Sends a stanza; an iq request ("set" or "get") with an id is remembered
  // (the last kRememberedRequests of them) for SentRequest.
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  // Whether this client sent an iq request with this id to `to`: a result
  // from there that carries the id is that request's acknowledgement, even
  // after whoever waited for it has given up.
  bool SentRequest(const Jid& to, const std::string& id) const;
  static constexpr size_t kRememberedRequests = 256;
  XmppReturnStatus SendRaw(const std::string& text);
  XmppReturnStatus SendStanzaError(const XmlElement* original,
                                   XmppStanzaError code,
                                   const std::string& text);

  sigslot::signal1<XmppEngine::State> SignalStateChange;
  // Every chunk read from and written to the socket; the pointers are valid
  // only during the emission. The SASL credential and the registration
  // password pass through here: log them only through the stack's log,
  // which hides them.
  sigslot::signal2<const char*, int> SignalLogInput;
  sigslot::signal2<const char*, int> SignalLogOutput;
  sigslot::signal1<const std::vector<std::string>&> SignalServerListChange;
  sigslot::signal0<> SignalDisconnected;

  talk_base::Task* GetParent(int code) override;
  std::string GetStateName(int state) const override;

 protected:
  int Process(int state) override;
  int ProcessStart() override;
  int ProcessResponse() override { return STATE_BLOCKED; }

 private:
  friend class XmppTask;
  class Private;

  XmppReturnStatus AddTask(XmppTask* task, int level);
  XmppReturnStatus RemoveTask(XmppTask* task);
  void OnAuthDone();
  int PreAuthStep();
  int StartLoginStep();
  void ReportClosedOnce();

  talk_base::scoped_ptr<Private> d_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_CLIENT_H_
