#include "xmpp/xmpp_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/xmpp/client_harness.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {
namespace {

int TaskState(XmppClient* client) {
  return static_cast<talk_base::Task*>(client)->GetState();
}

class LogRecorder : public sigslot::has_slots {
 public:
  void OnInput(const char* bytes, int len) {
    ++inputs;
    input.append(bytes, len);
  }
  void OnOutput(const char* bytes, int len) { output.append(bytes, len); }
  int inputs = 0;
  std::string input;
  std::string output;
};

TEST(XmppClientTest, BeforeAndAtConnect) {
  ClientHarness h;
  XmppClient* c = h.client;
  EXPECT_EQ(XmppEngine::STATE_NONE, c->GetState());
  int subcode = 5;
  EXPECT_EQ(XmppEngine::ERROR_NONE, c->GetError(&subcode));
  EXPECT_EQ(0, subcode);
  EXPECT_EQ(XMPP_RETURN_BADSTATE, c->Disconnect());
  EXPECT_FALSE(c->jid().IsValid());
  XmlElement m(QN_MESSAGE);
  EXPECT_EQ(XMPP_RETURN_BADSTATE, c->SendStanza(&m));
  EXPECT_EQ(nullptr, c->GetStreamError());
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT,
            c->Connect(ClientHarness::Settings(), "", nullptr, nullptr, false));
  ASSERT_EQ(XMPP_RETURN_OK, c->Connect(ClientHarness::Settings(), "", h.socket,
                                       nullptr, false));
  std::unique_ptr<FakeSocket> other(new FakeSocket);
  EXPECT_EQ(XMPP_RETURN_BADSTATE, c->Connect(ClientHarness::Settings(), "",
                                             other.get(), nullptr, false));
  EXPECT_EQ(XmppEngine::STATE_START, c->GetState());
  EXPECT_FALSE(c->IsRegisterMode());
  EXPECT_EQ(XMPP_RETURN_OK, c->Disconnect());
  EXPECT_EQ(XMPP_RETURN_OK, c->Disconnect());
  EXPECT_EQ("PRE_XMPP_LOGIN",
            c->GetStateName(XmppClient::STATE_PRE_XMPP_LOGIN));
  EXPECT_EQ("START_XMPP_LOGIN",
            c->GetStateName(XmppClient::STATE_START_XMPP_LOGIN));
  EXPECT_EQ("??", c->GetStateName(XmppClient::STATE_START_REGISTER));
}

TEST(XmppClientTest, LogsInThroughTheSocket) {
  ClientHarness h;
  LogRecorder log;
  h.client->SignalLogInput.connect(&log, &LogRecorder::OnInput);
  h.client->SignalLogOutput.connect(&log, &LogRecorder::OnOutput);
  h.Start();
  EXPECT_EQ(XmppClient::STATE_RESPONSE, TaskState(h.client));
  EXPECT_EQ(std::vector<std::string>{"10.0.0.1:5222"}, h.socket->connected_to);
  EXPECT_EQ(kClientHeader, h.socket->written);
  for (const char* piece :
       {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures})
    h.socket->Deliver(piece);
  // TLS for the account's domain; the address text is the server host, so
  // the identity element goes out.
  EXPECT_EQ(std::vector<std::string>{"vexa.test"}, h.socket->tls);
  EXPECT_NE(std::string::npos, h.socket->written.find(IdentityElement()));
  for (const char* piece :
       {kSuccess, kServerHeader, kBindFeatures, kBindResult, kSessionResult})
    h.socket->Deliver(piece);
  EXPECT_EQ(
      (std::vector<int>{XmppEngine::STATE_OPENING, XmppEngine::STATE_OPEN}),
      h.states);
  EXPECT_EQ("alice@vexa.test/res", h.client->jid().ToString());
  EXPECT_EQ(h.socket->written, log.output);
  EXPECT_NE(std::string::npos, log.input.find(kBindResult));
  // State changes wake the client, which blocks again in its response step.
  h.runner.RunTasks();
  EXPECT_EQ(XmppClient::STATE_RESPONSE, TaskState(h.client));
  h.socket->written.clear();
  EXPECT_EQ(XMPP_RETURN_OK, h.client->Disconnect());
  EXPECT_EQ("</stream:stream>", h.socket->written);
  EXPECT_EQ(XmppEngine::STATE_CLOSED, h.states.back());
}

TEST(XmppClientTest, ReadsUntilTheSocketIsDrained) {
  ClientHarness h;
  LogRecorder log;
  h.client->SignalLogInput.connect(&log, &LogRecorder::OnInput);
  h.Start();
  h.socket->reads = 0;
  std::string big = std::string(kServerHeader) + std::string(5000, ' ');
  h.socket->Deliver(big);
  EXPECT_EQ(3, h.socket->reads);  // 4096 bytes, the rest, then nothing
  EXPECT_EQ(2, log.inputs);
  EXPECT_EQ(big, log.input);
}

