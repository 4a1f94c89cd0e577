// An XMPP client over an in-memory socket, under a runner whose steps the
// test drives: what the client writes is collected, what the server sends
// is delivered by hand.
#ifndef TESTS_XMPP_CLIENT_HARNESS_H_
#define TESTS_XMPP_CLIENT_HARNESS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "talk/base/task_runner.h"
#include "tests/xmpp/engine_harness.h"
#include "xmpp/async_socket.h"
#include "xmpp/xmpp_client.h"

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

class ClientHarness : public sigslot::has_slots {
 public:
  ClientHarness() : client(new XmppClient(&runner)), socket(new FakeSocket) {
    client->SignalStateChange.connect(this, &ClientHarness::OnState);
    client->SignalServerListChange.connect(this, &ClientHarness::OnServers);
  }
  // A started client is its runner's; one never started is ours, and so is
  // a socket never handed over.
  ~ClientHarness() override {
    if (started) return;
    if (client->engine() == nullptr) delete socket;
    client->Abort(true);
    delete client;
  }

  static XmppClientSettings Settings() {
    XmppClientSettings s;
    s.user = "alice";
    s.host = "vexa.test";
    s.pass =
        talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret"));
    s.resource = "res";
    s.server = talk_base::SocketAddress(0x0a000001, 5222);
    s.platform_id = "p1";
    s.product_id = "p2";
    s.oem_id = "p3";
    s.version = "p4";
    return s;
  }

  // Connect, start and open the socket: the client has written its header.
  void Start(const XmppClientSettings& settings = Settings(),
             bool register_mode = false) {
    ASSERT_EQ(XMPP_RETURN_OK,
              client->Connect(settings, "", socket, nullptr, register_mode));
    client->Start();
    started = true;
    runner.RunTasks();
    socket->SignalConnected();
  }

  // Start and log in to OPEN.
  void LogIn() {
    Start();
    for (const char* piece :
         {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures,
          kSuccess, kServerHeader, kBindFeatures, kBindResult, kSessionResult})
      socket->Deliver(piece);
    runner.RunTasks();
    ASSERT_EQ(XmppEngine::STATE_OPEN, client->GetState());
    socket->written.clear();
  }

  ManualRunner runner;
  bool started = false;
  XmppClient* client;
  FakeSocket* socket;  // the client's once connected
  std::vector<int> states;
  std::vector<std::vector<std::string>> server_lists;

 private:
  void OnState(XmppEngine::State state) { states.push_back(state); }
  void OnServers(const std::vector<std::string>& list) {
    server_lists.push_back(list);
  }
};

}  // namespace buzz

#endif  // TESTS_XMPP_CLIENT_HARNESS_H_
