// Ending a message handler that two threads serve.
//
// Clearing a handler's queued messages does not stop a message that one of
// its threads is handling at that moment. WaitOutHandler clears the
// handler's messages on both threads, waits (with a synchronous send of a
// no-op) until each thread other than the caller's has finished what it is
// handling, and clears again what those last messages posted. Afterwards
// neither thread touches the handler unless something posts to it anew.
// The caller must not hold a lock that either thread's handling takes.
#ifndef SESSION_HANDLER_SYNC_H_
#define SESSION_HANDLER_SYNC_H_

#include "talk/base/message_handler.h"
#include "talk/base/thread.h"

namespace cricket {

inline void WaitOutHandler(talk_base::MessageHandler* handler,
                           talk_base::Thread* a, talk_base::Thread* b) {
  struct NoOp : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message* msg) override {}
  } no_op;
  talk_base::Thread* threads[2] = {a, b};
  for (talk_base::Thread* thread : threads)
    if (thread != nullptr) thread->Clear(handler);
  for (talk_base::Thread* thread : threads)
    if (thread != nullptr && !thread->IsCurrent()) thread->Send(&no_op);
  for (talk_base::Thread* thread : threads)
    if (thread != nullptr) thread->Clear(handler);
}

}  // namespace cricket

#endif  // SESSION_HANDLER_SYNC_H_
