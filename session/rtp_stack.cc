#include "session/rtp_stack.h"

#include "session/ortp_api.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "talk/base/async_socket.h"
#include "talk/base/logging.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_address.h"

namespace cricket {

namespace {

const uint32_t kLoopback = 0x7F000001;

std::mutex g_mutex;
bool g_initialized = false;
bool g_scheduler = false;

void LogFromStack(const char* domain, BctbxLogLevel level, const char* format,
                  va_list args) {
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  if (level >= BCTBX_LOG_ERROR)
    LOG(LS_ERROR) << "oRTP: " << text;
  else
    LOG(LS_WARNING) << "oRTP: " << text;
}

void ShutDown() { ortp_exit(); }

void Init_locked() {
  if (g_initialized) return;
  g_initialized = true;
  ortp_init();
  bctbx_set_log_handler(&LogFromStack);
  bctbx_set_log_level(nullptr, BCTBX_LOG_WARNING);
  atexit(&ShutDown);
}

void OnSsrcChanged(RtpSession* session, void*, void*, void*) {
  rtp_session_reset(session);
}

}  // namespace

void RtpStackInit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Init_locked();
}

void RtpStackStartScheduler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Init_locked();
  if (g_scheduler) return;
  g_scheduler = true;
  ortp_scheduler_init();
}

RtpSession* NewRtpReceiveSession(int port, int payload_type,
                                 const char* owner) {
  RtpStackInit();
  RtpSession* session = rtp_session_new(RTP_SESSION_RECVONLY);
  rtp_session_set_scheduling_mode(session, 1);
  rtp_session_set_blocking_mode(session, 0);
  if (rtp_session_set_local_addr(session, "127.0.0.1", port, -1) != 0)
    LOG(LS_ERROR) << owner << ": cannot listen on 127.0.0.1:" << port;
  rtp_session_set_connected_mode(session, 1);
  rtp_session_set_symmetric_rtp(session, 1);
  rtp_session_enable_adaptive_jitter_compensation(session, 0);
  rtp_session_set_jitter_compensation(session, 15);
  rtp_session_set_payload_type(session, payload_type);
  // Without it the stack holds back a new source's first 50 packets.
  rtp_session_set_ssrc_changed_threshold(session, 0);
  rtp_session_signal_connect(session, "ssrc_changed", &OnSsrcChanged, nullptr);
  rtp_session_set_recv_buf_size(session, 2048);
  // The session only takes the call's packets over loopback: its receiver
  // reports would go nowhere, and this stack's report builder crashes on a
  // session that has no source description.
  rtp_session_enable_rtcp(session, FALSE);
  return session;
}

RtpSession* NewRtpSendSession(int port) {
  RtpStackInit();
  RtpSession* session = rtp_session_new(RTP_SESSION_SENDONLY);
  // Not connected: on a connected socket a send after the port answered
  // "unreachable" fails, and this stack's error report of that failure
  // crashes the process. A relay port that nobody holds (another program
  // had it when the relay started, or the relay is gone) then only loses
  // the packets.
  rtp_session_set_connected_mode(session, 0);
  rtp_session_set_local_addr(session, "127.0.0.1", -1, -1);
  rtp_session_set_remote_addr(session, "127.0.0.1", port);
  rtp_session_set_payload_type(session, 0);
  return session;
}

talk_base::AsyncSocket* NewLoopbackSocket(talk_base::PhysicalSocketServer* ss,
                                          const char* owner) {
  std::unique_ptr<talk_base::AsyncSocket> socket(
      ss->CreateAsyncSocket(SOCK_DGRAM));
  if (!socket || socket->Bind(talk_base::SocketAddress(kLoopback, 0)) != 0) {
    LOG(LS_ERROR) << owner << ": no loopback socket";
    return nullptr;
  }
  return socket.release();
}

}  // namespace cricket
