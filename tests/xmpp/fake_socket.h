// An in-memory socket for an XMPP client and a task runner whose steps the
// caller drives, with the settings and the server's login replies of the
// transcripts in engine_harness.h. Free of GoogleTest, so that fuzz targets
// can log a client in too.
#ifndef TESTS_XMPP_FAKE_SOCKET_H_
#define TESTS_XMPP_FAKE_SOCKET_H_

#include <algorithm>
#include <string>
#include <vector>

#include "talk/base/task_runner.h"
#include "tests/xmpp/engine_harness.h"
#include "xmpp/async_socket.h"
#include "xmpp/xmpp_client_settings.h"

namespace buzz {

class FakeSocket : public AsyncSocket {
 public:
  State state() override { return state_; }
  Error error() override { return ERROR_NONE; }
  int GetError() override { return error_; }
  bool Connect(const talk_base::SocketAddress& addr) override {
    connected_to.push_back(addr.ToString());
    return connect_result;
  }
  bool Read(char* data, size_t len, size_t* len_read) override {
    ++reads;
    if (input_.empty()) return false;
    *len_read = std::min(len, input_.size());
    std::copy(input_.begin(), input_.begin() + *len_read, data);
    input_.erase(0, *len_read);
    return true;
  }
  bool Write(const char* data, size_t len) override {
    written.append(data, len);
    return true;
  }
  bool Close() override { return true; }
  bool StartTls(const std::string& domain) override {
    tls.push_back(domain);
    return true;
  }

  // The server's bytes, announced as one read event.
  void Deliver(const std::string& bytes) {
    input_ += bytes;
    SignalRead();
  }
  void CloseWithError(int error) {
    error_ = error;
    SignalClosed();
  }

  bool connect_result = true;
  int reads = 0;
  std::string written;
  std::vector<std::string> connected_to;
  std::vector<std::string> tls;

 private:
  State state_ = STATE_CLOSED;
  int error_ = 0;
  std::string input_;
};

// Runs its tasks when the test says so.
class ManualRunner : public talk_base::TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return now; }
  int64_t now = 1000000;
  int wakes = 0;
};

// alice@vexa.test/res with password "secret"; the server address is never
// connected to.
inline XmppClientSettings FakeClientSettings() {
  XmppClientSettings s;
  s.user = "alice";
  s.host = "vexa.test";
  s.pass = talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret"));
  s.resource = "res";
  s.server = talk_base::SocketAddress(0x0a000001, 5222);
  s.platform_id = "p1";
  s.product_id = "p2";
  s.oem_id = "p3";
  s.version = "p4";
  return s;
}

// The server's side of a login with TLS and PLAIN to alice@vexa.test/res,
// each piece as one read event.
inline void DeliverLoginReplies(FakeSocket* socket) {
  for (const char* piece :
       {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures,
        kSuccess, kServerHeader, kBindFeatures, kBindResult, kSessionResult})
    socket->Deliver(piece);
}

}  // namespace buzz

#endif  // TESTS_XMPP_FAKE_SOCKET_H_
