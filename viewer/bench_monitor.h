// The status monitor of one session: ticks the controller once a period
// (the setting bench_monitor_period_ms, one second by default) until halted.
// The entry point creates it after a successful connect and halts (with
// wait) and deletes it at the next stop or cancel.
#ifndef VIEWER_BENCH_MONITOR_H_
#define VIEWER_BENCH_MONITOR_H_

#include "runtime/thread.h"

class vexa_client;

class bench_monitor : public thread {
 public:
  bench_monitor();
  ~bench_monitor() override;

  void set_client(vexa_client* client) { m_client = client; }

 protected:
  void run() override;

 private:
  vexa_client* m_client;
};

#endif  // VIEWER_BENCH_MONITOR_H_
