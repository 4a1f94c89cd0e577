// The desktop server's side of a call, as its call client answers: every
// session that the authorised peer initiates (the media session client in
// the server mode lets only its own account in) is accepted, and its call
// gets the focus, so that the server's sound channel sends. Every state of
// every session is reported with the channel number of its type, as the
// call client hands them to the application; 15 means the channel opened.
//
// Everything runs on the session manager's signalling thread.
#ifndef TOOLS_CALL_RESPONDER_CALL_ANSWERER_H_
#define TOOLS_CALL_RESPONDER_CALL_ANSWERER_H_

#include <functional>
#include <string>

#include "session/session.h"
#include "talk/base/sigslot.h"

namespace cricket {
class MediaCall;
class MediaSessionClient;
class ZEL_Call;
}

namespace call_peer {

class CallAnswerer : public sigslot::has_slots {
 public:
  // The event sink receives lines like "call-created", "state ch=0
  // SENTACCEPT", "channel-open ch=3", "call-destroyed".
  CallAnswerer(cricket::MediaSessionClient* client,
               std::function<void(const std::string&)> events);

  // The current call, or null.
  cricket::ZEL_Call* call() const { return call_; }

 private:
  void OnCallCreate(cricket::MediaCall* call);
  void OnCallDestroy(cricket::MediaCall* call);
  void OnSessionState(cricket::ZEL_Call* call, cricket::Session* session,
                      cricket::Session::State state);

  cricket::MediaSessionClient* client_;
  std::function<void(const std::string&)> events_;
  cricket::ZEL_Call* call_ = nullptr;
};

}  // namespace call_peer

#endif  // TOOLS_CALL_RESPONDER_CALL_ANSWERER_H_
