// The call object: the sessions and channels of its session types, and a
// whole call between a viewer and a desktop server in one process (P2P over
// loopback, stanzas through the in-memory router): four sessions accepted,
// channels 0 to 3 open, bytes on every channel, the connection monitor, and
// hang-up leaving no channel behind.
#include "session/zel_call.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "session/control_channel.h"
#include "session/media_content_description.h"
#include "session/sound_channel.h"
#include "session/video_channel.h"
#include "tests/session/call_watch.h"
#include "tests/session/hang_guard.h"
#include "tests/session/rtp_ports.h"
#include "tests/session/session_router.h"
#include "tools/call_responder/call_answerer.h"
#include "tools/call_responder/call_endpoint.h"
#include "tools/call_responder/traffic.h"

namespace session_test {
namespace {

const char kViewer[] = "me@example.com/viewer";
const char kServer[] = "me@example.com/zelserver";
const uint32_t kLoopback = 0x7F000001;

// A viewer's endpoint that talks to nobody.
class ZelCallTest : public ::testing::Test {
 protected:
  ZelCallTest() : viewer_(kViewer, 0, kLoopback) {}

  cricket::ZEL_Call* NewCall(bool video) {
    return static_cast<cricket::ZEL_Call*>(
        viewer_.client()->CreateCall(video, false));
  }

  talk_base::AutoThread signaling_;
  RtpPorts ports_;
  call_peer::CallEndpoint viewer_;
};

TEST_F(ZelCallTest, SessionTypesAndTheirChannels) {
  cricket::ZEL_Call* call = NewCall(false);
  struct Case {
    std::string type;     // as initiated
    std::string session;  // the session's type
    std::string channel;  // the offer's channel name ("" when none)
  };
  const Case cases[] = {
      {"Common session:data", "Common session", "data"},
      {"Common session:", "Common session", ""},
      {"Common session", "Common session", "Common session"},
      {"x-Common session:files", "Common session", "files"},
  };
  for (const Case& c : cases) {
    cricket::Session* s = call->InitiateSession(buzz::Jid(kServer), c.type);
    ASSERT_NE(nullptr, s) << c.type;
    EXPECT_EQ(c.session, s->session_type()) << c.type;
    const cricket::ContentInfo* name =
        cricket::GetFirstChannelNameContent(s->description());
    if (c.channel.empty()) {
      EXPECT_TRUE(name == nullptr || name->name.empty()) << c.type;
    } else {
      ASSERT_NE(nullptr, name) << c.type;
      EXPECT_EQ(c.channel, name->name) << c.type;
    }
    // Whatever the offer names, the data channel is "data".
    ASSERT_NE(nullptr, call->control_channel(s)) << c.type;
    EXPECT_EQ("data", call->control_channel(s)->name()) << c.type;
    EXPECT_EQ(cricket::Session::STATE_SENTINITIATE, s->state());
  }
  // A type nobody registered makes no session.
  EXPECT_EQ(nullptr, call->InitiateSession(buzz::Jid(kServer), "urn:unknown"));

  // The viewer's RTP session: a sound channel only; with video, a video
  // channel beside it that knows the sound channel.
  cricket::Session* audio =
      call->InitiateSession(buzz::Jid(kServer), cricket::NS_JINGLE_RTP);
  EXPECT_NE(nullptr, call->sound_channel(audio));
  EXPECT_EQ(nullptr, call->video_channel(audio));
  cricket::ZEL_Call* video_call = NewCall(true);
  cricket::Session* both =
      video_call->InitiateSession(buzz::Jid(kServer), cricket::NS_JINGLE_RTP);
  ASSERT_NE(nullptr, video_call->video_channel(both));
  EXPECT_EQ(video_call->sound_channel(both),
            video_call->video_channel(both)->voice_channel());
  // The control and rvideo sessions carry their data channels.
  cricket::Session* control =
      call->InitiateSession(buzz::Jid(kServer), cricket::NS_GOOGLE_SESSION_DC);
  cricket::Session* rvideo =
      call->InitiateSession(buzz::Jid(kServer), cricket::NS_GOOGLE_SESSION_RV);
  EXPECT_EQ("control", call->control_channel(control)->name());
  EXPECT_EQ("rvideo", call->control_channel(rvideo)->name());
  EXPECT_EQ(7u, call->sessions().size());
}

TEST_F(ZelCallTest, RemovalDestroysChannelsAndTheLastOneTheCall) {
  CallWatch watch(viewer_.client());
  cricket::ZEL_Call* call = NewCall(false);
  cricket::Session* a =
      call->InitiateSession(buzz::Jid(kServer), cricket::NS_JINGLE_RTP);
  cricket::Session* b =
      call->InitiateSession(buzz::Jid(kServer), cricket::NS_GOOGLE_SESSION_DC);
  EXPECT_EQ(2, viewer_.engine()->live_channel_count());
  call->RemoveSession(a);
  EXPECT_EQ(1, viewer_.engine()->live_channel_count());
  call->RemoveSession(a);  // a second removal finds nothing
  // Message 1 finds a session left: the call stays.
  Settle();
  EXPECT_EQ(0, watch.destroyed());
  // The session manager destroys the last one: the call goes with it.
  viewer_.manager()->DestroySession(b);
  Settle();
  EXPECT_EQ(1, watch.destroyed());
  EXPECT_EQ(0, viewer_.engine()->live_channel_count());
  viewer_.manager()->DestroySession(a);
}

// Both ends in one process.
class ZelCallPairThreadedTest : public ::testing::Test {
 protected:
  ZelCallPairThreadedTest() {
    setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
    viewer_.reset(new call_peer::CallEndpoint(kViewer, 0, kLoopback));
    server_.reset(new call_peer::CallEndpoint(kServer, 1, kLoopback));
    router_.reset(new SessionRouter);
    router_->Attach(viewer_->manager(), kViewer);
    router_->Attach(server_->manager(), kServer);
    answerer_.reset(new call_peer::CallAnswerer(
        server_->client(), [](const std::string&) {}));
    viewer_watch_.reset(new CallWatch(viewer_->client()));
    server_watch_.reset(new CallWatch(server_->client()));
  }
  ~ZelCallPairThreadedTest() override {
    server_watch_.reset();
    viewer_watch_.reset();
    answerer_.reset();
    server_.reset();
    viewer_.reset();
    router_.reset();
    unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
  }

