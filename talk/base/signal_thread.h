// A one-shot background job owned by a message thread. The owner constructs
// it on its own thread, calls Start, and hears SignalWorkDone on that same
// thread when DoWork has finished on the job's worker thread. The owner
// never deletes the object: Release hands it over (it deletes itself after
// the signal), Destroy cancels it (it deletes itself without the signal).
#ifndef TALK_BASE_SIGNAL_THREAD_H_
#define TALK_BASE_SIGNAL_THREAD_H_

#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/thread.h"

namespace talk_base {

class SignalThread : protected MessageHandler {
 public:
  SignalThread();

  // Before Start; PRIORITY_HIGH asks for a high-priority worker.
  void SetPriority(int priority);

  // Owner thread only.
  void Start();
  void Release();
  void Destroy();

  // Raised on the owner thread. The object may be deleted right after the
  // raise, so a receiver keeps no pointer past its handler and calls
  // neither Release nor Destroy from it.
  sigslot::signal1<SignalThread*> SignalWorkDone;

  enum State { kInit, kRunning, kComplete, kStopping, kReleasing };

 protected:
  ~SignalThread() override;

  // Owner thread, when the job starts.
  virtual void OnWorkStart() {}
  // Worker thread.
  virtual void DoWork() = 0;
  // Inside DoWork: serves the worker's own queue once; false once the job
  // has been told to stop.
  bool ContinueWork();
  // Owner thread, after Destroy of a running job.
  virtual void OnWorkStop() {}
  // Owner thread, when the work is done, before the state is looked at.
  virtual void OnWorkDone() {}

  void OnMessage(Message* msg) override;

 private:
  class Worker : public Thread {
   public:
    explicit Worker(SignalThread* parent) : parent_(parent) {}
    void Run() override { parent_->Run(); }

   private:
    SignalThread* parent_;
  };

  void Run();

  Thread* main_;
  Worker worker_;
  State state_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SIGNAL_THREAD_H_
