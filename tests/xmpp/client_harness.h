// An XMPP client over an in-memory socket, under a runner whose steps the
// test drives: what the client writes is collected, what the server sends
// is delivered by hand.
#ifndef TESTS_XMPP_CLIENT_HARNESS_H_
#define TESTS_XMPP_CLIENT_HARNESS_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/xmpp/fake_socket.h"
#include "xmpp/xmpp_client.h"

namespace buzz {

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

  static XmppClientSettings Settings() { return FakeClientSettings(); }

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
    DeliverLoginReplies(socket);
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
