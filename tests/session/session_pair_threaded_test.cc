// Two session managers with the P2P transport on worker threads of their
// own, over real loopback sockets, signalling through the in-memory
// router: the viewer's four sessions reach the accepted state, their
// channels become writable, and everything ends and is destroyed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "p2p/basic_port_allocator.h"
#include "p2p/transport_channel.h"
#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "tests/p2p/allocator_test_util.h"
#include "tests/session/hang_guard.h"
#include "tests/session/session_pair.h"

namespace session_test {
namespace {

using cricket::Session;

// Every state each session signalled, from whichever thread; and how many
// sessions are alive.
class StateLog : public sigslot::has_slots {
 public:
  void Watch(cricket::SessionManager* manager) {
    manager->SignalSessionCreate.connect(this, &StateLog::OnCreate);
    manager->SignalSessionDestroy.connect(this, &StateLog::OnDestroy);
  }
  bool Saw(Session* session, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_[session].count(state) != 0;
  }
  int live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }
  std::vector<int> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  void OnCreate(Session* session, bool received) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++live_;
    }
    session->SignalState.connect(this, &StateLog::OnState);
    session->SignalError.connect(this, &StateLog::OnError);
  }
  void OnError(Session* session, Session::Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(error);
  }
  void OnDestroy(Session* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_;
    states_.erase(session);
  }
  void OnState(Session* session, Session::State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    states_[session].insert(state);
  }

  std::mutex mutex_;
  std::map<Session*, std::set<int>> states_;
  std::vector<int> errors_;
  int live_ = 0;
};

// The viewer's sessions: type (as the call client names it) and the
// channel its call opens on it.
struct ViewerSession {
  std::string type;
  std::string channel;
};

class SessionPairThreadedTest : public ::testing::Test {
 protected:
  SessionPairThreadedTest() {
    // Before any thread reads it.
    setenv("VEXA_P2P_ALLOW_LOOPBACK", "1", 1);
    net_a_.Add("lo", 0x7F000001);
    net_b_.Add("lo", 0x7F000001);
    worker_a_.Start();
    worker_b_.Start();
    pair_.reset(new SessionPair(&alloc_a_, &worker_a_, &alloc_b_, &worker_b_));
    pair_->calls_b.accept_incoming = true;
    log_.Watch(&pair_->a);
    log_.Watch(&pair_->b);
  }
  ~SessionPairThreadedTest() override {
    pair_->TerminateAll();
    pair_.reset();
    worker_a_.Stop();
    worker_b_.Stop();
    unsetenv("VEXA_P2P_ALLOW_LOOPBACK");
    unsetenv("VEXA_SESSION_TIMEOUT");
  }

  // Initiates the session as the viewer's call does: the data channel's
  // name follows "Common session:", and the channel exists before the
  // initiate, so that it starts connecting with it.
  Session* Initiate(cricket::MediaCall* call, const ViewerSession& v) {
    std::string type = v.type, channel_name;
    size_t common = v.type.find("Common session");
    if (common != std::string::npos) {
      size_t colon = v.type.find(':');
      channel_name =
          colon == std::string::npos ? v.type : v.type.substr(colon + 1);
      type = "Common session";
    }
    Session* s = pair_->client_a.CreateSession(call, type);
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->CreateChannel(v.channel));
    EXPECT_TRUE(s->Initiate(kServerJid, nullptr,
                            cricket::MediaSessionClient::CreateOffer(
                                type, false, channel_name)));
    return s;
  }

  bool Established(Session* a) {
    Session* b = pair_->b.GetSession(a->id());
    return b && a->state() == Session::STATE_INPROGRESS &&
           b->state() == Session::STATE_INPROGRESS &&
           log_.Saw(a, Session::STATE_CHANNEL_WRITABLE) &&
           log_.Saw(b, Session::STATE_CHANNEL_WRITABLE);
  }

  talk_base::AutoThread signaling_;
  talk_base::Thread worker_a_;
  talk_base::Thread worker_b_;
  p2p_test::FakeNetworkManager net_a_;
  p2p_test::FakeNetworkManager net_b_;
  cricket::BasicPortAllocator alloc_a_{&net_a_};
  cricket::BasicPortAllocator alloc_b_{&net_b_};
  StateLog log_;
  std::unique_ptr<SessionPair> pair_;
};

