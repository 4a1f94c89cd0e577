// The transport base: channel creation and destruction on the worker, the
// connect flag, the queue of outgoing elements, the relayed channel states
// and the address checks of received candidates. A transport of the tests'
// own makes recording channels.
#include "p2p/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/transport_channel_impl.h"
#include "talk/base/thread.h"
#include "tests/p2p/port_test_util.h"
#include "tests/p2p/transport_test_util.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {
namespace {

using p2p_test::RecordingChannel;
using p2p_test::TransportListener;

typedef p2p_test::RecordingTransport TestTransport;

// One thread for signalling and channel work, served by the test.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() : transport_(&thread_, nullptr), listener_(&transport_) {}

  // Dispatches everything that is due now.
  void Run() {
    talk_base::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
  }

  talk_base::AutoThread thread_;
  TestTransport transport_;
  TransportListener listener_;
};

TEST_F(TransportTest, ConnectReachesEveryChannelOnce) {
  RecordingChannel* audio =
      transport_.Create("rtp");
  ASSERT_NE(nullptr, audio);
  EXPECT_EQ(audio, transport_.GetChannel("rtp"));
  EXPECT_EQ("t", audio->session_type());
  Run();
  EXPECT_EQ(0, audio->connects);
  EXPECT_TRUE(listener_.connecting.empty());

  transport_.ConnectChannels();
  transport_.ConnectChannels();
  Run();
  EXPECT_EQ(1, audio->connects);
  EXPECT_TRUE(transport_.connect_requested());
  EXPECT_EQ(std::vector<bool>{true}, listener_.connecting);

  // A channel made after the connect is connected at once; it is not the
  // only one, so nothing more is announced.
  RecordingChannel* video =
      transport_.Create("video");
  Run();
  EXPECT_EQ(1, video->connects);
  EXPECT_EQ(1u, listener_.connecting.size());

  // A repeated name gives the channel already there.
  EXPECT_EQ(video, transport_.CreateChannel("video", "t"));
  EXPECT_EQ(2u, transport_.created_on.size());

  transport_.OnSignalingReady();
  Run();
  EXPECT_EQ(1, audio->signaling_ready);
  EXPECT_EQ(1, video->signaling_ready);
}

TEST_F(TransportTest, LastChannelGoneWhileConnectingIsAnnounced) {
  transport_.CreateChannel("rtp", "t");
  transport_.ConnectChannels();
  Run();
  int before = RecordingChannel::destroyed();
  transport_.DestroyChannel("missing");
  transport_.DestroyChannel("rtp");
  EXPECT_EQ(before + 1, RecordingChannel::destroyed());
  EXPECT_EQ(nullptr, transport_.GetChannel("rtp"));
  Run();
  EXPECT_EQ((std::vector<bool>{true, false}), listener_.connecting);
}

TEST_F(TransportTest, ElementsWaitForConnectAndGoInOneBatch) {
  RecordingChannel* channel =
      transport_.Create("rtp");
  // Queued before any connect, then dropped by a reset.
  channel->Emit("dropped");
  transport_.ResetChannels();
  Run();
  EXPECT_EQ(1, channel->resets);
  EXPECT_FALSE(transport_.connect_requested());

  channel->Emit("a");
  channel->Emit("b");
  Run();
  EXPECT_TRUE(listener_.messages.empty());

  transport_.ConnectChannels();
  Run();
  ASSERT_EQ(1u, listener_.messages.size());
  // The base wraps each element in a transport element of its own, without
  // an xmlns attribute of its own (the printer makes up a prefix).
  EXPECT_EQ((std::vector<std::string>{
                "<ns:transport xmlns:ns=\"test:ns\"><ns:candidate id=\"a\"/>"
                "</ns:transport>",
                "<ns:transport xmlns:ns=\"test:ns\"><ns:candidate id=\"b\"/>"
                "</ns:transport>"}),
            listener_.messages[0]);

  // Once connected, each element is flushed as it comes.
  channel->Emit("c");
  Run();
  ASSERT_EQ(2u, listener_.messages.size());
  EXPECT_NE(std::string::npos, listener_.messages[1][0].find("id=\"c\""));
}

TEST_F(TransportTest, StatesFollowAnyChannelAndSignalOnlyOnChange) {
  RecordingChannel* a =
      transport_.Create("a");
  RecordingChannel* b =
      transport_.Create("b");
  a->set_writable(true);
  b->set_writable(true);
  a->set_readable(true);
  Run();
  a->set_writable(false);
  Run();
  EXPECT_TRUE(transport_.writable());
  b->set_writable(false);
  a->set_readable(false);
  Run();
  EXPECT_EQ((std::vector<bool>{true, false}), listener_.writable);
  EXPECT_EQ((std::vector<bool>{true, false}), listener_.readable);

  a->SignalRequestSignaling();
  Run();
  EXPECT_EQ(1, listener_.requests);
}

TEST_F(TransportTest, ForwardedElementReachesItsChannelOnly) {
  RecordingChannel* channel =
      transport_.Create("rtp");
  transport_.ForwardChannelMessage(
      "rtp", new buzz::XmlElement(buzz::QName(true, "", "x")));
  // Unknown name: the element is dropped (and freed) quietly.
  transport_.ForwardChannelMessage(
      "none", new buzz::XmlElement(buzz::QName(true, "", "y")));
  Run();
  EXPECT_EQ(std::vector<std::string>{"<x/>"}, channel->received);
}

