// A stream over an asynchronous socket: socket results become stream
// results and socket signals become stream events.
#ifndef TALK_BASE_SOCKET_STREAM_H_
#define TALK_BASE_SOCKET_STREAM_H_

#include "talk/base/async_socket.h"
#include "talk/base/stream.h"

namespace talk_base {

class SocketStream : public StreamInterface, public sigslot::has_slots {
 public:
  // Owns socket (may be null).
  explicit SocketStream(AsyncSocket* socket);
  ~SocketStream() override;

  // Deletes the socket held so far and holds this one.
  void Attach(AsyncSocket* socket);
  // Stops holding the socket and gives it to the caller.
  AsyncSocket* Detach();
  AsyncSocket* GetSocket() { return socket_; }

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override { return false; }
  bool ReserveSize(size_t size) override { return true; }
  bool Rewind() override { return false; }

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int err);

  AsyncSocket* socket_;
};

}  // namespace talk_base

#endif  // TALK_BASE_SOCKET_STREAM_H_
