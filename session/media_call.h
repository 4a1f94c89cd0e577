// What the media session client needs of a call, and how it makes one.
//
// The client groups sessions into calls: the sessions it initiates for a
// call, and the sessions one peer initiates towards it, collected into one
// incoming call. The call object owns the sessions' channels; the client
// owns the calls and deletes them only through DestroyCall.
//
// Everything here runs on the session manager's signalling thread.
#ifndef SESSION_MEDIA_CALL_H_
#define SESSION_MEDIA_CALL_H_

#include <cstdint>

namespace cricket {

class MediaSessionClient;
class Session;
class SessionDescription;

class MediaCall {
 public:
  virtual ~MediaCall() {}

  // The call's key in the client; fixed at construction.
  virtual uint32_t id() const = 0;
  // Takes a session a peer initiated, with the peer's offer. False when the
  // call could not take it (its channels could not be made): the client
  // then forgets the session's call.
  virtual bool IncomingSession(Session* session,
                               const SessionDescription* offer) = 0;
  // The session manager is destroying a session of this call.
  virtual void RemoveSession(Session* session) = 0;
  virtual void EnableChannels(bool enable) = 0;
  // Moves every session of other into this call.
  virtual void Join(MediaCall* other, bool enable) = 0;
};

class MediaCallFactory {
 public:
  virtual ~MediaCallFactory() {}
  // A new call of the client; video decides whether its RTP offers carry
  // video; the second flag is kept by the call.
  virtual MediaCall* CreateCall(MediaSessionClient* client, bool video,
                                bool second_flag) = 0;
};

}  // namespace cricket

#endif  // SESSION_MEDIA_CALL_H_
