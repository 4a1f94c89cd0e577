/*
 * Drives the pseudo-TCP protocol object from transport-channel signals and a self-posted clock,
 * and carries closing across the threads. Connect creates the transport channel and the protocol
 * object and hooks the signals. Packets, writability and route changes each feed the protocol
 * under m_cs, then re-arm MSG_WK_TICK. Once the protocol asks for no more clock,
 * ScheduleClock_locked requests the transport channel's destruction. OnChannelDestroyed then
 * force-closes the protocol and posts MSG_WK_PURGE, whose handler releases the worker thread and
 * posts MSG_SI_DESTROY for the subclass.
 */
#include "session/pseudo_tcp_channel_base.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "p2p/transport_channel.h"
#include "session/session_channel_host.h"
#include "session/zel_data_channel.h"
#include "talk/base/socket.h"
#include "talk/base/socket_server.h"
#include "talk/base/string_utils.h"
#include "talk/base/thread.h"

namespace cricket {

#define LOG_F_CH(sev) PTC_LOG(m_log_file, sev) << __FUNCTION__ << ": "

PseudoTcpChannelBase::PseudoTcpChannelBase(SessionChannelHost* session,
                                           ZEL_DataChannel* owner,
                                           const char* log_file,
                                           const char* class_name)
    : m_log_file(log_file),
      m_class_name(class_name),
      m_signaling_thread(session->signaling_thread()),
      m_owner(owner),
      m_worker_thread(nullptr),
      m_session(session),
      m_channel(nullptr),
      m_tcp(nullptr),
      m_ready_to_connect(false) {}

PseudoTcpChannelBase::~PseudoTcpChannelBase() {
  delete m_tcp;
}

bool PseudoTcpChannelBase::Connect(const std::string& channel_name) {
  talk_base::CritScope lock(&m_cs);
  // Fails on a second Connect, and on any Connect after the transport channel was destroyed, since
  // that nulls m_session.
  if (m_channel != nullptr || m_session == nullptr)
    return false;
  // Set before the transport channel exists, so the signal handlers and the clock that run on that
  // thread find it.
  m_worker_thread = m_session->worker_thread();
  TransportChannel* channel = m_session->CreateChannel(channel_name);
  if (channel == nullptr)
    return false;
  {
    // Also written under m_send_cs, because TcpWritePacket reads m_channel under that lock alone.
    talk_base::CritScope send_lock(&m_send_cs);
    m_channel = channel;
  }
  m_channel_name = channel_name;
  // With don't-fragment set, a segment too large for the path fails the send with EMSGSIZE, which
  // TcpWritePacket reports as WR_TOO_LARGE.
  channel->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1);
  channel->SignalDestroyed.connect(this,
                                   &PseudoTcpChannelBase::OnChannelDestroyed);
  channel->SignalWritableState.connect(
      this, &PseudoTcpChannelBase::OnChannelWritableState);
  channel->SignalReadPacket.connect(this, &PseudoTcpChannelBase::OnChannelRead);
  channel->SignalRouteChange.connect(
      this, &PseudoTcpChannelBase::OnChannelConnectionChanged);
  channel->SignalBestConnectChanged.connect(
      this, &PseudoTcpChannelBase::OnBestConnectChanged);
  // The protocol object writes its counters straight into the owner's statistics record; it gets
  // null when there is no owner.
  m_tcp = new PseudoTcp(this, 0,
                        m_owner != nullptr ? m_owner->m_info.counters : nullptr);
  // Only the initiator connects; the other side waits for that connect.
  if (m_session->is_initiator())
    m_ready_to_connect = true;
  return true;
}

