/*
 * Runs one message queue: an immediate FIFO, a min-heap of delayed messages and a one-message peek
 * slot, all guarded by crit_. Post and PostDelayed add messages and wake the socket server. Get
 * moves due delayed messages into the FIFO and deletes disposal data. Otherwise Get blocks in the
 * socket server's Wait until the next trigger, its timeout or a wake-up. A queue registers with
 * MessageQueueManager on its first post and unregisters in DoDestroy.
 */
#include "talk/base/message_queue.h"

#include <algorithm>

#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/message_queue_manager.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/time_utils.h"

namespace talk_base {

namespace {

// Orders the heap so that the earliest trigger is at its top.
bool TriggersLater(const DelayedMessageEntry& a, const DelayedMessageEntry& b) {
  // The std heap functions keep the greatest element first, so comparing with > puts the earliest
  // msTrigger at front().
  return a.msTrigger > b.msTrigger;
}

bool Matches(const Message& msg, MessageHandler* phandler, uint32_t id) {
  return (phandler == nullptr || msg.phandler == phandler) &&
         (id == MQID_ANY || msg.message_id == id);
}

int32_t LatencyMs() {
  return static_cast<int32_t>(vexa::settings::msg_latency_ms());
}

void LogLateMessage(uint32_t id, int32_t delay_ms) {
  if (LogMessage::min_sev_ > LS_WARNING) return;
  LogMessage("messagequeue", 190, LS_WARNING).stream()
      << "Get" << ": " << "id: " << id << "  delay: " << delay_ms << "ms";
}

}  // namespace

MessageQueue::MessageQueue(SocketServer* ss)
    : ss_(ss),
      owns_ss_(false),
      fStop_(false),
      fPeekKeep_(false),
      fActive_(false),
      destroyed_(false) {
  if (!ss_) {
    ss_ = new PhysicalSocketServer();
    owns_ss_ = true;
  }
}

MessageQueue::~MessageQueue() {
  DoDestroy();
  if (owns_ss_) delete ss_;
}

void MessageQueue::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // A queue that was never posted to was never added to the manager, so there is nothing to remove
  // or clear.
  if (fActive_) {
    MessageQueueManager::Instance()->Remove(this);
    Clear(nullptr, MQID_ANY);
  }
}

void MessageQueue::EnsureActive() {
  bool expected = false;
  // Only one caller can turn fActive_ from false to true, so the queue is added once even when
  // several threads post at once.
  if (fActive_.compare_exchange_strong(expected, true))
    MessageQueueManager::Instance()->Add(this);
}

void MessageQueue::Stop() {
  fStop_ = true;
  ss_->WakeUp();
}

bool MessageQueue::IsQuitting() { return fStop_; }

void MessageQueue::Restart() { fStop_ = false; }

bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      return true;
    }
  }
  // Get runs outside crit_ because it takes the lock itself and may block. Its message is then
  // kept, so the next Peek or Get returns it again.
  if (!Get(pmsg, cmsWait)) return false;
  CritScope cs(&crit_);
  msgPeek_ = *pmsg;
  fPeekKeep_ = true;
  return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      fPeekKeep_ = false;
      return true;
    }
  }

  uint64_t msCurrent = Time64();
  const uint32_t msStart = static_cast<uint32_t>(msCurrent);
  int cmsElapsed = 0;
  while (true) {
    ReceiveSends();

    int cmsDelayNext = kWaitForever;
    bool take_more = true;
    while (take_more) {
      take_more = false;
      // Disposed objects are deleted outside the queue lock: their
      // destructors may clear queues (a handler's does).
      MessageData* disposed = nullptr;
      {
        CritScope cs(&crit_);
        cmsDelayNext = kWaitForever;
        while (!dmsgq_.empty()) {
          const DelayedMessageEntry& top = dmsgq_.front();
          // Due entries go behind messages already in the FIFO. A trigger at 5030 with the time at
          // 5000 gives a wait of 30 ms, and the 32-bit difference holds across a wrap.
          if (top.msTrigger > msCurrent) {
            cmsDelayNext = static_cast<int32_t>(
                static_cast<uint32_t>(top.msTrigger) -
                static_cast<uint32_t>(msCurrent));
            break;
          }
          msgq_.push_back(top.msg);
          std::pop_heap(dmsgq_.begin(), dmsgq_.end(), TriggersLater);
          dmsgq_.pop_back();
        }
        if (!msgq_.empty()) {
          *pmsg = msgq_.front();
          msgq_.pop_front();
          // The deadline was the post time plus the latency setting, so late plus that setting is
          // the time since the post. Posted at 1000 with 150 and taken at 1200, late is 50 and 200
          // ms is logged.
          if (pmsg->ts_deadline != 0) {
            int32_t late = TimeDiff(static_cast<uint32_t>(msCurrent),
                                    pmsg->ts_deadline);
            if (late > 0)
              LogLateMessage(pmsg->message_id, late + LatencyMs());
          }
          // Disposal messages are consumed and the loop takes another. fStop_ is checked only when
          // nothing is ready, so queued messages still come out after Stop.
          if (pmsg->message_id != MQID_DISPOSE) return true;
          disposed = pmsg->pdata;
          take_more = true;
        }
      }
      delete disposed;
    }

    if (fStop_) return false;

    int cmsNext;
    if (cmsWait == kWaitForever) {
      cmsNext = cmsDelayNext;
    } else {
      // With cmsWait 100, 40 ms elapsed and a delayed message due in 30, the wait is min(60, 30) =
      // 30 ms.
      cmsNext = std::max(0, cmsWait - cmsElapsed);
      if (cmsDelayNext != kWaitForever && cmsDelayNext < cmsNext)
        cmsNext = cmsDelayNext;
    }
    ss_->Wait(cmsNext, true);

    msCurrent = Time64();
    cmsElapsed = TimeDiff(static_cast<uint32_t>(msCurrent), msStart);
    if (cmsWait != kWaitForever && cmsElapsed >= cmsWait) return false;
  }
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id,
                        MessageData* pdata, bool time_sensitive) {
  if (fStop_) return;
  EnsureActive();
  CritScope cs(&crit_);
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (time_sensitive)
    msg.ts_deadline = static_cast<uint32_t>(Time64()) + LatencyMs();
  msgq_.push_back(msg);
  ss_->WakeUp();
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler,
                               uint32_t id, MessageData* pdata) {
  if (fStop_) return;
  EnsureActive();
  CritScope cs(&crit_);
  DelayedMessageEntry entry;
  entry.cmsDelay = cmsDelay;
  // A negative delay puts the trigger in the past, so the message is due on the next Get.
  entry.msTrigger = Time64() + static_cast<int64_t>(cmsDelay);
  entry.msg.phandler = phandler;
  entry.msg.message_id = id;
  entry.msg.pdata = pdata;
  dmsgq_.push_back(entry);
  std::push_heap(dmsgq_.begin(), dmsgq_.end(), TriggersLater);
  ss_->WakeUp();
}

int MessageQueue::GetDelay() {
  CritScope cs(&crit_);
  if (!msgq_.empty()) return 0;
  if (dmsgq_.empty()) return kWaitForever;
  // Returns 0 when an immediate message waits, kWaitForever when nothing is queued, else the
  // milliseconds to the earliest trigger, not below 0.
  int32_t delay = TimeDiff(static_cast<uint32_t>(dmsgq_.front().msTrigger),
                           static_cast<uint32_t>(Time64()));
  return delay < 0 ? 0 : delay;
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<MessageData*> removed;
  {
    CritScope cs(&crit_);
    // A destructor of deleted data may call Clear on this queue again, which is why deletion waits
    // until the lock is released.
    ClearLocked(phandler, id, &removed);
  }
  DeleteData(&removed);
}

void MessageQueue::DeleteData(std::vector<MessageData*>* removed) {
  for (MessageData* data : *removed) delete data;
  removed->clear();
}

void MessageQueue::ClearLocked(MessageHandler* phandler, uint32_t id,
                               std::vector<MessageData*>* removed) {
  // A held Peek message counts as queued, so a matching one is dropped as well.
  if (fPeekKeep_ && Matches(msgPeek_, phandler, id)) {
    removed->push_back(msgPeek_.pdata);
    fPeekKeep_ = false;
  }

  auto kept = std::remove_if(msgq_.begin(), msgq_.end(), [&](Message& msg) {
    if (!Matches(msg, phandler, id)) return false;
    removed->push_back(msg.pdata);
    return true;
  });
  msgq_.erase(kept, msgq_.end());

  auto keptd = std::remove_if(
      dmsgq_.begin(), dmsgq_.end(), [&](DelayedMessageEntry& entry) {
        if (!Matches(entry.msg, phandler, id)) return false;
        removed->push_back(entry.msg.pdata);
        return true;
      });
  // remove_if breaks heap order, so the heap is rebuilt, but only when something was removed.
  if (keptd != dmsgq_.end()) {
    dmsgq_.erase(keptd, dmsgq_.end());
    std::make_heap(dmsgq_.begin(), dmsgq_.end(), TriggersLater);
  }
}

void MessageQueue::Dispatch(Message* pmsg) {
  pmsg->phandler->OnMessage(pmsg);
}

void MessageQueue::ReceiveSends() {}

}  // namespace talk_base