TEST_F(SessionPairThreadedTest, ViewerSessionsConnectAndEnd) {
  const ViewerSession viewer[] = {
      {cricket::NS_JINGLE_RTP, "rtp"},
      {cricket::NS_GOOGLE_SESSION_RV, "rvideo"},
      {cricket::NS_GOOGLE_SESSION_DC, "control"},
      {"Common session:data", "data"},
  };
  cricket::MediaCall* call = pair_->client_a.CreateCall(false, false);
  std::vector<Session*> sessions;
  for (const ViewerSession& v : viewer) sessions.push_back(Initiate(call, v));

  ASSERT_TRUE(RunUntil(
      [&] {
        for (Session* s : sessions)
          if (!Established(s)) return false;
        return true;
      },
      kHangGuardMs));

  // What the desktop server made of each offer.
  const cricket::SessionDescription* offers[4];
  for (int i = 0; i < 4; ++i) {
    Session* b = pair_->b.GetSession(sessions[i]->id());
    ASSERT_TRUE(b);
    EXPECT_EQ(kViewerJid, b->remote_name());
    EXPECT_EQ(Session::STATE_INPROGRESS, b->state());
    offers[i] = b->remote_description();
  }
  EXPECT_TRUE(cricket::GetFirstAudioContent(offers[0]));
  EXPECT_FALSE(cricket::GetFirstVideoContent(offers[0]));
  EXPECT_TRUE(cricket::GetFirstRVideoContent(offers[1]));
  EXPECT_TRUE(cricket::GetFirstControlContent(offers[2]));
  EXPECT_TRUE(cricket::GetFirstCommonContent(offers[3]));
  const cricket::ContentInfo* channel =
      cricket::GetFirstChannelNameContent(offers[3]);
  ASSERT_TRUE(channel);
  EXPECT_EQ("data", channel->name);
  // All four in the desktop server's one incoming call.
  ASSERT_EQ(1u, pair_->calls_b.live.size());
  EXPECT_EQ(4u, pair_->calls_b.live[0]->sessions.size());

  // Candidates went as transport-info; both sides answered every message.
  EXPECT_GT(pair_->router.Count("type=\"transport-info\""), 0);
  EXPECT_GT(pair_->router.Count("<candidate name="), 0);
  EXPECT_EQ(0, pair_->router.Count("type=\"error\""));
  EXPECT_EQ(0, pair_->router.Count("type=\"candidates\""));

  // The viewer hangs up: every session ends on both sides.
  for (Session* s : sessions) EXPECT_TRUE(s->Terminate());
  ASSERT_TRUE(RunUntil(
      [&] {
        Settle();
        return log_.live() == 0 && pair_->router.in_flight() == 0;
      },
      kHangGuardMs));
  EXPECT_EQ(4, pair_->router.Count("type=\"terminate\""));
}

// A peer of the old form offers no transport element: both sides move to
// the candidates form, and the channel still connects.
TEST_F(SessionPairThreadedTest, OldFormWithoutTransportElements) {
  pair_->router.filter = [](buzz::XmlElement* stanza) {
    buzz::XmlElement* session = stanza->FirstNamed(cricket::QN_SESSION);
    if (session && session->Attr(buzz::QN_TYPE) == "initiate")
      session->ClearNamedChildren(cricket::kQnP2pTransport);
    return true;
  };
  cricket::MediaCall* call = pair_->client_a.CreateCall(false, false);
  Session* s = Initiate(call, {cricket::NS_GOOGLE_SESSION_DC, "control"});
  ASSERT_TRUE(RunUntil([&] { return Established(s); }, kHangGuardMs));
  EXPECT_TRUE(s->compatibility_mode());
  EXPECT_TRUE(pair_->b.GetSession(s->id())->compatibility_mode());
  EXPECT_EQ(0, pair_->router.Count("transport-accept"));
  EXPECT_GT(pair_->router.Count("type=\"candidates\""), 0);
  EXPECT_EQ(0, pair_->router.Count("type=\"error\""));
}

