#include "session/ortp_receiver_thread.h"

#include "session/ortp_api.h"

#include "session/media_channel.h"
#include "session/rtp_stack.h"
#include "talk/base/logging.h"

namespace cricket {

namespace {

void OnSsrcChanged(RtpSession* session, void*, void*, void*) {
  rtp_session_reset(session);
}

}  // namespace

ORtpReceiverThread::ORtpReceiverThread(MediaChannel* channel, int port,
                                       int payload_type, uint32_t step)
    : m_quit(false),
      m_port(port),
      m_timestamp(0),
      m_payload_type(payload_type),
      m_step(step),
      m_session_set(nullptr),
      m_session(nullptr),
      m_channel(channel) {
  RtpStackInit();
  m_session = rtp_session_new(RTP_SESSION_RECVONLY);
  rtp_session_set_scheduling_mode(m_session, 1);
  rtp_session_set_blocking_mode(m_session, 0);
  if (rtp_session_set_local_addr(m_session, "127.0.0.1", port, -1) != 0)
    LOG(LS_ERROR) << "ORtpReceiverThread: cannot listen on 127.0.0.1:" << port;
  rtp_session_set_connected_mode(m_session, 1);
  rtp_session_set_symmetric_rtp(m_session, 1);
  rtp_session_enable_adaptive_jitter_compensation(m_session, 0);
  rtp_session_set_jitter_compensation(m_session, 15);
  rtp_session_set_payload_type(m_session, payload_type);
  // Without it the stack holds back a new source's first 50 packets.
  rtp_session_set_ssrc_changed_threshold(m_session, 0);
  rtp_session_signal_connect(m_session, "ssrc_changed", &OnSsrcChanged,
                             nullptr);
  rtp_session_set_recv_buf_size(m_session, 2048);
  m_session_set = session_set_new();
  Start();
  Post(this, 0);
}

ORtpReceiverThread::~ORtpReceiverThread() {
  m_quit = true;
  {
    talk_base::CritScope lock(&m_lock);
    rtp_session_destroy(m_session);
    m_session = nullptr;
    session_set_destroy(m_session_set);
    m_session_set = nullptr;
  }
  Stop();
}

void ORtpReceiverThread::OnMessage(talk_base::Message* msg) {
  while (!m_quit) {
    talk_base::CritScope lock(&m_lock);
    if (m_quit || m_session == nullptr) return;
    session_set_set(m_session_set, m_session);
    int ready = session_set_select(m_session_set, nullptr, nullptr);
    if (ready > 0 && session_set_is_set(m_session_set, m_session)) {
      while (mblk_t* packet = rtp_session_recvm_with_ts(m_session, m_timestamp)) {
        unsigned char* payload = nullptr;
        int length = rtp_get_payload(packet, &payload);
        if (length > 0 && m_channel != nullptr)
          m_channel->OnRtpPayload(payload, length);
        freemsg(packet);
      }
      m_timestamp += m_step;
    }
  }
}

}  // namespace cricket
