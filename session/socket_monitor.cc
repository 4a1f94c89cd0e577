/*
 * Takes snapshots of the connections of a session's P2P transport channel and passes each one to
 * the monitoring thread. Start, Stop and each timed poll are messages that OnMessage handles on
 * the channel thread. PollSocket_locked fills m_connection_infos and posts MSG_MONITOR_SIGNAL to
 * the monitoring thread, where the same OnMessage emits SignalUpdate with a copy. The P2P
 * channel's re-sort signal also triggers a snapshot, but it does not schedule another timed poll.
 */
#include "session/socket_monitor.h"

#include <algorithm>

#include "p2p/connection.h"
#include "p2p/constants.h"
#include "p2p/p2p_transport_channel.h"
#include "p2p/port.h"
#include "p2p/transport.h"
#include "session/handler_sync.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"

namespace cricket {

SocketMonitor::SocketMonitor(Session* session, TransportChannel* channel,
                             talk_base::Thread* monitoring_thread)
    : m_session(session),
      m_channel(channel),
      m_channel_thread(session->session_manager()->worker_thread()),
      m_monitoring_thread(monitoring_thread),
      m_rate(0),
      m_monitoring(false) {}

SocketMonitor::~SocketMonitor() {
  // Leaves the P2P channel's signal on the thread that raises it.
  m_channel_thread->Send(this, MSG_MONITOR_STOP);
  WaitOutHandler(this, m_channel_thread, m_monitoring_thread);
}

void SocketMonitor::Start(uint32_t ms) {
  {
    talk_base::CritScope lock(&m_lock);
    // For example, Start(100) polls every 250 ms and Start(1000) polls every 1000 ms.
    m_rate = std::max(ms, kMinRateMs);
  }
  m_channel_thread->Post(this, MSG_MONITOR_START);
}

void SocketMonitor::Stop() { m_channel_thread->Post(this, MSG_MONITOR_STOP); }

P2PTransportChannel* SocketMonitor::GetP2PChannel() {
  Transport* transport = m_session->transport();
  // With any other transport, polls leave the old snapshot in place but still signal it and
  // reschedule.
  if (transport == nullptr || transport->type() != kNsP2pTransport)
    return nullptr;
  return static_cast<P2PTransportChannel*>(
      m_session->GetImplementation(m_channel));
}

void SocketMonitor::OnMessage(talk_base::Message* msg) {
  talk_base::CritScope lock(&m_lock);
  switch (msg->message_id) {
    case MSG_MONITOR_POLL:
      PollSocket_locked(true);
      break;
    case MSG_MONITOR_START:
      // A repeated Start is ignored, so there is only one poll chain and one slot connection.
      if (m_monitoring) break;
      m_monitoring = true;
      if (P2PTransportChannel* p2p = GetP2PChannel())
        p2p->SignalConnectionMonitor.connect(
            this, &SocketMonitor::OnConnectionMonitor);
      PollSocket_locked(true);
      break;
    case MSG_MONITOR_STOP:
      if (!m_monitoring) break;
      m_monitoring = false;
      if (P2PTransportChannel* p2p = GetP2PChannel())
        p2p->SignalConnectionMonitor.disconnect(this);
      // Removing the pending messages drops the queued poll, which ends the timer chain.
      m_channel_thread->Clear(this);
      break;
    case MSG_MONITOR_SIGNAL: {
      // The copy is made under the lock, so a poll on the channel thread may rewrite the snapshot
      // while the slot runs.
      std::vector<ConnectionInfo> infos = m_connection_infos;
      m_lock.Leave();
      SignalUpdate(this, infos);
      // The lock is taken again because the CritScope releases it when it leaves scope.
      m_lock.Enter();
      break;
    }
    default:
      break;
  }
}

void SocketMonitor::OnConnectionMonitor(P2PTransportChannel* channel) {
  talk_base::CritScope lock(&m_lock);
  if (m_monitoring) PollSocket_locked(false);
}

void SocketMonitor::PollSocket_locked(bool poll) {
  if (P2PTransportChannel* p2p = GetP2PChannel()) {
    // The snapshot is rebuilt from scratch, so connections that are gone drop out of it.
    m_connection_infos.clear();
    for (Connection* connection : p2p->connections()) {
      ConnectionInfo info;
      info.best_connection = connection == p2p->best_connection();
      info.writable = connection->write_state() == Connection::STATE_WRITABLE;
      info.readable = connection->read_state() == Connection::STATE_READABLE;
      info.timeout =
          connection->write_state() == Connection::STATE_WRITE_TIMEOUT;
      // A connection is reported as new only in the first snapshot that sees it; marking it here
      // clears the flag for later snapshots.
      info.new_connection = !connection->reported();
      connection->set_reported(true);
      info.rtt = connection->rtt();
      info.sent_total_bytes = connection->sent_total_bytes();
      info.sent_bytes_second = connection->sent_bytes_second();
      info.recv_total_bytes = connection->recv_total_bytes();
      info.recv_bytes_second = connection->recv_bytes_second();
      info.local_candidate = connection->local_candidate();
      info.remote_candidate = connection->remote_candidate();
      info.est_quality = connection->port()->network()->quality();
      info.key = connection;
      m_connection_infos.push_back(info);
    }
  }
  m_monitoring_thread->Post(this, MSG_MONITOR_SIGNAL);
  // Only timed polls reschedule; a re-sort poll passes false, so it adds no extra timer.
  if (poll)
    m_channel_thread->PostDelayed(static_cast<int>(m_rate), this,
                                  MSG_MONITOR_POLL);
}

}  // namespace cricket
