/*
 * Wraps an AsyncSocket and logs the bytes each call actually moved, plus the connect and close
 * events, with "[label]" at the start of each line. Sends and receives share one
 * LogMultilineState, so an unprintable run can cross directions.
 */
#include "talk/base/logging_socket_adapter.h"

namespace talk_base {

LoggingSocketAdapter::LoggingSocketAdapter(AsyncSocket* socket,
                                           LoggingSeverity level,
                                           const char* label, bool hex_mode)
    : AsyncSocketAdapter(socket), level_(level), hex_mode_(hex_mode) {
  // label must not be null; appending a null char pointer to a std::string is undefined.
  label_.append("[");
  label_.append(label);
  label_.append("]");
}

// Only what the socket took or gave is logged, never what was offered.
int LoggingSocketAdapter::Send(const void* pv, size_t cb) {
  int res = AsyncSocketAdapter::Send(pv, cb);
  // A zero or negative result logs nothing; a short send logs just the res bytes taken.
  if (res > 0)
    LogMultiline(level_, label_.c_str(), false, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::SendTo(const void* pv, size_t cb,
                                 const SocketAddress& addr) {
  int res = AsyncSocketAdapter::SendTo(pv, cb, addr);
  if (res > 0)
    LogMultiline(level_, label_.c_str(), false, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::Recv(void* pv, size_t cb) {
  int res = AsyncSocketAdapter::Recv(pv, cb);
  if (res > 0)
    LogMultiline(level_, label_.c_str(), true, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  int res = AsyncSocketAdapter::RecvFrom(pv, cb, paddr);
  if (res > 0)
    LogMultiline(level_, label_.c_str(), true, pv, res, hex_mode_, &lms_);
  return res;
}

void LoggingSocketAdapter::OnConnectEvent(AsyncSocket* socket) {
  // The line is logged before forwarding, so it comes ahead of anything that the connect handlers
  // log.
  LOG_V(level_) << label_ << " Connected";
  AsyncSocketAdapter::OnConnectEvent(socket);
}

void LoggingSocketAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  LOG_V(level_) << label_ << " Closed with error: " << err;
  AsyncSocketAdapter::OnCloseEvent(socket, err);
}

}  // namespace talk_base
