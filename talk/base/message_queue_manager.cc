#include "talk/base/message_queue_manager.h"

#include <algorithm>

#include "talk/base/message_queue.h"

namespace talk_base {

MessageQueueManager* MessageQueueManager::Instance() {
  // Created on first use, safely against concurrent first use; never
  // destroyed, since handlers may be destroyed during process exit.
  static MessageQueueManager* instance = new MessageQueueManager();
  return instance;
}

void MessageQueueManager::Add(MessageQueue* queue) {
  CritScope lock(&crit_);
  queues_.push_back(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  CritScope lock(&crit_);
  auto it = std::find(queues_.begin(), queues_.end(), queue);
  if (it != queues_.end()) queues_.erase(it);
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  Instance()->ClearInternal(handler);
}

void MessageQueueManager::ClearInternal(MessageHandler* handler) {
  CritScope lock(&crit_);
  for (MessageQueue* queue : queues_) queue->Clear(handler, MQID_ANY);
}

}  // namespace talk_base