// A peer that never answers: the channel cannot become writable, and the
// session ends when its time-out (shortened to a second) runs out.
TEST_F(SessionPairThreadedTest, UnwritableTransportEndsTheSession) {
  setenv("VEXA_SESSION_TIMEOUT", "1", 1);
  pair_.reset(new SessionPair(&alloc_a_, &worker_a_, &alloc_b_, &worker_b_));
  log_.Watch(&pair_->a);
  pair_->router.filter = [](buzz::XmlElement* stanza) {
    return stanza->Attr(buzz::QN_TO) != kServerJid;
  };
  cricket::MediaCall* call = pair_->client_a.CreateCall(false, false);
  const uint64_t start = talk_base::Time64();
  Initiate(call, {cricket::NS_GOOGLE_SESSION_DC, "control"});
  ASSERT_TRUE(RunUntil([&] { return log_.live() == 0; }, kHangGuardMs));
  EXPECT_GE(static_cast<int64_t>(talk_base::Time64() - start), 1000);
  EXPECT_EQ(std::vector<int>{Session::ERROR_TIME}, log_.errors());
  EXPECT_EQ(1, pair_->router.Count("type=\"terminate\""));
}

// Counts what one channel receives, on the worker thread that raises the
// channel's packet signal.
class PacketSink : public sigslot::has_slots {
 public:
  // With leave_when_destroyed the sink deletes itself when told that its
  // channel is destroyed, as a listener that lets go then may.
  PacketSink(cricket::TransportChannel* channel, bool leave_when_destroyed) {
    channel->SignalReadPacket.connect(this, &PacketSink::OnPacket);
    if (leave_when_destroyed)
      channel->SignalDestroyed.connect(this, &PacketSink::OnDestroyed);
  }
  ~PacketSink() override { alive_ = 0; }
  int packets() const { return packets_; }

 private:
  void OnDestroyed(cricket::TransportChannel* channel) { delete this; }
  void OnPacket(cricket::TransportChannel* channel, const char* data, size_t len) {
    // A packet raised into a sink that its owner already deleted lands
    // here on freed memory (the sanitizers see it) or on a dead sink.
    EXPECT_EQ(kAlive, alive_.load());
    ++packets_;
    // A slow listener keeps the worker inside the emission a while.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  static constexpr int kAlive = 0x5a5a;
  std::atomic<int> alive_{kAlive};
  std::atomic<int> packets_{0};
};

// The desktop server's side destroys channels while the viewer's threads
// keep sending to them: once DestroyChannel has returned, the worker raises
// nothing more through the channel, so its listeners may go at once.
TEST_F(SessionPairThreadedTest, ChannelsDestroyedUnderTraffic) {
  const int kChannels = 16;
  cricket::MediaCall* call = pair_->client_a.CreateCall(false, false);
  Session* a = Initiate(call, {cricket::NS_GOOGLE_SESSION_DC, "control"});
  ASSERT_TRUE(RunUntil([&] { return Established(a); }, kHangGuardMs));
  Session* b = pair_->b.GetSession(a->id());
  ASSERT_TRUE(b);

  std::vector<cricket::TransportChannel*> senders, receivers;
  std::vector<PacketSink*> sinks;
  for (int i = 0; i < kChannels; ++i) {
    std::string name = "t" + std::to_string(i);
    senders.push_back(a->CreateChannel(name));
    receivers.push_back(b->CreateChannel(name));
    ASSERT_TRUE(senders.back() && receivers.back());
    // Half the sinks go when told, half right after the destruction.
    sinks.push_back(new PacketSink(receivers.back(), i % 2 == 0));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      char packet[600] = {0};
      while (!stop) {
        for (cricket::TransportChannel* channel : senders)
          channel->SendPacket(packet, sizeof(packet));
        std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(RunUntil(
      [&] {
        for (PacketSink* sink : sinks)
          if (sink->packets() < 20) return false;
        return true;
      },
      kHangGuardMs));

  // Each channel goes while packets for it keep arriving; its listener
  // with it or right after.
  for (int i = 0; i < kChannels; ++i) {
    b->DestroyChannel(receivers[i]);
    if (i % 2 != 0) delete sinks[i];
    Settle();
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(b->GetChannel("t0"));
}

}  // namespace
}  // namespace session_test
