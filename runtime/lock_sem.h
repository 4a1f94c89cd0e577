// An unnamed POSIX semaphore private to the process, initial count 0.
#ifndef RUNTIME_LOCK_SEM_H_
#define RUNTIME_LOCK_SEM_H_

#include <semaphore.h>

class lock_sem {
 public:
  lock_sem();
  virtual ~lock_sem();
  lock_sem(const lock_sem&) = delete;
  lock_sem& operator=(const lock_sem&) = delete;

  void post();
  void wait();
  // The deadline is the current calendar second plus seconds (it may end up
  // to one second early). Returns on a post, the deadline or an interruption
  // alike: callers check their own state afterwards.
  void timed_wait(int seconds);
  // The POSIX result (0 on success).
  int get_value(int* value);

 private:
  sem_t m_sem;
};

#endif  // RUNTIME_LOCK_SEM_H_
