// Reads the session's command path (two LAN connections or cloud channel 3)
// for the whole session, and turns the desktop server's ping messages into
// round-trip times for the statistics collector.
//
// The controller owns one receiver for the life of the process; for each
// session with the command channel it sets the manager and the collector and
// starts the thread. The thread leaves its blocking read only when the read
// returns, so the session closes the command path before close() is called.
#ifndef VIEWER_COMMAND_CHANNEL_RECVER_H_
#define VIEWER_COMMAND_CHANNEL_RECVER_H_

#include <stdint.h>

#include <atomic>

#include "runtime/lock_mutex.h"
#include "runtime/thread.h"

class benchmark_collector;
class control_manager;

class command_channel_recver : public thread {
 public:
  command_channel_recver();
  ~command_channel_recver() override;

  void set_manager(control_manager* manager) { m_manager = manager; }
  void set_benchmark(benchmark_collector* collector) { m_benchmark = collector; }
  // When set, a ping only resets the lost count.
  void set_ignore_ping(bool on) { m_ignore_ping = on ? 1 : 0; }

  // Halts the thread and waits for it.
  void close();
  void reset_lost_count();

  // Heartbeats that count towards the lost limit (21 without a ping reply
  // end the session): the first sends nothing, the second a zero ping, the
  // third a round-trip ping (after a sync message when the session
  // time-stamps its media).
  void fake_heart_beat();
  void send_heart_beat();
  void send_rtt_ping();

 protected:
  void run() override;

 private:
  void on_ping_reply(const uint8_t* msg);
  // Counts one heartbeat; false (after aborting the session) when too many
  // went unanswered.
  bool count_heartbeat(const char* name);

  std::atomic<control_manager*> m_manager;
  std::atomic<benchmark_collector*> m_benchmark;
  std::atomic<uint8_t> m_ignore_ping;
  lock_mutex m_lost_lock;
  int32_t m_lost_count;
};

#endif  // VIEWER_COMMAND_CHANNEL_RECVER_H_
