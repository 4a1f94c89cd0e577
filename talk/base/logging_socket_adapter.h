// Logs the traffic, the connect and the close of the socket it wraps. Lines
// start with the label in square brackets.
#ifndef TALK_BASE_LOGGING_SOCKET_ADAPTER_H_
#define TALK_BASE_LOGGING_SOCKET_ADAPTER_H_

#include <string>

#include "talk/base/async_socket_adapter.h"
#include "talk/base/logging.h"

namespace talk_base {

class LoggingSocketAdapter : public AsyncSocketAdapter {
 public:
  LoggingSocketAdapter(AsyncSocket* socket, LoggingSeverity level,
                       const char* label, bool hex_mode = false);

  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;

 private:
  LoggingSeverity level_;
  std::string label_;
  bool hex_mode_;
  LogMultilineState lms_;
};

}  // namespace talk_base

#endif  // TALK_BASE_LOGGING_SOCKET_ADAPTER_H_
