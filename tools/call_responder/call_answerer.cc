/*
 * Answers incoming calls and reports their progress as text events. The constructor subscribes to
 * the client's call-create and call-destroy signals, and each new call's session-state signal is
 * then subscribed to. Every state change becomes an event line tagged with the channel number of
 * the session's type. A session that reaches the received-initiate state is accepted at once, and
 * its call gets the client's focus and becomes the one call() returns.
 */
#include "tools/call_responder/call_answerer.h"

#include "session/media_session_client.h"
#include "session/zel_call.h"
#include "tools/call_responder/call_endpoint.h"

namespace call_peer {

CallAnswerer::CallAnswerer(cricket::MediaSessionClient* client,
                           std::function<void(const std::string&)> events)
    : client_(client), events_(events) {
  client_->SignalCallCreate.connect(this, &CallAnswerer::OnCallCreate);
  client_->SignalCallDestroy.connect(this, &CallAnswerer::OnCallDestroy);
}

void CallAnswerer::OnCallCreate(cricket::MediaCall* media_call) {
  // The cast relies on the client creating ZEL_Call objects, since only ZEL_Call carries the
  // session-state signal.
  cricket::ZEL_Call* call = static_cast<cricket::ZEL_Call*>(media_call);
  call->SignalSessionState.connect(this, &CallAnswerer::OnSessionState);
  events_("call-created");
}

void CallAnswerer::OnCallDestroy(cricket::MediaCall* call) {
  // Only the remembered call clears call_; destroying any other call leaves it in place.
  if (call == call_) call_ = nullptr;
  events_("call-destroyed");
}

void CallAnswerer::OnSessionState(cricket::ZEL_Call* call,
                                  cricket::Session* session,
                                  cricket::Session::State state) {
  // For example, a session of type NS_JINGLE_RTP reports as ch=2.
  int channel = ChannelOfSessionType(session->session_type());
  if (state == cricket::Session::STATE_RECEIVEDINITIATE) {
    call_ = call;
    call->AcceptSession(session);
    client_->SetFocus(call);
  }
  // A writable channel is reported as channel-open instead of a generic state line.
  if (state == cricket::Session::STATE_CHANNEL_WRITABLE)
    events_("channel-open ch=" + std::to_string(channel));
  else
    events_("state ch=" + std::to_string(channel) + " " +
            cricket::Session::StateName(state));
}

}  // namespace call_peer
