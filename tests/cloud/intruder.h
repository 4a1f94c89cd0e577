// An intruder of the cloud tests: another client of an account that sends
// a session initiate to a resource that did not call it.
#ifndef TESTS_CLOUD_INTRUDER_H_
#define TESTS_CLOUD_INTRUDER_H_

#include <memory>
#include <string>
#include <thread>

#include "session/session_messages.h"
#include "tests/xmpp/live_client.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_task.h"

namespace cloud_test {

// Logs in user@vexa.test/resource on 127.0.0.1:port, sends `to` a session
// initiate of its own and returns the type of the answer ("error" when it
// was refused), or "" when none came. Runs on a thread of its own, with its
// own message thread, and returns when it is done.
inline std::string SendIntruderInitiate(int port, const std::string& user,
                                        const std::string& password,
                                        const std::string& resource, const std::string& to) {
  std::string reply;
  std::thread intruder([&] {
    xmpp_test::LiveClients clients;
    buzz::XmppClient* client = clients.Start("vexa.test", port, user, password, resource);
    if (!clients.RunUntil([&] { return client->GetState() == buzz::XmppEngine::STATE_OPEN; }))
      return;
    std::unique_ptr<buzz::XmlElement> initiate(cricket::NewSessionMessage(
        to, cricket::kMsgInitiate, "424242", client->jid().ToString()));
    initiate->SetAttr(buzz::QN_ID, "intrude1");
    // Takes the answer to the initiate.
    struct Answer : public buzz::XmppTask {
      explicit Answer(talk_base::Task* parent, std::string* out)
          : buzz::XmppTask(parent, buzz::XmppEngine::HL_SINGLE), out(out) {}
      bool HandleStanza(const buzz::XmlElement* stanza) override {
        if (stanza->Attr(buzz::QN_ID) != "intrude1") return false;
        *out = stanza->Attr(buzz::QN_TYPE);
        return true;
      }
      int ProcessStart() override { return STATE_BLOCKED; }
      std::string* out;
    };
    Answer* answer = new Answer(client, &reply);
    answer->Start();
    client->SendStanza(initiate.get());
    clients.RunUntil([&] { return !reply.empty(); });
  });
  intruder.join();
  return reply;
}

}  // namespace cloud_test

#endif  // TESTS_CLOUD_INTRUDER_H_
