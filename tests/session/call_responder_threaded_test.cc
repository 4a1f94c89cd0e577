// A whole cloud call on this machine: this process is the viewer (session
// manager, media session client, channel manager and media engine in the
// viewer's mode), call_responder in a second process is the desktop server
// in the server mode, and this test carries their stanzas as the XMPP
// server would, stamping each with its sender. P2P and RTP run over
// loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "session/zel_call.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tests/child_process.h"
#include "tests/session/call_watch.h"
#include "tests/session/hang_guard.h"
#include "tests/session/rtp_ports.h"
#include "tools/call_responder/call_endpoint.h"
#include "tools/call_responder/stanza_pipe.h"
#include "tools/call_responder/traffic.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace session_test {
namespace {

const char kViewer[] = "me@example.com/viewer";
const char kServer[] = "me@example.com/zelserver";
const char kStranger[] = "mallory@example.net/x";
const int64_t kMiB = 1 << 20;
// Moving the megabytes under a sanitizer on a loaded machine takes a while.
const int kTransferGuardMs = 240000;

class CallResponderThreadedTest : public ::testing::Test {
 protected:
  CallResponderThreadedTest() {
    setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
    std::vector<std::string> env = ports_.Environment();
    env.push_back("VEXA_P2P_ALLOW_LOOPBACK=1");
    env.push_back("VEXA_LOG=stderr");
    started_ = responder_.spawn(
        {test_support::bin("call_responder"), "--jid", kServer}, env);
    viewer_.reset(new call_peer::CallEndpoint(kViewer, 0, 0x7F000001));
    watch_.reset(new CallWatch(viewer_->client()));
    pipe_.reset(new call_peer::StanzaPipeEnd(
        viewer_->manager(), "v", [this](const std::string& line) {
          responder_.send(std::string("stanza ") + kViewer + " " + line);
        }));
  }
  ~CallResponderThreadedTest() override {
    pipe_.reset();
    watch_.reset();
    viewer_.reset();
    responder_.kill_now();
    unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
  }

  // One line of the responder: its stanzas go to the viewer (or are kept
  // when addressed to somebody else), its events are kept.
  void Handle(const std::string& line) {
    if (line.compare(0, 7, "stanza ") == 0) {
      std::string text = line.substr(7);
      std::unique_ptr<buzz::XmlElement> stanza(call_peer::ParseStanzaLine(text));
      ASSERT_TRUE(stanza) << text;
      if (stanza->Attr(buzz::QN_TO) == kViewer)
        EXPECT_TRUE(pipe_->Deliver(kServer, text));
      else
        elsewhere_.push_back(text);
      return;
    }
    events_.push_back(line);
  }
  // Serves this thread (the viewer's signalling) and the responder's output
  // until done() or ms.
  bool Pump(const std::function<bool()>& done, int ms = kHangGuardMs) {
    talk_base::Thread* thread = talk_base::Thread::Current();
    uint64_t end = talk_base::Time64() + ms;
    std::string line;
    while (!done()) {
      if (talk_base::Time64() >= end) return false;
      thread->ProcessMessages(2);
      // (a wait below 2 ms rounds down to none and reads nothing)
      while (responder_.next_line(&line, 2)) Handle(line);
    }
    return true;
  }
  bool Saw(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : events_) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool SawPrefix(const std::string& prefix) const {
    return CountPrefix(prefix) != 0;
  }
  // A session message of the stranger's, as the server delivers it.
  void FromStranger(const std::string& type, const std::string& sid,
                    const std::string& initiator, const std::string& body) {
    responder_.send(std::string("stanza ") + kStranger + " <iq to=\"" +
                    kServer + "\" type=\"set\" id=\"m" + type +
                    "\"><session xmlns=\"http://www.google.com/session\" type=\"" +
                    type + "\" id=\"" + sid + "\" initiator=\"" + initiator +
                    "\">" + body + "</session></iq>");
  }

  talk_base::AutoThread signaling_;
  RtpPorts ports_;
  test_support::child responder_;
  bool started_ = false;
  std::unique_ptr<call_peer::CallEndpoint> viewer_;
  std::unique_ptr<CallWatch> watch_;
  std::unique_ptr<call_peer::StanzaPipeEnd> pipe_;
  std::vector<std::string> events_;
  std::vector<std::string> elsewhere_;
};

TEST_F(CallResponderThreadedTest, WholeCallBetweenTwoProcesses) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(Pump([&] { return Saw("ready jid=" + std::string(kServer)); }));

