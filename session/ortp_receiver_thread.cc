/*
 * Runs the video channel's receive loop: the constructor opens the receive session and its session
 * set, starts the thread and posts message 0. That message's handler loops under m_lock until the
 * quit flag is set, and the destructor tears the session down under the same lock before joining.
 */
#include "session/ortp_receiver_thread.h"

#include "session/ortp_api.h"

#include "session/media_channel.h"
#include "session/rtp_stack.h"
#include "talk/base/logging.h"

namespace cricket {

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
  m_session = NewRtpReceiveSession(port, payload_type, "ORtpReceiverThread");
  m_session_set = session_set_new();
  Start();
  // This is the only message posted, and its handler stays in the loop until quit, so the thread's
  // queue handles nothing else while the channel lives.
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
    // Checked again under the lock: while this round waited for m_lock, the destructor may have
    // set quit and destroyed the session.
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
      // The timestamp moves only after a round in which the session was ready, and it wraps modulo
      // 2^32. With a step of 3600, 7200 becomes 10800.
      m_timestamp += m_step;
    }
  }
}

}  // namespace cricket
