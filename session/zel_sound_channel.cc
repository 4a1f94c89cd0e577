/*
 * Moves sound over RTP in one of two roles. In server mode (mode 1) Send passes payloads to an RTP
 * send session, and a relay sender/receiver is kept on the relay port. In viewer mode each packet
 * given to OnRtpPacket goes to a loopback socket on the RTP sound port, where a receive session
 * picks it up, and Read waits on a session set for it. Both roles advance m_timestamp by
 * kTimestampStep, and both keep payload, byte, loss and arrival-gap counts in m_info.
 */
#include "session/zel_sound_channel.h"

#include "session/ortp_api.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/settings.h"
#include "session/rtp_sender_receiver.h"
#include "session/rtp_stack.h"
#include "session/zel_callback_adapt.h"
#include "talk/base/async_socket.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_address.h"

namespace cricket {

namespace {

const int kMaxPacket = 2048;
const uint32_t kTimestampStep = 50;
const uint32_t kLoopback = 0x7F000001;  // where the stack listens

// Counters of m_info, numbered from 1.
enum {
  kPayloadsSent = 0,
  kPacketsRead = 1,
  kPacketsLost = 2,
  kBytesSent = 3,
  kBytesRead = 4,
  kArrivalGap = 6,
};

}  // namespace

// Wall-clock milliseconds cut to 32 bits; the difference of two readings stays right across the
// wrap because unsigned subtraction is modular.
uint32_t TimeOfDayMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(now.tv_sec) * 1000u +
         static_cast<uint32_t>(now.tv_usec / 1000);
}

void RtpSequenceCounter::Add(uint16_t seq) {
  if (first == 0) {
    first = seq;
    last = seq;
    return;
  }
  // Example: last 10 and seq 13 give a gap of 2 lost packets. 65535 followed by 0 gives a gap of
  // 0. A repeated or older number wraps to a gap near 65535 and is ignored, without moving last.
  uint16_t gap = static_cast<uint16_t>(seq - last - 1);
  if (gap < 1000) {
    lost += gap;
    last = seq;
  }
}

ZEL_SoundChannel::ZEL_SoundChannel(int mode)
    : m_sending(false),
      m_server_mode(mode == 1),
      m_timestamp(0),
      m_session_set(nullptr),
      m_session(nullptr),
      m_arrivals(0),
      m_last_arrival(0),
      m_recv_adapter(nullptr),
      m_audio_state_adapter(nullptr),
      m_port(0) {
  // The server only sends, so it makes no socket server, loopback socket or session set; those
  // stay null.
  if (m_server_mode) {
    int relay_port = static_cast<int>(vexa::settings::rtp_sound_relay_port());
    m_relay.reset(new RtpSoundSenderReceiver(this, relay_port, true));
    m_session = NewRtpSendSession(relay_port);
    return;
  }
  m_socket_server.reset(new talk_base::PhysicalSocketServer());
  m_loopback.reset(NewLoopbackSocket(m_socket_server.get(), "ZEL_SoundChannel"));
  m_session_set = session_set_new();
  m_port = static_cast<int>(vexa::settings::rtp_sound_port());
  m_session = NewRtpReceiveSession(m_port, 0, "ZEL_SoundChannel");
}

ZEL_SoundChannel::~ZEL_SoundChannel() {
  // Reports audio state 0 before the sessions go; the value lives on this stack frame, so the
  // adapter can only read it during Invoke.
  if (m_audio_state_adapter != nullptr) {
    int32_t state = 0;
    m_audio_state_adapter->m_data = &state;
    m_audio_state_adapter->m_length = 4;
    m_audio_state_adapter->Invoke();
  }
  if (m_server_mode) {
    m_relay.reset();
    rtp_session_destroy(m_session);
    return;
  }
  rtp_session_destroy(m_session);
  session_set_destroy(m_session_set);
  m_loopback.reset();
  m_socket_server.reset();
  LOG(LS_INFO) << " -- ~ ZEL_SoundChannel";
}

