// A message queue bound to one operating-system thread.
//
// Work reaches a thread as posted messages or as synchronous Send calls,
// which run the handler on the target thread while the caller waits; a
// waiting caller still serves sends addressed to itself, so two threads may
// Send to each other at once.
#ifndef TALK_BASE_THREAD_H_
#define TALK_BASE_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>

#include "talk/base/message_queue.h"

namespace talk_base {

class Thread;

// The sender's half of a synchronous send. Shared by sender and target, so
// that neither outlives what the other still touches: the target sets ready
// and wakes the sender under the lock; once the sender has seen ready (under
// the same lock) the target no longer touches the sender.
struct SendState {
  CriticalSection crit;
  bool ready = false;
};

struct PendingSend {
  Thread* thread;  // the sender
  Message msg;
  std::shared_ptr<SendState> state;
};

enum ThreadPriority {
  PRIORITY_NORMAL = 0,
  PRIORITY_HIGH = 1,
};

class Thread : public MessageQueue {
 public:
  explicit Thread(SocketServer* ss = nullptr);
  ~Thread() override;

  // The calling OS thread's current Thread, or null.
  static Thread* Current();

  bool IsCurrent() const { return Current() == this; }

  // Set by the owner before Start. A high priority is best effort: when the
  // platform refuses it the thread runs at the normal one.
  int priority() const { return priority_; }
  void SetPriority(int priority) { priority_ = priority; }

  void Stop() override;
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY) override;
  void ReceiveSends() override;

  // Creates the OS thread running Run(). Returns the creation result (0 on
  // success).
  virtual int Start();
  // Processes messages until the queue is stopped. Derived threads replace
  // it; one whose Run uses members of its own calls Stop in its destructor,
  // before those members go.
  virtual void Run();
  // Runs phandler->OnMessage on this thread and returns when it has run.
  // Returns at once without running it when the thread is quitting; returns
  // without it having run when the send is cleared. The caller keeps pdata.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0,
                    MessageData* pdata = nullptr);

  // Dispatches messages for up to cms milliseconds (kWaitForever: until
  // stopped). False when the queue stopped or nothing came in time.
  bool ProcessMessages(int cms);

  // Waits for the OS thread to end. From another thread only; a thread
  // that stops itself is not joined.
  void Join();

  bool started() const { return started_; }
  // True once a synchronous send waits here and until it is served.
  bool has_pending_sends() const { return has_sends_; }

 private:
  static void* PreRun(void* pv);
  // Marks a send done (served or cleared) and wakes its sender.
  static void ReleaseSender(const PendingSend& smsg);

  std::list<PendingSend> sendlist_;  // guarded by crit_
  int priority_;
  bool started_;
  std::atomic<bool> has_sends_;
  pthread_t thread_;
};

// Adopts the calling OS thread: becomes its current thread when it has
// none, and gives that up again on destruction.
class AutoThread : public Thread {
 public:
  explicit AutoThread(SocketServer* ss = nullptr);
  ~AutoThread() override;
};

}  // namespace talk_base

#endif  // TALK_BASE_THREAD_H_