TEST(XmppClientTest, ClosedIsReportedOnce) {
  ClientHarness h;
  h.Start();
  h.socket->CloseWithError(104);
  int subcode = 0;
  EXPECT_EQ(XmppEngine::ERROR_SOCKET, h.client->GetError(&subcode));
  EXPECT_EQ(104, subcode);
  h.client->Disconnect();
  h.socket->CloseWithError(0);
  EXPECT_EQ(
      (std::vector<int>{XmppEngine::STATE_OPENING, XmppEngine::STATE_CLOSED}),
      h.states);

  // A socket that cannot start connecting: closed once, and the client
  // ends in error (its runner has deleted it then).
  ClientHarness refused;
  refused.socket->connect_result = false;
  ASSERT_EQ(XMPP_RETURN_OK,
            refused.client->Connect(ClientHarness::Settings(), "",
                                    refused.socket, nullptr, false));
  refused.client->Start();
  refused.started = true;
  refused.runner.RunTasks();
  EXPECT_EQ(std::vector<int>{XmppEngine::STATE_CLOSED}, refused.states);
  EXPECT_TRUE(refused.runner.ChildFailed());
}

// The client remembers which requests it sent where, so that a result
// carrying one of their ids can be told for an acknowledgement: requests
// only, by addressee (as a JID) and id, the last ones sent.
TEST(XmppClientTest, RemembersTheLastRequestsItSent) {
  ClientHarness h;
  h.LogIn();
  const Jid peer("alice@vexa.test/zelserver");
  auto send = [&h](const std::string& xml) {
    std::unique_ptr<XmlElement> stanza(XmlElement::FromString(xml));
    ASSERT_TRUE(stanza != nullptr) << xml;
    EXPECT_EQ(XMPP_RETURN_OK, h.client->SendStanza(stanza.get()));
  };
  send("<iq xmlns='jabber:client' type='set' to='alice@vexa.test/zelserver' id='7'/>");
  send("<iq xmlns='jabber:client' type='get' to='alice@vexa.test/zelserver' id='8'/>");
  send("<iq xmlns='jabber:client' type='result' to='alice@vexa.test/zelserver' id='9'/>");
  send("<iq xmlns='jabber:client' type='set' to='bob@vexa.test/x' id='10'/>");
  send("<message xmlns='jabber:client' type='set' to='alice@vexa.test/zelserver' id='11'/>");
  struct Case {
    Jid to;
    const char* id;
    bool sent;
  } cases[] = {
      {peer, "7", true},
      {Jid("ALICE@vexa.test/zelserver"), "7", true},  // the same JID
      {peer, "8", true},
      {peer, "9", false},   // an answer of ours waits for nothing
      {peer, "10", false},  // another addressee's
      {Jid("bob@vexa.test/x"), "10", true},
      {peer, "11", false},  // no iq
      {peer, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.sent, h.client->SentRequest(c.to, c.id)) << c.to.ToString() << " " << c.id;

  // The memory is bounded: the oldest go first.
  for (size_t i = 0; i < XmppClient::kRememberedRequests; ++i)
    send("<iq xmlns='jabber:client' type='set' to='bob@vexa.test/x' id='b" + std::to_string(i) +
         "'/>");
  EXPECT_FALSE(h.client->SentRequest(peer, "7"));
  EXPECT_TRUE(h.client->SentRequest(Jid("bob@vexa.test/x"), "b0"));
}

TEST(XmppClientTest, RegisterModeSkipsTheLogin) {
  ClientHarness h;
  XmppClientSettings settings = ClientHarness::Settings();
  settings.register_email = "alice@mail.test";
  settings.register_password = "secret";
  h.Start(settings, true);
  EXPECT_TRUE(h.client->IsRegisterMode());
  EXPECT_EQ(XmppClient::STATE_RESPONSE, TaskState(h.client));
  EXPECT_EQ(kClientHeader, h.socket->written);
  // No SASL handler was made: a login would have nothing to choose with,
  // but the registration goes on to its form.
  h.socket->Deliver(std::string(kServerHeader) + kTlsFeatures);
  h.socket->Deliver(kProceed);
  h.socket->Deliver(std::string(kServerHeader) + "<stream:features/>");
  EXPECT_NE(std::string::npos, h.socket->written.find("jabber:iq:register"));
}

TEST(XmppClientTest, ServerHostTextAndPublicServer) {
  // On the public talk server no identity element is sent, and without a
  // pre-login authenticator TLS still names the account's domain.
  ClientHarness h;
  XmppClientSettings settings = ClientHarness::Settings();
  settings.server =
      talk_base::SocketAddress(STR_PUBLIC_TALK_SERVER, 5222, false);
  settings.server.SetResolvedIP(0x7f000001);
  settings.resource = "";
  h.Start(settings);
  for (const char* piece :
       {kServerHeader, kTlsFeatures, kProceed, kServerHeader, kSaslFeatures})
    h.socket->Deliver(piece);
  EXPECT_EQ(std::vector<std::string>{"vexa.test"}, h.socket->tls);
  EXPECT_EQ(std::string::npos, h.socket->written.find("tessaline"));
  for (const char* piece : {kSuccess, kServerHeader, kBindFeatures})
    h.socket->Deliver(piece);
  // An empty resource lets the server choose.
  EXPECT_NE(std::string::npos,
            h.socket->written.find(
                "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>"));
}

}  // namespace
}  // namespace buzz