int ZEL_SoundChannel::Send(void* data, int len) {
  m_info.counters[kPayloadsSent] += 1;
  m_info.counters[kBytesSent] += static_cast<uint32_t>(len);
  // The counters grow even when SendRtp sends nothing, in viewer mode or while sending is off.
  int result = SendRtp(data, len, true);
  free(data);
  return result;
}

int ZEL_SoundChannel::Read(void* buf, int len) { return ReadBounded(buf, len); }

int ZEL_SoundChannel::ReadRtp(void* buf) { return ReadBounded(buf, kMaxPacket); }

int ZEL_SoundChannel::ReadBounded(void* buf, int len) {
  int result = 0;
  // A server-mode channel reads nothing but still advances the timestamp below.
  if (!m_server_mode && len > 0) {
    session_set_set(m_session_set, m_session);
    int ready = session_set_select(m_session_set, nullptr, nullptr);
    if (ready > 0 && session_set_is_set(m_session_set, m_session)) {
      mblk_t* packet = rtp_session_recvm_with_ts(m_session, m_timestamp);
      if (packet != nullptr) {
        m_info.counters[kPacketsRead] += 1;
        m_sequence.Add(rtp_get_seqnumber(packet));
        m_info.counters[kPacketsLost] = m_sequence.lost;
        unsigned char* payload = nullptr;
        int length = rtp_get_payload(packet, &payload);
        if (length > 0) {
          m_info.counters[kBytesRead] += static_cast<uint32_t>(length);
          // A payload longer than len is cut to len bytes, and the rest is freed with the packet.
          result = std::min(length, len);
          memcpy(buf, payload, result);
        }
        freemsg(packet);
      }
    }
  }
  // The timestamp advances on every call, even without a packet, so it tracks the number of reads.
  m_timestamp += kTimestampStep;
  return result;
}

int ZEL_SoundChannel::SendRtp(const void* data, int len, bool advance) {
  if (!m_server_mode || !m_sending) return 0;
  // Send passes true; with false the packet goes out at the current timestamp.
  if (advance) m_timestamp += kTimestampStep;
  return rtp_session_send_with_ts(
      m_session, static_cast<const uint8_t*>(data), len, m_timestamp);
}

void ZEL_SoundChannel::OnRtpPacket(const void* data, int len) {
  // Packets above kMaxPacket are dropped so the copy fits the local buffer.
  if (m_server_mode || len < 0 || len > kMaxPacket) return;
  char packet[kMaxPacket];
  memcpy(packet, data, len);
  if (m_loopback)
    m_loopback->SendTo(packet, len, talk_base::SocketAddress(kLoopback, m_port));
  uint32_t now = TimeOfDayMs();
  if (m_arrivals == 0) {
    m_arrivals = 1;
  } else {
    ++m_arrivals;
    // Unsigned subtraction keeps the gap right across a wrap of TimeOfDayMs.
    m_info.counters[kArrivalGap] = now - m_last_arrival;
  }
  m_last_arrival = now;
}

void ZEL_SoundChannel::SetRecvAdapter(ZEL_CallBackAdapt* adapter) {
  m_recv_adapter = adapter;
}

void ZEL_SoundChannel::SetAudioStateAdapter(ZEL_CallBackAdapt* adapter) {
  m_audio_state_adapter = adapter;
}

bool ZEL_SoundChannel::SetSendState(int state) {
  // Only state 2 turns sending on; any other value turns it off.
  m_sending = (state == 2);
  return true;
}

void ZEL_SoundChannel::DeliverPayload(const void* data, int len) {
  if (m_recv_adapter == nullptr) return;
  // The adapter sees the caller's buffer itself through m_data, set just before Invoke.
  m_recv_adapter->m_data = const_cast<void*>(data);
  m_recv_adapter->m_length = len;
  m_recv_adapter->Invoke();
}

}  // namespace cricket
