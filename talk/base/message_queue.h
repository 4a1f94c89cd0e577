// A queue of messages for the thread that owns it.
//
// Any thread may post (at once or delayed) and clear; the owning thread
// takes messages with Get and hands them to Dispatch. While nothing is due
// the owner waits in the queue's socket server, so socket events and
// messages are served by one loop. Delays run on the monotonic Time64()
// clock.
#ifndef TALK_BASE_MESSAGE_QUEUE_H_
#define TALK_BASE_MESSAGE_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "talk/base/critical_section.h"
#include "talk/base/message_data.h"
#include "talk/base/message_handler.h"
#include "talk/base/socket_server.h"

namespace talk_base {

struct DelayedMessageEntry {
  int32_t cmsDelay;      // as passed to PostDelayed
  uint64_t msTrigger;    // Time64() at posting plus the delay
  Message msg;
};

class MessageQueue {
 public:
  // With a null server the queue makes and owns a PhysicalSocketServer.
  explicit MessageQueue(SocketServer* ss = nullptr);
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  SocketServer* socketserver() { return ss_; }

  // Refuses further posts and makes Get return false once nothing ready is
  // left. Any thread.
  virtual void Stop();
  virtual bool IsQuitting();
  virtual void Restart();

  // Owner thread only. cmsWait: milliseconds, or kWaitForever.
  virtual bool Get(Message* pmsg, int cmsWait = kWaitForever);
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  // Any thread. The queue owns pdata until the message is delivered or
  // cleared; on a quitting queue nothing is queued and pdata is untouched.
  virtual void Post(MessageHandler* phandler, uint32_t id = 0,
                    MessageData* pdata = nullptr, bool time_sensitive = false);
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler,
                           uint32_t id = 0, MessageData* pdata = nullptr);
  // Removes (and deletes the data of) every message whose handler matches
  // (null: any) and whose id matches (MQID_ANY: any).
  virtual void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY);
  virtual void Dispatch(Message* pmsg);
  virtual void ReceiveSends();
  // Milliseconds until the next message is due: 0 when one is ready, -1
  // when none is queued.
  virtual int GetDelay();

 protected:
  // Registers the queue with MessageQueueManager on first use.
  void EnsureActive();
  // Unregisters and drops every message; the most derived destructor calls
  // it first, so that no other thread reaches a half-destroyed queue.
  void DoDestroy();
  // Takes the matching messages out; their data goes to removed, to be
  // deleted once the lock is released.
  void ClearLocked(MessageHandler* phandler, uint32_t id,
                   std::vector<MessageData*>* removed);
  static void DeleteData(std::vector<MessageData*>* removed);

  SocketServer* ss_;
  bool owns_ss_;
  std::atomic<bool> fStop_;
  bool fPeekKeep_;
  Message msgPeek_;
  std::atomic<bool> fActive_;
  std::deque<Message> msgq_;
  std::vector<DelayedMessageEntry> dmsgq_;
  CriticalSection crit_;
  bool destroyed_;
};

}  // namespace talk_base

#endif  // TALK_BASE_MESSAGE_QUEUE_H_