// A reset while elements are queued and channels exist must neither block
// on the transport's own lock nor lose the channels.
TEST_F(TransportTest, ResetWithQueuedElementsDoesNotBlock) {
  RecordingChannel* channel =
      transport_.Create("rtp");
  transport_.ConnectChannels();
  Run();
  channel->Emit("queued");
  transport_.ResetChannels();
  Run();
  EXPECT_EQ(1, channel->resets);
  EXPECT_EQ(channel, transport_.GetChannel("rtp"));
}

struct AddressCase {
  const char* address;
  const char* port;
  const char* error;  // null: accepted
};

TEST_F(TransportTest, ParseAddressRules) {
  const AddressCase cases[] = {
      {"0.0.0.0", "5000", "candidate has address of zero"},
      {"127.0.0.1", "5000", "candidate has local IP address"},
      {"203.0.113.5", "23", "candidate has port below 1024, but not 80 or 443"},
      {"192.168.1.5", "443",
       "candidate has port of 80 or 443 with private IP address"},
      {"192.168.1.5", "5000", nullptr},
      {"203.0.113.5", "80", nullptr},
      {"203.0.113.5", "http", "candidate has port below 1024, but not 80 or 443"},
      {"203.0.113.5", "-5", "candidate has port below 1024, but not 80 or 443"},
      {"203.0.113.5", " 6000", nullptr},
      // A name is never looked up, so it reads as no address at all.
      {"localhost", "5000", "candidate has address of zero"},
      {"stun.example.invalid", "5000", "candidate has address of zero"},
      {"", "5000", "candidate has address of zero"},
  };
  buzz::XmlElement stanza(buzz::QName(true, "", "iq"));
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.port);
    buzz::XmlElement elem(kQnP2pCandidate);
    elem.SetAttr(QN_ADDRESS, c.address);
    elem.SetAttr(QN_PORT, c.port);
    talk_base::SocketAddress address;
    size_t errors = listener_.errors.size();
    bool ok = transport_.ParseAddress(&stanza, &elem, &address);
    EXPECT_EQ(c.error == nullptr, ok);
    if (c.error) {
      ASSERT_EQ(errors + 1, listener_.errors.size());
      EXPECT_EQ(c.error, listener_.errors.back());
      EXPECT_EQ("bad-request", listener_.last_error_name);
      EXPECT_EQ("modify", listener_.last_error_type);
    } else {
      EXPECT_EQ(errors, listener_.errors.size());
      EXPECT_EQ(atoi(c.port), address.port());
    }
  }
}

TEST_F(TransportTest, LoopbackAddressesPassWithTheLoopbackSetting) {
  setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
  buzz::XmlElement stanza(buzz::QName(true, "", "iq"));
  buzz::XmlElement elem(kQnP2pCandidate);
  elem.SetAttr(QN_ADDRESS, "127.0.0.1");
  elem.SetAttr(QN_PORT, "40000");
  talk_base::SocketAddress address;
  EXPECT_TRUE(transport_.ParseAddress(&stanza, &elem, &address));
  unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
  EXPECT_EQ(0x7F000001u, address.ip());
}

// Signalling and worker on two threads: channels are made and deleted on
// the worker while the caller waits, and the worker's state changes come
// back to the signalling thread.
TEST(TransportThreadedTest, ChannelWorkRunsOnTheWorker) {
  talk_base::AutoThread signaling;
  talk_base::Thread worker;
  worker.Start();
  {
    TestTransport transport(&signaling, &worker);
    TransportListener listener(&transport);
    RecordingChannel* channel =
        transport.Create("rtp");
    ASSERT_NE(nullptr, channel);
    transport.CreateChannel("video", "t");
    ASSERT_EQ(2u, transport.created_on.size());
    EXPECT_EQ(&worker, transport.created_on[0]);

    transport.ConnectChannels();
    EXPECT_TRUE(p2p_test::RunUntil(
        &signaling, [&] { return listener.connecting.size() == 1; },
        p2p_test::kHangGuardMs));

    struct SetWritable : public talk_base::MessageHandler {
      explicit SetWritable(RecordingChannel* c) : channel(c) {}
      void OnMessage(talk_base::Message*) override {
        channel->set_writable(true);
        channel->Emit("from-worker");
      }
      RecordingChannel* channel;
    } set_writable(channel);
    worker.Post(&set_writable);
    EXPECT_TRUE(p2p_test::RunUntil(
        &signaling,
        [&] { return !listener.writable.empty() && !listener.messages.empty(); },
        p2p_test::kHangGuardMs));
    EXPECT_TRUE(transport.writable());

    transport.DestroyChannel("video");
    ASSERT_EQ(1u, transport.destroyed_on.size());
    EXPECT_EQ(&worker, transport.destroyed_on[0]);
    EXPECT_EQ(nullptr, transport.GetChannel("video"));
  }
  worker.Stop();
  worker.Join();
}

}  // namespace
}  // namespace cricket
