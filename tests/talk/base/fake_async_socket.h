// A scripted asynchronous socket for tests: Recv hands out queued chunks,
// Send takes up to a limit, and the test raises the signals by hand.
#ifndef TESTS_TALK_BASE_FAKE_ASYNC_SOCKET_H_
#define TESTS_TALK_BASE_FAKE_ASYNC_SOCKET_H_

#include <errno.h>
#include <string.h>

#include <deque>
#include <string>

#include "talk/base/async_socket.h"

namespace talk_base {

// Every field is public, so a test sets send_limit, send_error or the addresses directly and
// afterwards inspects sent and the remaining chunks.
class FakeAsyncSocket : public AsyncSocket {
 public:
  // If given, deletions is incremented when the socket is destroyed, so a test can see that its
  // owner deleted it.
  explicit FakeAsyncSocket(int* deletions = nullptr) : deletions_(deletions) {}
  ~FakeAsyncSocket() override {
    if (deletions_) ++*deletions_;
  }

  // What Recv returns next: a chunk of data, or an error (-1 and errno).
  void QueueData(const std::string& data) { chunks.push_back({data, 0}); }
  // An empty chunk with a nonzero err makes Recv fail with that errno.
  void QueueError(int err) { chunks.push_back({"", err}); }

  SocketAddress GetLocalAddress() const override { return local; }
  SocketAddress GetRemoteAddress() const override { return remote; }
  int Bind(const SocketAddress& addr) override { local = addr; return 0; }
  int Connect(const SocketAddress& addr) override { remote = addr; return 0; }
  // send_error takes precedence over the limit. Otherwise up to send_limit bytes are accepted:
  // with a limit of 5, sending 8 returns 5, and the next non-empty Send fails with EWOULDBLOCK.
  int Send(const void* pv, size_t cb) override {
    if (send_error) {
      error = send_error;
      return -1;
    }
    size_t n = cb < send_limit ? cb : send_limit;
    if (n == 0 && cb > 0) {
      error = EWOULDBLOCK;
      return -1;
    }
    sent.append(static_cast<const char*>(pv), n);
    // The limit is a total budget across calls, not a per-call cap.
    send_limit -= n;
    return static_cast<int>(n);
  }
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override {
    return Send(pv, cb);
  }
  // Each call takes one whole chunk. If cb is smaller, the rest of that chunk is dropped, not
  // kept: "abcdef" read with cb 4 returns "abcd" and loses "ef".
  int Recv(void* pv, size_t cb) override {
    if (chunks.empty()) {
      error = EWOULDBLOCK;
      return -1;
    }
    Chunk chunk = chunks.front();
    chunks.pop_front();
    // A chunk whose err is 0 is data, so a queued empty string makes Recv return 0.
    if (chunk.err) {
      error = chunk.err;
      return -1;
    }
    size_t n = chunk.data.size() < cb ? chunk.data.size() : cb;
    memcpy(pv, chunk.data.data(), n);
    return static_cast<int>(n);
  }
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override {
    if (paddr) *paddr = remote;
    return Recv(pv, cb);
  }
  int Listen(int backlog) override { return 0; }
  Socket* Accept(SocketAddress* paddr) override { return nullptr; }
  int Close() override { return 0; }
  int GetError() const override { return error; }
  void SetError(int e) override { error = e; }
  ConnState GetState() const override { return CS_CONNECTED; }
  int EstimateMTU(uint16_t* mtu) override { return -1; }
  int SetOption(Option opt, int value) override { return 0; }

  struct Chunk {
    std::string data;
    int err;
  };
  std::deque<Chunk> chunks;
  std::string sent;
  // Casting -1 gives the largest size_t, so by default sends are unlimited.
  size_t send_limit = static_cast<size_t>(-1);
  int send_error = 0;
  int error = 0;
  SocketAddress local, remote;

 private:
  int* deletions_;
};

}  // namespace talk_base

#endif  // TESTS_TALK_BASE_FAKE_ASYNC_SOCKET_H_