  // Serves the signalling thread until done() or the guard.
  bool Until(const std::function<bool()>& done) {
    return RunUntil(done, kHangGuardMs);
  }

  talk_base::AutoThread signaling_;
  RtpPorts ports_;
  std::unique_ptr<call_peer::CallEndpoint> viewer_;
  std::unique_ptr<call_peer::CallEndpoint> server_;
  std::unique_ptr<SessionRouter> router_;
  std::unique_ptr<call_peer::CallAnswerer> answerer_;
  std::unique_ptr<CallWatch> viewer_watch_;
  std::unique_ptr<CallWatch> server_watch_;
};

// Connection reports of the viewer's sound channel.
class ConnectionReports : public sigslot::has_slots {
 public:
  void OnReport(cricket::ZEL_Call* call,
                const std::vector<cricket::ConnectionInfo>& infos) {
    reports.push_back(infos);
  }
  std::vector<std::vector<cricket::ConnectionInfo>> reports;
};

TEST_F(ZelCallPairThreadedTest, WholeCallOnLoopback) {
  cricket::ZEL_Call* call = viewer_->PlaceCall(kServer);
  ASSERT_EQ(4u, call->sessions().size());
  ASSERT_TRUE(Until([&] {
    return viewer_watch_->AllOpen() && server_watch_->AllOpen();
  }));
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_TRUE(viewer_watch_->Saw(channel, cricket::Session::STATE_RECEIVEDACCEPT));
    EXPECT_TRUE(server_watch_->Saw(channel, cricket::Session::STATE_SENTACCEPT));
  }
  EXPECT_EQ(1, server_watch_->created());
  // Channel-open (15) too reaches the calls' listeners on the signalling
  // thread, not on the worker where the transport reports it.
  EXPECT_EQ(0, viewer_watch_->off_thread());
  EXPECT_EQ(0, server_watch_->off_thread());
  ASSERT_NE(nullptr, answerer_->call());
  EXPECT_EQ(4u, answerer_->call()->sessions().size());
  std::vector<std::string> any = AnyAddressSockets();
  EXPECT_TRUE(any.empty()) << any.front();

