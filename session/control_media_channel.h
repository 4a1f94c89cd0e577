// Byte-stream channels of a cloud call carried over pseudo-TCP: the control
// channel, the video channel and the multiplexed data channel.
//
// Connect runs on the session manager's signalling thread when the
// session's peer has accepted; Send and Read come from application threads
// (through the media engine); received bytes go either to a blocked Read or,
// when a receive adapter was set before Connect, to that adapter on the
// channel's own thread.
#ifndef SESSION_CONTROL_MEDIA_CHANNEL_H_
#define SESSION_CONTROL_MEDIA_CHANNEL_H_

#include <string>

#include "session/zel_base_channel.h"
#include "talk/base/message_handler.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class SessionChannelHost;
class ZEL_CallBackAdapt;

class ControlMediaChannel : public ZEL_BaseChannel,
                            public talk_base::MessageHandler {
 public:
  // Opens the channel's stream on the session; signaling_thread is the
  // session manager's signalling thread. True when the stream is under way.
  virtual bool Connect(SessionChannelHost* session,
                       talk_base::Thread* signaling_thread,
                       const std::string& name) = 0;
  // Takes and releases the channel's lock: waits out an operation in
  // progress.
  virtual void Synchronize() = 0;
  // Does nothing in every channel of this system.
  virtual void SetSendOption(int option) = 0;
  // Hands received bytes to the receive adapter, when one is set.
  virtual void DeliverReceived(const void* data, int len) = 0;
  virtual void SetRecvAdapter(ZEL_CallBackAdapt* adapter) = 0;
  virtual void SetMtuAdapter(ZEL_CallBackAdapt* adapter) = 0;
  // For the channel's sender thread: moves the next queued outgoing message
  // into *data (the caller frees it) and returns its length; 0 when nothing
  // is queued.
  virtual int TakeQueuedMessage(void** data) = 0;

  void OnMessage(talk_base::Message* msg) override {}
};

}  // namespace cricket

#endif  // SESSION_CONTROL_MEDIA_CHANNEL_H_
