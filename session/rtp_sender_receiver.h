// The relay of a desktop server's RTP channel: a thread of its own with a
// UDP socket bound on 127.0.0.1 at the channel's relay port, where the
// channel's send-only RTP session sends; every datagram that arrives there
// (1 to 2048 bytes) goes on to the call's transport through the channel's
// network interface (MediaChannel::SendToNetwork).
//
// Threads: the socket is created and bound before the thread starts and is
// used only by that thread afterwards; the destructor stops and joins the
// thread, then deletes the socket. An inactive relay (viewer mode) creates
// nothing and starts no thread.
//
// RtpSoundSenderReceiver and RtpVideoSenderReceiver are the relays of the
// sound and video channels.
#ifndef SESSION_RTP_SENDER_RECEIVER_H_
#define SESSION_RTP_SENDER_RECEIVER_H_

#include <atomic>

#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/thread.h"

namespace talk_base {
class AsyncSocket;
}

namespace cricket {

class MediaChannel;

class RtpSenderReceiver final : public talk_base::Thread,
                          public talk_base::MessageHandler,
                          public sigslot::has_slots {
 public:
  RtpSenderReceiver(MediaChannel* channel, int port, bool active);
  ~RtpSenderReceiver() override;

  // Sets the active flag; a change from off to on posts message 0, which
  // does nothing.
  void Enable(bool active);
  // False when the socket could not be bound (the relay then forwards
  // nothing).
  bool bound() const { return m_bound; }
  int port() const { return m_port; }

  void OnMessage(talk_base::Message* msg) override {}

 private:
  void OnIncomingData(talk_base::AsyncSocket* socket);

  MediaChannel* m_channel;
  int m_port;
  std::atomic<bool> m_active;
  talk_base::AsyncSocket* m_socket;  // owned
  bool m_bound;
};

// The thread starts in the constructor, so no class derives from the relay.
typedef RtpSenderReceiver RtpSoundSenderReceiver;
typedef RtpSenderReceiver RtpVideoSenderReceiver;

}  // namespace cricket

#endif  // SESSION_RTP_SENDER_RECEIVER_H_
