// The process-wide registry of message queues that have been posted to, so
// that a handler that goes away can have its messages removed everywhere.
//
// Lock order: the registry lock comes before any queue lock.
#ifndef TALK_BASE_MESSAGE_QUEUE_MANAGER_H_
#define TALK_BASE_MESSAGE_QUEUE_MANAGER_H_

#include <vector>

#include "talk/base/critical_section.h"

namespace talk_base {

class MessageHandler;
class MessageQueue;

class MessageQueueManager {
 public:
  static MessageQueueManager* Instance();

  void Add(MessageQueue* queue);
  void Remove(MessageQueue* queue);
  // Removes every message for the handler from every registered queue.
  static void Clear(MessageHandler* handler);

 private:
  MessageQueueManager() {}
  void ClearInternal(MessageHandler* handler);

  std::vector<MessageQueue*> queues_;
  CriticalSection crit_;
};

}  // namespace talk_base

#endif  // TALK_BASE_MESSAGE_QUEUE_MANAGER_H_
