#include "talk/base/thread.h"

#include <errno.h>

#include "talk/base/thread_manager.h"
#include "talk/base/time_utils.h"

namespace talk_base {

namespace {
const int kHighPriority = 15;
}  // namespace

Thread::Thread(SocketServer* ss)
    : MessageQueue(ss),
      priority_(PRIORITY_NORMAL),
      started_(false),
      has_sends_(false),
      thread_() {
  if (ThreadManager* manager = ThreadManager::Instance()) manager->Add(this);
}

Thread::~Thread() {
  Stop();
  if (fActive_) Clear(nullptr, MQID_ANY);  // releases every waiting sender
  if (ThreadManager* manager = ThreadManager::Instance())
    manager->Remove(this);
  DoDestroy();
}

Thread* Thread::Current() { return ThreadManager::CurrentThread(); }

int Thread::Start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (priority_ == PRIORITY_HIGH) {
    struct sched_param param;
    pthread_attr_getschedparam(&attr, &param);
    param.sched_priority = kHighPriority;
    pthread_attr_setschedparam(&attr, &param);
  }
  int result = pthread_create(&thread_, &attr, PreRun, this);
  if (result != 0 && priority_ == PRIORITY_HIGH &&
      (result == EPERM || result == EINVAL || result == ENOTSUP)) {
    // The platform refused the priority: run at the normal one.
    pthread_attr_destroy(&attr);
    pthread_attr_init(&attr);
    result = pthread_create(&thread_, &attr, PreRun, this);
  }
  pthread_attr_destroy(&attr);
  if (result == 0) started_ = true;
  return result;
}

void* Thread::PreRun(void* pv) {
  Thread* thread = static_cast<Thread*>(pv);
  ThreadManager::SetCurrent(thread);
  thread->Run();
  ThreadManager::SetCurrent(nullptr);
  return nullptr;
}

void Thread::Run() { ProcessMessages(kWaitForever); }

bool Thread::ProcessMessages(int cmsLoop) {
  uint64_t msEnd = cmsLoop == kWaitForever ? 0 : Time64() + cmsLoop;
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return false;
    Dispatch(&msg);
    if (cmsLoop != kWaitForever) {
      uint64_t now = Time64();
      if (now >= msEnd) return true;
      cmsNext = static_cast<int>(msEnd - now);
    }
  }
}

void Thread::Stop() {
  MessageQueue::Stop();
  Join();
}

void Thread::Join() {
  if (!started_) return;
  if (pthread_equal(pthread_self(), thread_)) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (fStop_) return;

  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  // The sender's own thread object serves sends addressed to it while it
  // waits; a temporary one stands in when the OS thread has none.
  AutoThread thread;
  Thread* current_thread = Current();

  auto state = std::make_shared<SendState>();
  EnsureActive();
  {
    CritScope cs(&crit_);
    PendingSend smsg;
    smsg.thread = current_thread;
    smsg.msg = msg;
    smsg.state = state;
    sendlist_.push_back(smsg);
    has_sends_ = true;
    // Still under the lock: once it is released the target may be destroyed
    // (its destructor takes the lock to release us), so ss_ is not touched
    // after that.
    ss_->WakeUp();
  }

  // From here on the target may be destroyed (its Clear releases us): only
  // the shared state is touched.
  bool waited = false;
  while (true) {
    {
      CritScope cs(&state->crit);
      if (state->ready) break;
    }
    current_thread->ReceiveSends();
    current_thread->socketserver()->Wait(kWaitForever, false);
    waited = true;
  }

  // The waits may have eaten a wake-up meant for our own queue.
  if (waited) current_thread->socketserver()->WakeUp();
}

void Thread::ReleaseSender(const PendingSend& smsg) {
  CritScope cs(&smsg.state->crit);
  smsg.state->ready = true;
  smsg.thread->socketserver()->WakeUp();
}

void Thread::ReceiveSends() {
  if (!has_sends_) return;
  CritScope cs(&crit_);
  while (!sendlist_.empty()) {
    PendingSend smsg = sendlist_.front();
    sendlist_.pop_front();
    crit_.Leave();
    smsg.msg.phandler->OnMessage(&smsg.msg);
    crit_.Enter();
    ReleaseSender(smsg);
  }
  has_sends_ = false;
}

void Thread::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<MessageData*> removed;
  {
    CritScope cs(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if ((phandler == nullptr || it->msg.phandler == phandler) &&
          (id == MQID_ANY || it->msg.message_id == id)) {
        ReleaseSender(*it);
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
    ClearLocked(phandler, id, &removed);
  }
  DeleteData(&removed);
}

AutoThread::AutoThread(SocketServer* ss) : Thread(ss) {
  if (!ThreadManager::CurrentThread()) ThreadManager::SetCurrent(this);
}

AutoThread::~AutoThread() {
  if (ThreadManager::CurrentThread() == this) ThreadManager::SetCurrent(nullptr);
}

}  // namespace talk_base
