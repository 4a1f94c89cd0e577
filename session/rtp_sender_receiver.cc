/*
 * Sets up the relay's UDP socket on the loopback address and, on the relay's own thread, hands
 * each datagram read from it to the media channel's network side. The read signal is connected
 * before Start, so OnIncomingData runs only on that thread.
 */
#include "session/rtp_sender_receiver.h"

#include <sys/socket.h>

#include "session/media_channel.h"
#include "talk/base/async_socket.h"
#include "talk/base/logging.h"
#include "talk/base/socket_address.h"

namespace cricket {

namespace {
const int kMaxPacket = 2048;
const uint32_t kLoopback = 0x7F000001;
}  // namespace

RtpSenderReceiver::RtpSenderReceiver(MediaChannel* channel, int port,
                                     bool active)
    : m_channel(channel),
      m_port(port),
      m_active(active),
      m_socket(nullptr),
      m_bound(false) {
  if (!active) return;
  m_socket = socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  if (m_socket == nullptr) {
    LOG(LS_ERROR) << "RTP relay: no UDP socket";
    return;
  }
  if (m_socket->Bind(talk_base::SocketAddress(kLoopback, port)) != 0) {
    LOG(LS_ERROR) << "RTP relay: cannot bind 127.0.0.1:" << port
                  << " (error " << m_socket->GetError() << ")";
  } else {
    m_bound = true;
  }
  m_socket->SignalReadEvent.connect(this, &RtpSenderReceiver::OnIncomingData);
  Start();
}

RtpSenderReceiver::~RtpSenderReceiver() {
  Stop();
  delete m_socket;
}

// exchange reads and sets the flag in one step, so only a change from off to on posts, and two
// racing calls post at most once.
void RtpSenderReceiver::Enable(bool active) {
  if (!m_active.exchange(active) && active) Post(this, 0);
}

void RtpSenderReceiver::OnIncomingData(talk_base::AsyncSocket* socket) {
  char buffer[kMaxPacket];
  talk_base::SocketAddress from;
  int n = socket->RecvFrom(buffer, sizeof(buffer), &from);
  // Read errors (negative counts) and empty datagrams are dropped.
  if (n >= 1 && n <= kMaxPacket) m_channel->SendToNetwork(buffer, n);
}

}  // namespace cricket
