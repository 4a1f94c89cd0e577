// The product's wait object: one thread waits in Wait for a wake-up that
// another thread gives with Signal, and the owner calls Destroy to release
// the waiter for good.
//
// A signal given while nobody waits is kept until the next Wait consumes it,
// so a waiter that looks at its own state, finds nothing to do and then
// waits cannot miss a wake-up given in between; several signals before a
// wait count as one. Deadlines run on the monotonic clock from the moment
// Wait is called. Destroy wakes every waiter (their Wait returns 0) and makes
// every later Wait return 0 at once; the mutex and condition stay valid until
// the destructor, which first lets any waiter still inside Wait leave. The
// owner must still not delete the event while another thread may call into
// it afterwards.
#ifndef SESSION_ZEL_EVENT_H_
#define SESSION_ZEL_EVENT_H_

#include <pthread.h>

// Wait(kZelWaitForever) waits until signalled or destroyed (the deadline is
// about 49.7 days away).
const unsigned int kZelWaitForever = 0xFFFFFFFFu;

class ZEL_Event {
 public:
  // Ready to use: the mutex and condition are made here.
  ZEL_Event();
  ~ZEL_Event();
  ZEL_Event(const ZEL_Event&) = delete;
  ZEL_Event& operator=(const ZEL_Event&) = delete;

  // Kept for owners that initialise the event explicitly after
  // construction; the constructor has already done the work.
  void Init() {}

  // Wakes one waiter, or the next Wait when nobody waits. Nothing on a
  // destroyed event.
  void Signal();

  // 1 when a signal came or the deadline (ms from now) passed while the
  // event is alive; 0 when it is or becomes destroyed, or on a failure of
  // the primitives. A signal and a time-out are not told apart.
  int Wait(unsigned int ms);

  // Once; later calls do nothing.
  void Destroy();

  bool destroyed();
  // True while some thread is inside Wait (for diagnostics and tests).
  bool has_waiter();

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_destroyed;
  bool m_signalled;
  int m_waiters;  // threads inside Wait
};

#endif  // SESSION_ZEL_EVENT_H_
