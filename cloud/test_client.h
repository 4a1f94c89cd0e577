// A packet socket turned into blocking calls: the next packet, or nothing
// after a bounded wait. A controlled tool for probes such as the UDP STUN
// binding of the server mode (buzz::TCPStunAdapter::TryUdpStun); nothing in
// the viewer creates one.
//
// Threads: every call comes from the client's thread (the creating thread's
// current talk_base::Thread unless another is given). Packets arrive as
// messages posted to that thread and join the client's list only while
// NextPacket dispatches that thread's messages, which it does for every
// handler, so the thread's other work goes on during the wait. No lock.
// The client owns its socket and every packet still in its list; the
// destructor also drops the messages still queued for it.
//
// Errors go back to the caller: a send that fails returns its negative
// result (and logs the system's text); nothing here ends the process.
#ifndef CLOUD_TEST_CLIENT_H_
#define CLOUD_TEST_CLIENT_H_

#include <cstddef>
#include <vector>

#include "talk/base/async_packet_socket.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace talk_base {

class Thread;

class TestClient : public MessageHandler, public sigslot::has_slots {
 public:
  // One received packet: its sender and a copy of its bytes.
  struct Packet : public MessageData {
    Packet(const SocketAddress& sender, const char* data, size_t size);
    Packet(const Packet& other);
    Packet& operator=(const Packet&) = delete;
    ~Packet() override;

    SocketAddress addr;
    char* buf;
    size_t size;
  };

  // Takes ownership of socket. thread null: the calling thread's current
  // thread, which must exist.
  TestClient(AsyncPacketSocket* socket, Thread* thread = nullptr);
  ~TestClient() override;
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // The count sent, or a negative value when the socket refused it.
  int Send(const char* data, size_t size);
  int SendTo(const char* data, size_t size, const SocketAddress& to);

  // The oldest packet (the caller owns it), waiting up to the
  // CLOUD_TEST_CLIENT_WAIT_MS setting (4000 ms) for one; null when none came.
  Packet* NextPacket();
  // As NextPacket with a wait of its own (ms).
  Packet* NextPacketWithin(int wait_ms);
  // Takes the next packet: true when it holds exactly these bytes; its
  // sender then goes to *sender when that is not null.
  bool CheckNextPacket(const char* data, size_t size, SocketAddress* sender);
  // True when no packet comes within the wait.
  bool CheckNoPacket();

  void OnMessage(Message* msg) override;

  AsyncPacketSocket* socket() { return socket_; }

 private:
  void OnPacket(const char* data, size_t size, const SocketAddress& sender,
                AsyncPacketSocket* socket);

  Thread* thread_;
  AsyncPacketSocket* socket_;
  std::vector<Packet*> packets_;
};

}  // namespace talk_base

#endif  // CLOUD_TEST_CLIENT_H_
