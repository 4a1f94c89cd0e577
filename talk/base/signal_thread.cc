/*
 * Runs DoWork on a worker thread and reports its end on the creating thread through a posted
 * kDoneMessage; the state then decides whether the end raises SignalWorkDone, deletes the object,
 * or both. Destroy and Release let the owner give the object up while work runs.
 */
#include "talk/base/signal_thread.h"

namespace talk_base {

namespace {
const uint32_t kDoneMessage = 0;
}

SignalThread::SignalThread()
    : main_(Thread::Current()), worker_(this), state_(kInit) {}

SignalThread::~SignalThread() {}

void SignalThread::SetPriority(int priority) { worker_.SetPriority(priority); }

void SignalThread::Start() {
  // Start takes effect once; later calls do nothing.
  if (state_ != kInit)
    return;
  state_ = kRunning;
  OnWorkStart();
  worker_.Start();
}

void SignalThread::Destroy() {
  if (state_ == kInit || state_ == kComplete) {
    delete this;
  } else if (state_ == kRunning) {
    state_ = kStopping;
    // The work body is not interrupted; the object goes when it ends.
    worker_.MessageQueue::Stop();
    OnWorkStop();
  }
}

void SignalThread::Release() {
  if (state_ == kComplete)
    delete this;
  else if (state_ == kRunning)
    state_ = kReleasing;
}

bool SignalThread::ContinueWork() { return worker_.ProcessMessages(0); }

void SignalThread::OnMessage(Message* msg) {
  if (msg->message_id != kDoneMessage)
    return;
  OnWorkDone();
  if (state_ == kRunning) {
    state_ = kComplete;
    SignalWorkDone(this);
  } else if (state_ == kStopping) {
    delete this;
  } else {
    SignalWorkDone(this);
    delete this;
  }
}

void SignalThread::Run() {
  DoWork();
  if (main_)
    main_->Post(this, kDoneMessage);
}

}  // namespace talk_base