IPseudoTcpNotify::WriteResult PseudoTcpChannelBase::TcpWritePacket(
    PseudoTcp* tcp, const char* buffer, size_t len) {
  talk_base::CritScope send_lock(&m_send_cs);
  if (m_channel == nullptr)
    return WR_FAIL;
  int sent = m_channel->SendPacket(buffer, len);
  if (sent > 0)
    return WR_SUCCESS;
  int error = m_channel->GetError();
  // Reported as sent: nothing is queued here, so the segment goes again only through the
  // protocol's retransmission.
  if (error == EWOULDBLOCK || error == EINPROGRESS) {
    LOG_F_CH(LS_VERBOSE) << "Blocking";
    return WR_SUCCESS;
  }
  if (error == EMSGSIZE) {
    LOG_F_CH(LS_ERROR) << "EMSGSIZE";
    return WR_TOO_LARGE;
  }
  // Any other error is logged with its errno text and fails the write.
  LOG_SEVERITY_PRECONDITION(::talk_base::LS_ERROR)
  talk_base::LogMessage(m_log_file, __LINE__, talk_base::LS_ERROR,
                        talk_base::ERRCTX_ERRNO, error)
          .stream()
      << m_class_name << "::TcpWritePacket";
  return WR_FAIL;
}

bool PseudoTcpChannelBase::CheckDriveable_locked(const char* function) {
  if (m_channel == nullptr) {
    PTC_LOG(m_log_file, LS_WARNING) << function << ": NULL channel";
    return false;
  }
  if (m_tcp == nullptr) {
    PTC_LOG(m_log_file, LS_WARNING) << function << ": NULL tcp";
    return false;
  }
  return true;
}

void PseudoTcpChannelBase::OnChannelRead(TransportChannel* channel,
                                         const char* data, size_t len) {
  talk_base::CritScope lock(&m_cs);
  // Packets that arrive while there is no transport channel or no protocol object are dropped with
  // a warning.
  if (!CheckDriveable_locked(__FUNCTION__))
    return;
  m_tcp->NotifyPacket(data, len);
  // Clearing queued ticks lets the protocol's new deadline replace any older one.
  ScheduleClock_locked(true);
}

void PseudoTcpChannelBase::OnChannelWritableState(TransportChannel* channel) {
  LOG_F_CH(LS_VERBOSE) << "[" << m_channel_name << "]";
  talk_base::CritScope lock(&m_cs);
  if (!CheckDriveable_locked(__FUNCTION__))
    return;
  // Becoming unwritable does nothing.
  if (!m_channel->writable())
    return;
  if (m_ready_to_connect) {
    // Cleared first so the connect happens only once, at the first writable notification; later
    // notifications take the NotifyWritable branch.
    m_ready_to_connect = false;
    m_tcp->Connect();
  } else {
    // Segments the stream wrote while the path was not writable (the
    // passive side's answer to the connect, for one) were lost: they go
    // again now rather than at the retransmission time-out.
    m_tcp->NotifyWritable();
  }
  ScheduleClock_locked(true);
}

void PseudoTcpChannelBase::OnChannelConnectionChanged(
    TransportChannel* channel, const talk_base::SocketAddress& addr) {
  LOG_F_CH(LS_VERBOSE) << "[" << m_channel_name << "]";
  talk_base::CritScope lock(&m_cs);
  if (!CheckDriveable_locked(__FUNCTION__) || m_worker_thread == nullptr)
    return;
  // A throwaway datagram socket, connected to the new route's address only so the socket server
  // can estimate the path MTU. It is closed when probe goes out of scope.
  std::unique_ptr<talk_base::Socket> probe(
      m_worker_thread->socketserver()->CreateSocket(SOCK_DGRAM));
  if (!probe)
    return;
  if (probe->Connect(addr) < 0) {
    LOG_F_CH(LS_ERROR) << "Socket::Connect: " << probe->GetError();
    return;
  }
  uint16_t mtu = 0;
  if (probe->EstimateMTU(&mtu) < 0) {
    LOG_F_CH(LS_ERROR) << "Socket::EstimateMTU: " << probe->GetError();
    return;
  }
  // The subclass hook runs first, then the protocol object is told.
  OnMtuMeasured_locked(mtu);
  m_tcp->NotifyMTU(mtu);
  ScheduleClock_locked(true);
}

void PseudoTcpChannelBase::OnBestConnectChanged(std::string text) {
  if (m_owner == nullptr)
    return;
  // Runs without m_cs. strcpyn truncates and terminates, so a 200-character text keeps its first
  // 127 characters.
  talk_base::strcpyn(m_owner->m_info.connection,
                     sizeof(m_owner->m_info.connection), text.data(),
                     text.size());
}