  // Traffic on every channel at once, while this thread signals.
  cricket::ZEL_MediaEngine* v = viewer_->engine();
  cricket::ZEL_MediaEngine* s = server_->engine();
  const int64_t kBytes = 256 * 1024;
  std::vector<call_peer::StreamResult> results(8);
  std::atomic<int> rtp_got{-1};
  Jobs jobs;
  jobs.Run([&] { rtp_got = call_peer::ReceiveRtpPayloads(v, 100, 160, kHangGuardMs); });
  jobs.Run([&] { results[0] = call_peer::SendStream(v, 0, 1, kBytes, 16384); });
  jobs.Run([&] { results[1] = call_peer::ReceiveStream(s, 0, 1, kBytes, 7000); });
  jobs.Run([&] { results[2] = call_peer::SendStream(s, 0, 2, kBytes, 16384); });
  jobs.Run([&] { results[3] = call_peer::ReceiveStream(v, 0, 2, kBytes, 9000); });
  jobs.Run([&] { results[4] = call_peer::SendVideo(s, 3, 2 * kBytes, 40000); });
  jobs.Run([&] { results[5] = call_peer::ReceiveVideo(v, 3, 2 * kBytes); });
  jobs.Run([&] {
    results[6] = call_peer::SendStream(v, 3, 4, 64 * 1024, 8000);
    results[6] = call_peer::ReceiveStream(v, 4, 5, 64 * 1024, 64 * 1024);
  });
  jobs.Run([&] {
    results[7] = call_peer::SendStream(s, 4, 5, 64 * 1024, 8000);
    results[7] = call_peer::ReceiveStream(s, 3, 4, 64 * 1024, 64 * 1024);
  });
  jobs.Run([&] { call_peer::SendRtpPayloads(s, 100, 8, 160); });
  bool finished = Until([&] { return jobs.AllDone(); });
  if (!finished) call->Terminate();  // ends the reads of a stuck stream
  Until([&] { return jobs.AllDone(); });
  jobs.Join();
  ASSERT_TRUE(finished);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_TRUE(results[i].complete) << i << ": " << results[i].Text();
  EXPECT_GE(rtp_got.load(), 95);

  // The connection monitor of the RTP session's channel.
  ConnectionReports monitor;
  call->SignalConnectionMonitor.connect(&monitor, &ConnectionReports::OnReport);
  cricket::Session* rtp = call->sessions()[0];
  call->StartConnectionMonitor(rtp, 100);
  ASSERT_TRUE(Until([&] { return monitor.reports.size() >= 2; }));
  call->StopConnectionMonitor(rtp);
  const auto& first = monitor.reports[0];
  ASSERT_FALSE(first.empty());
  int best = 0;
  for (const cricket::ConnectionInfo& info : first) {
    EXPECT_TRUE(info.new_connection);
    EXPECT_NE(nullptr, info.key);
    best += info.best_connection;
    if (info.best_connection) {
      EXPECT_TRUE(info.writable);
      EXPECT_EQ("udp", info.local_candidate.protocol);
      EXPECT_GT(info.recv_total_bytes, 0u);  // the RTP that came in
    }
  }
  EXPECT_EQ(1, best);
  for (const cricket::ConnectionInfo& info : monitor.reports[1]) {
    for (const cricket::ConnectionInfo& earlier : first) {
      if (info.key == earlier.key) {
        EXPECT_FALSE(info.new_connection);
      }
    }
  }

  // Hang-up: every session ends on both sides, both calls go, and with
  // them every channel of both engines.
  call->Terminate();
  ASSERT_TRUE(Until([&] {
    return viewer_watch_->destroyed() == 1 && server_watch_->destroyed() == 1 &&
           v->live_channel_count() == 0 && s->live_channel_count() == 0;
  }));
  EXPECT_EQ(4, router_->Count("type=\"terminate\""));
  EXPECT_EQ(0, router_->Count("type=\"error\""));
}

}  // namespace
}  // namespace session_test
