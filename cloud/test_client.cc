/*
 * Collects the packets a socket receives and hands them out one at a time. OnPacket copies each
 * packet and posts it to the client's thread. OnMessage, run when that thread's queue is
 * dispatched, appends the packet to packets_. NextPacketWithin dispatches the queue itself while
 * it waits, so a caller sees packets without running a separate loop.
 */
#include "cloud/test_client.h"

#include <string.h>

#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/message_queue.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace talk_base {

TestClient::Packet::Packet(const SocketAddress& sender, const char* data, size_t size)
    : addr(sender), buf(new char[size > 0 ? size : 1]), size(size) {
  if (size > 0) memcpy(buf, data, size);
}

TestClient::Packet::Packet(const Packet& other) : Packet(other.addr, other.buf, other.size) {}

TestClient::Packet::~Packet() { delete[] buf; }

TestClient::TestClient(AsyncPacketSocket* socket, Thread* thread)
    : thread_(thread != nullptr ? thread : Thread::Current()), socket_(socket) {
  socket_->SignalReadPacket.connect(this, &TestClient::OnPacket);
}

TestClient::~TestClient() {
  // The client owns the socket and any packets not yet taken.
  delete socket_;
  for (Packet* packet : packets_) delete packet;
  // The MessageHandler base drops the packets still queued for this client.
}

int TestClient::Send(const char* data, size_t size) {
  int sent = socket_->Send(data, size);
  if (sent < 0)
    LOG(LS_ERROR) << "send: " << strerror(socket_->GetError());
  return sent;
}

int TestClient::SendTo(const char* data, size_t size, const SocketAddress& to) {
  int sent = socket_->SendTo(data, size, to);
  if (sent < 0)
    LOG(LS_ERROR) << "sendto: " << strerror(socket_->GetError());
  return sent;
}

TestClient::Packet* TestClient::NextPacket() {
  return NextPacketWithin(static_cast<int>(vexa::settings::cloud_test_client_wait_ms()));
}

TestClient::Packet* TestClient::NextPacketWithin(int wait_ms) {
  // Queued packets come back without waiting. Otherwise messages are fetched and dispatched, those
  // of other handlers included, until one yields a packet or wait_ms passes.
  if (packets_.empty()) {
    uint64_t start = Time64();
    for (;;) {
      int64_t left = static_cast<int64_t>(wait_ms) - static_cast<int64_t>(Time64() - start);
      if (left <= 0) break;
      Message msg;
      if (!thread_->Get(&msg, static_cast<int>(left))) break;
      thread_->Dispatch(&msg);
      if (!packets_.empty()) break;
    }
  }
  if (packets_.empty()) return nullptr;
  Packet* packet = packets_.front();
  // The caller owns the returned packet and must delete it.
  packets_.erase(packets_.begin());
  return packet;
}

bool TestClient::CheckNextPacket(const char* data, size_t size, SocketAddress* sender) {
  Packet* packet = NextPacket();
  if (packet == nullptr) return false;
  // The packet is consumed whatever the result; sender is filled only on a match.
  bool same = packet->size == size && (size == 0 || memcmp(packet->buf, data, size) == 0);
  if (same && sender != nullptr) *sender = packet->addr;
  delete packet;
  return same;
}

bool TestClient::CheckNoPacket() {
  Packet* packet = NextPacket();
  bool none = packet == nullptr;
  delete packet;
  return none;
}

void TestClient::OnMessage(Message* msg) {
  Packet* packet = static_cast<Packet*>(msg->pdata);
  msg->pdata = nullptr;
  if (packet == nullptr) return;
  packets_.push_back(packet);
}

void TestClient::OnPacket(const char* data, size_t size, const SocketAddress& sender,
                          AsyncPacketSocket* socket) {
  thread_->Post(this, 0, new Packet(sender, data, size));
}

}  // namespace talk_base
