#include "cloud/xmpp_pump.h"

#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "xmpp/async_socket.h"
#include "xmpp/xmpp_client.h"

XmppPump::XmppPump(XmppPumpNotify* notify)
    : client_(new buzz::XmppClient(this)),
      client_started_(false),
      state_(buzz::XmppEngine::STATE_NONE),
      notify_(notify) {}

XmppPump::~XmppPump() {
  // The runner deletes the tasks it was given; a client never started is
  // the pump's own.
  if (!client_started_) {
    client_->Abort(true);
    delete client_;
  }
}

void XmppPump::Connect(const buzz::XmppClientSettings& settings,
                       buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth,
                       bool register_mode) {
  OnStateChange(buzz::XmppEngine::STATE_START);
  if (AllChildrenDone()) {
    // The client is gone: the socket was never handed over.
    delete socket;
    return;
  }
  client_->SignalStateChange.connect(this, &XmppPump::OnStateChange);
  if (client_->Connect(settings, "", socket, auth, register_mode) !=
      buzz::XMPP_RETURN_OK) {
    delete socket;
    return;
  }
  client_started_ = true;
  client_->Start();
}

void XmppPump::DoLogin(const buzz::XmppClientSettings& settings,
                       buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth) {
  Connect(settings, socket, auth, false);
}

void XmppPump::DoRegister(const buzz::XmppClientSettings& settings,
                          buzz::AsyncSocket* socket, buzz::PreXmppAuth* auth) {
  Connect(settings, socket, auth, true);
}

void XmppPump::DoDisconnect() {
  if (!AllChildrenDone()) client_->Disconnect();
  OnStateChange(buzz::XmppEngine::STATE_CLOSED);
}

buzz::XmppReturnStatus XmppPump::SendStanza(const buzz::XmlElement* stanza) {
  if (AllChildrenDone()) return buzz::XMPP_RETURN_BADSTATE;
  return client_->SendStanza(stanza);
}

void XmppPump::OnStateChange(buzz::XmppEngine::State state) {
  if (state_ == state) return;
  state_ = state;
  if (notify_ != nullptr) notify_->OnStateChange(state);
}

void XmppPump::OnMessage(talk_base::Message* msg) { RunTasks(); }

void XmppPump::WakeTasks() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  if (thread != nullptr) thread->Post(this);
}

// The 64-bit count: the 32-bit one wraps after about 49.7 days, and a task
// time-out set just before the wrap would then never be reached.
int64_t XmppPump::CurrentTime() {
  return static_cast<int64_t>(talk_base::Time64());
}