void PseudoTcpChannelBase::OnChannelDestroyed(TransportChannel* channel) {
  LOG_F_CH(LS_INFO) << "(" << channel->name() << ")";
  talk_base::CritScope lock(&m_cs);
  // The hook runs while m_channel is still set.
  OnTransportGone_locked();
  // The transport channel is already going, so queued requests to destroy it are dropped.
  m_signaling_thread->Clear(this, MSG_SI_DESTROYCHANNEL);
  if (m_worker_thread != nullptr) {
    m_worker_thread->Clear(this, MSG_WK_TICK);
    m_worker_thread->Post(this, MSG_WK_PURGE);
  }
  {
    talk_base::CritScope send_lock(&m_send_cs);
    // Once it is null, no send can reach the transport channel the session is deleting.
    m_channel = nullptr;
  }
  // With m_session null, any later Connect fails.
  m_session = nullptr;
  if (m_tcp != nullptr) {
    m_tcp->Close(true);
    // m_channel is already null here, so if the protocol has now shut down, ScheduleClock_locked
    // deletes it without posting another destroy request.
    ScheduleClock_locked(true);
  }
}

void PseudoTcpChannelBase::ScheduleClock_locked(bool clear) {
  long timeout = 0;
  // GetNextClock returns false once the protocol is finished; otherwise timeout holds the delay to
  // the next clock. A negative delay, such as -5, is posted as 0.
  if (m_tcp->GetNextClock(PseudoTcp::Now(), &timeout)) {
    // After MSG_WK_PURGE has run, no more ticks are posted.
    if (m_worker_thread == nullptr)
      return;
    if (clear)
      m_worker_thread->Clear(this, MSG_WK_TICK);
    m_worker_thread->PostDelayed(timeout < 0 ? 0 : static_cast<int>(timeout),
                                 this, MSG_WK_TICK);
    return;
  }
  OnProtocolShutdown_locked();
  // A connect still pending when the protocol shuts down is dropped.
  m_ready_to_connect = false;
  if (m_channel != nullptr)
    m_signaling_thread->Post(this, MSG_SI_DESTROYCHANNEL);
}

void PseudoTcpChannelBase::PostDestroyIfReleased_locked() {
  // m_worker_thread is null only after MSG_WK_PURGE, so MSG_SI_DESTROY follows the purge.
  if (m_worker_thread == nullptr)
    m_signaling_thread->Post(this, MSG_SI_DESTROY);
}

void PseudoTcpChannelBase::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_WK_TICK: {
      talk_base::CritScope lock(&m_cs);
      // A tick that was already queued can run after shutdown has deleted m_tcp.
      if (m_tcp != nullptr) {
        m_tcp->NotifyClock(PseudoTcp::Now());
        // Not cleared: the running tick has already left the queue.
        ScheduleClock_locked(false);
      }
      break;
    }
    case MSG_WK_PURGE: {
      PTC_LOG(m_log_file, LS_INFO) << "OnMessage: (MSG_WK_PURGE)";
      talk_base::CritScope lock(&m_cs);
      m_worker_thread = nullptr;
      PostDestroyIfReleased_locked();
      break;
    }
    case MSG_SR_EVENT:
      HandleStreamEvent(msg);
      break;
    case MSG_SI_DESTROYCHANNEL: {
      PTC_LOG(m_log_file, LS_INFO) << "OnMessage: (MSG_SI_DESTROYCHANNEL)";
      SessionChannelHost* session;
      TransportChannel* channel;
      {
        talk_base::CritScope lock(&m_cs);
        session = m_session;
        channel = m_channel;
      }
      // The session raises the channel's destroyed signal, which comes back
      // to OnChannelDestroyed (it takes m_cs).
      if (session != nullptr && channel != nullptr)
        session->DestroyChannel(channel);
      break;
    }
    case MSG_SI_DESTROY:
      PTC_LOG(m_log_file, LS_INFO) << "OnMessage: (MSG_SI_DESTROY)";
      HandleDestroy();
      break;
    default:
      // Data of an unknown message id is freed here.
      delete msg->pdata;
      break;
  }
}

}  // namespace cricket
