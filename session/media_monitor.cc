/*
 * Runs a media monitor's polling loop: Start and Stop post to the worker thread, where each poll
 * reads the statistics under the lock, posts the result to the monitoring thread and posts the
 * next poll after the rate.
 */
#include "session/media_monitor.h"

#include "session/handler_sync.h"

namespace cricket {

MediaMonitor::MediaMonitor(talk_base::Thread* worker_thread,
                           talk_base::Thread* monitoring_thread)
    : m_worker_thread(worker_thread),
      m_monitoring_thread(monitoring_thread),
      m_monitoring(false),
      m_rate(0) {}

MediaMonitor::~MediaMonitor() { Shutdown(); }

void MediaMonitor::Shutdown() {
  {
    talk_base::CritScope lock(&m_lock);
    m_monitoring = false;
  }
  // The lock is released before waiting, so a poll or signal already running, which takes the
  // lock, can finish.
  WaitOutHandler(this, m_monitoring_thread, m_worker_thread);
}

void MediaMonitor::Start(uint32_t ms) {
  {
    talk_base::CritScope lock(&m_lock);
    // A rate under the minimum is raised to it; for example, Start(20) polls every 100 ms.
    m_rate = std::max(ms, kMinRateMs);
  }
  m_worker_thread->Post(this, MSG_MONITOR_START);
}

void MediaMonitor::Stop() {
  {
    talk_base::CritScope lock(&m_lock);
    m_rate = 0;
  }
  m_worker_thread->Post(this, MSG_MONITOR_STOP);
}

void MediaMonitor::OnMessage(talk_base::Message* msg) {
  talk_base::CritScope lock(&m_lock);
  switch (msg->message_id) {
    case MSG_MONITOR_POLL:
      PollMediaChannel_locked();
      break;
    case MSG_MONITOR_START:
      // A second Start while the loop is running only changes the rate and never starts a second
      // loop.
      if (!m_monitoring) {
        m_monitoring = true;
        PollMediaChannel_locked();
      }
      break;
    case MSG_MONITOR_STOP:
      if (m_monitoring) {
        m_monitoring = false;
        // Clearing drops the pending delayed poll, which ends the loop.
        m_worker_thread->Clear(this);
      }
      break;
    case MSG_MONITOR_SIGNAL:
      Update();
      break;
    default:
      break;
  }
}

void MediaMonitor::PollMediaChannel_locked() {
  GetStats();
  m_monitoring_thread->Post(this, MSG_MONITOR_SIGNAL);
  m_worker_thread->PostDelayed(static_cast<int>(m_rate), this,
                               MSG_MONITOR_POLL);
}

}  // namespace cricket
