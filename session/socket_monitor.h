// Reports the connections of one transport channel of a session: which is
// the best one, which are readable, writable, timed out or new, their
// round-trip times, byte counters and rates, both candidates and the
// quality estimate of their network.
//
// Threads: polls run on the session manager's worker thread (the channel
// thread), where the P2P channel lives: on a timer (at least every 250 ms)
// and after each re-sort of the P2P channel's connections. Each snapshot is
// signalled on the monitoring thread (the thread that created the monitor)
// with a copy. Start and Stop post to the channel thread; m_lock guards the
// snapshot and the monitoring flag and is never held while SignalUpdate is
// emitted, so a receiver may Stop the monitor from its slot. The monitor is
// destroyed on the monitoring thread after Stop, or with the channel; its
// destructor removes its messages from both threads.
#ifndef SESSION_SOCKET_MONITOR_H_
#define SESSION_SOCKET_MONITOR_H_

#include <cstdint>
#include <vector>

#include "p2p/candidate.h"
#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class P2PTransportChannel;
class Session;
class TransportChannel;

struct ConnectionInfo {
  bool best_connection = false;
  bool writable = false;
  bool readable = false;
  bool timeout = false;
  bool new_connection = false;
  uint32_t rtt = 0;
  uint32_t sent_total_bytes = 0;
  uint32_t sent_bytes_second = 0;
  uint32_t recv_total_bytes = 0;
  uint32_t recv_bytes_second = 0;
  Candidate local_candidate;
  Candidate remote_candidate;
  double est_quality = 0;
  // The connection object; only tells connections apart.
  const void* key = nullptr;
};

class SocketMonitor : public talk_base::MessageHandler,
                      public sigslot::has_slots {
 public:
  enum { MSG_MONITOR_POLL = 1, MSG_MONITOR_START = 2, MSG_MONITOR_STOP = 3,
         MSG_MONITOR_SIGNAL = 4 };
  static constexpr uint32_t kMinRateMs = 250;

  SocketMonitor(Session* session, TransportChannel* channel,
                talk_base::Thread* monitoring_thread);
  ~SocketMonitor() override;

  // Polls every ms milliseconds (at least 250) until Stop.
  void Start(uint32_t ms);
  void Stop();

  void OnMessage(talk_base::Message* msg) override;
  // Slot of the P2P channel's re-sort signal (channel thread).
  void OnConnectionMonitor(P2PTransportChannel* channel);

  sigslot::signal2<SocketMonitor*, const std::vector<ConnectionInfo>&>
      SignalUpdate;

  talk_base::Thread* channel_thread() const { return m_channel_thread; }

 private:
  P2PTransportChannel* GetP2PChannel();
  // Under m_lock.
  void PollSocket_locked(bool poll);

  std::vector<ConnectionInfo> m_connection_infos;
  Session* m_session;
  TransportChannel* m_channel;
  talk_base::Thread* m_channel_thread;
  talk_base::Thread* m_monitoring_thread;
  talk_base::CriticalSection m_lock;
  uint32_t m_rate;
  bool m_monitoring;
};

}  // namespace cricket

#endif  // SESSION_SOCKET_MONITOR_H_