  // The viewer's call: four sessions, all accepted, channels 0 to 3 open on
  // both sides.
  cricket::ZEL_Call* call = viewer_->PlaceCall(kServer);
  ASSERT_TRUE(Pump([&] {
    if (!watch_->AllOpen()) return false;
    for (int ch = 0; ch < 4; ++ch)
      if (!Saw("channel-open ch=" + std::to_string(ch))) return false;
    return true;
  }));
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_TRUE(watch_->Saw(ch, cricket::Session::STATE_RECEIVEDACCEPT)) << ch;
    EXPECT_TRUE(Saw("state ch=" + std::to_string(ch) + " SENTACCEPT")) << ch;
  }
  EXPECT_TRUE(Saw("call-created"));
  EXPECT_EQ(0, watch_->off_thread());
  // While the call runs nothing listens on every address, here or there.
  std::vector<std::string> any = AnyAddressSockets();
  EXPECT_TRUE(any.empty()) << any.front();
  any = AnyAddressSockets(responder_.pid());
  EXPECT_TRUE(any.empty()) << any.front();

  // The traffic: 1 MiB each way on the control channel, 4 MiB of video
  // messages to the viewer, 64 KiB on each data sub-channel, 200 RTP
  // payloads to the viewer.
  cricket::ZEL_MediaEngine* v = viewer_->engine();
  std::vector<call_peer::StreamResult> results(4);
  std::atomic<int> rtp_got{-1};
  Jobs jobs;
  jobs.Run([&] { rtp_got = call_peer::ReceiveRtpPayloads(v, 200, 160, kTransferGuardMs); });
  jobs.Run([&] { results[0] = call_peer::SendStream(v, 0, 1, kMiB, 16384); });
  jobs.Run([&] { results[1] = call_peer::ReceiveStream(v, 0, 2, kMiB, 10000); });
  jobs.Run([&] { results[2] = call_peer::ReceiveVideo(v, 3, 4 * kMiB); });
  jobs.Run([&] {
    results[3] = call_peer::SendStream(v, 3, 4, 64 * 1024, 8000);
    if (results[3].complete)
      results[3] = call_peer::ReceiveStream(v, 4, 5, 64 * 1024, 64 * 1024);
  });
  for (const char* command :
       {"recv 0 1048576 1", "send 0 1048576 2", "video 4194304 3 65536",
        "recv 3 65536 4", "send 4 65536 5", "rtp 200 8"})
    responder_.send(command);

  // Meanwhile a stranger tries to join and to end the viewer's session:
  // both are refused and change nothing.
  cricket::Session* control = call->sessions()[2];
  FromStranger("initiate", control->id().id_text(), kStranger,
               "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_DC +
                   "\"/><transport xmlns=\"http://www.google.com/transport/p2p\"/>");
  FromStranger("terminate", control->id().id_text(), kViewer, "");

  bool finished = Pump(
      [&] {
        return jobs.AllDone() && Saw("received ch=0 bytes=1048576 ok") &&
               Saw("sent ch=0 bytes=1048576 ok") &&
               Saw("sent ch=1 bytes=4194304 ok") &&
               Saw("received ch=3 bytes=65536 ok") &&
               Saw("sent ch=4 bytes=65536 ok") && SawPrefix("sent ch=2 ");
      },
      kTransferGuardMs);
  if (!finished) call->Terminate();  // ends the reads of a stuck channel
  Pump([&] { return jobs.AllDone(); });
  jobs.Join();
  ASSERT_TRUE(finished);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_TRUE(results[i].complete) << i << ": " << results[i].Text();
  EXPECT_GE(rtp_got.load(), 190);
  EXPECT_TRUE(Saw("sent ch=2 payloads=200"));

  EXPECT_EQ(2, CountPrefix(std::string("error-reply to=") + kStranger));
  EXPECT_EQ(2u, elsewhere_.size());
  for (const std::string& text : elsewhere_)
    EXPECT_NE(std::string::npos, text.find("type=\"error\"")) << text;
  EXPECT_EQ(cricket::Session::STATE_INPROGRESS, control->state());
  EXPECT_FALSE(SawPrefix("state ch=0 RECEIVEDTERMINATE"));

  // Hang-up: the responder's call goes, every channel of the viewer goes,
  // and the responder ends with none left.
  call->Terminate();
  ASSERT_TRUE(Pump([&] {
    return watch_->destroyed() == 1 && Saw("call-destroyed") &&
           v->live_channel_count() == 0;
  }));
  EXPECT_TRUE(Saw("state ch=2 RECEIVEDTERMINATE"));
  responder_.send("quit");
  ASSERT_TRUE(Pump([&] { return SawPrefix("bye "); }));
  EXPECT_TRUE(Saw("bye channels=0"));
  EXPECT_EQ(0, responder_.wait_exit(kHangGuardMs));
}

}  // namespace
}  // namespace session_test
