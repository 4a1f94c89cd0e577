// What a channel of a call needs of the Jingle session that carries it: the
// session manager's two threads, whether this side initiated the session,
// and the named transport channels the session creates and destroys.
//
// cricket::Session provides it; the data channels reach their session only
// through it, so that they can also run over a test session. Everything
// here is called on the signalling thread, except the two thread accessors,
// which any thread may call.
#ifndef SESSION_SESSION_CHANNEL_HOST_H_
#define SESSION_SESSION_CHANNEL_HOST_H_

#include <string>

namespace talk_base {
class Thread;
}

namespace cricket {

class TransportChannel;

class SessionChannelHost {
 public:
  // The session manager's signalling thread (the cloud login thread).
  virtual talk_base::Thread* signaling_thread() = 0;
  // The session manager's worker thread, where the transport channels raise
  // their signals.
  virtual talk_base::Thread* worker_thread() = 0;
  // True when this side initiated the session.
  virtual bool is_initiator() const = 0;
  // A new channel of that name, owned by the session; the name must not
  // exist yet.
  virtual TransportChannel* CreateChannel(const std::string& name) = 0;
  // Raises the channel's SignalDestroyed, then deletes it.
  virtual void DestroyChannel(TransportChannel* channel) = 0;

 protected:
  virtual ~SessionChannelHost() {}
};

}  // namespace cricket

#endif  // SESSION_SESSION_CHANNEL_HOST_H_
