// Base of the adapters that run a short handshake on a fresh connection
// (SOCKS5, HTTP CONNECT, the relay's pseudo-TLS greeting). While buffering,
// the user's Send and Recv would block and incoming bytes collect here for
// ProcessInput; afterwards the adapter is a plain pass-through that first
// hands out what the handshake left over.
#ifndef TALK_BASE_BUFFERED_READ_ADAPTER_H_
#define TALK_BASE_BUFFERED_READ_ADAPTER_H_

#include <stddef.h>

#include "talk/base/async_socket_adapter.h"

namespace talk_base {

class BufferedReadAdapter : public AsyncSocketAdapter {
 public:
  BufferedReadAdapter(AsyncSocket* socket, size_t buffer_size);
  ~BufferedReadAdapter() override;

  int Send(const void* pv, size_t cb) override;
  int Recv(void* pv, size_t cb) override;

 protected:
  // Consumes what the handshake needs from data and leaves the rest; *len is
  // updated to what remains.
  virtual void ProcessInput(char* data, size_t* len) = 0;

  // Sends on the wrapped socket, past the buffering check.
  int DirectSend(const void* pv, size_t cb) {
    return AsyncSocketAdapter::Send(pv, cb);
  }

  void BufferInput(bool on = true);

  void OnReadEvent(AsyncSocket* socket) override;

 private:
  char* buffer_;
  size_t buffer_size_;
  size_t data_len_;
  bool buffering_;
};

}  // namespace talk_base

#endif  // TALK_BASE_BUFFERED_READ_ADAPTER_H_
