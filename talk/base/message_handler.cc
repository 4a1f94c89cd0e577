/*
 * Destroying a handler purges its pending messages from the queues.
 */
#include "talk/base/message_handler.h"

#include "talk/base/message_queue_manager.h"

namespace talk_base {

MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

}  // namespace talk_base
