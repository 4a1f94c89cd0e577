// Receiver of queued messages.
#ifndef TALK_BASE_MESSAGE_HANDLER_H_
#define TALK_BASE_MESSAGE_HANDLER_H_

#include "talk/base/message_data.h"

namespace talk_base {

class MessageHandler {
 public:
  // Removes every message still queued for this handler from every queue,
  // so none is delivered to a destroyed handler.
  virtual ~MessageHandler();
  // Runs on the thread the message was posted to. The handler owns
  // msg->pdata from here on.
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() {}
};

}  // namespace talk_base

#endif  // TALK_BASE_MESSAGE_HANDLER_H_
