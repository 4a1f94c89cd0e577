// The media session client: its registrations, and how it gathers the
// sessions one peer initiates into one incoming call.
#include "session/media_session_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/session/session_fixture.h"

namespace session_test {
namespace {

using cricket::MediaCall;
using cricket::Session;

// The ids of created and destroyed calls. A member of its own, so that it
// leaves the client's signals before the fixture's client goes.
struct CallLog : public sigslot::has_slots {
  // Keeps ids rather than pointers, so the vectors stay meaningful after the client has deleted
  // the calls.
  void OnCreate(MediaCall* call) { created.push_back(call->id()); }
  void OnDestroy(MediaCall* call) { destroyed.push_back(call->id()); }
  std::vector<uint32_t> created;
  std::vector<uint32_t> destroyed;
};

// Runs in the fixture's default server mode, and log_ hears every call the fixture's client
// creates or destroys.
class MediaSessionClientTest : public ScriptedPeerTest {
 protected:
  // The references alias log_'s vectors; log_ is declared before them, so it is built before they
  // bind to it.
  MediaSessionClientTest()
      : created(log_.created), destroyed(log_.destroyed) {
    client_.SignalCallCreate.connect(&log_, &CallLog::OnCreate);
    client_.SignalCallDestroy.connect(&log_, &CallLog::OnDestroy);
  }

  // Casts whatever call the client maps to the session; a session with no call mapped to it gives
  // null.
  TestCall* CallOf(Session* session) {
    return static_cast<TestCall*>(client_.GetCallForSession(session));
  }

  CallLog log_;
  std::vector<uint32_t>& created;
  std::vector<uint32_t>& destroyed;
};

TEST_F(MediaSessionClientTest, RegistersForTheFiveSessionTypes) {
  // Made outside the block so it outlives the client and can be asked afterwards whether the
  // registrations were removed.
  cricket::SessionManager manager(nullptr, nullptr);
  const std::string types[] = {
      cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP,
      cricket::NS_GOOGLE_SESSION_DC, cricket::NS_GOOGLE_SESSION_RV,
      cricket::NS_GOOGLE_SESSION_PV};
  {
    // Declared before the client, so the factory is destroyed after it.
    TestCallFactory calls;
    cricket::MediaSessionClient client(buzz::Jid(kMe), &manager, &calls,
                                       cricket::MediaSessionClient::kViewerMode);
    for (const std::string& type : types)
      EXPECT_EQ(&client, manager.GetClient(type)) << type;
    EXPECT_EQ(nullptr, manager.GetClient(cricket::NS_CHANNEL_NAME));
  }
  // The client's destructor has removed each of the five registrations.
  for (const std::string& type : types)
    EXPECT_EQ(nullptr, manager.GetClient(type)) << type;
}

TEST_F(MediaSessionClientTest, OnePeerAtATimeFillsTheIncomingCall) {
  ReceiveInitiate(kPeer, "1");
  ReceiveInitiate(kPeer, "2");
  Session* s1 = Find("1", kPeer);
  Session* s2 = Find("2", kPeer);
  ASSERT_TRUE(s1 && s2);
  // Both initiates come from the same peer, so the client made a single call and put the second
  // session into it too.
  ASSERT_EQ(1u, created.size());
  TestCall* incoming = CallOf(s1);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming, CallOf(s2));
  EXPECT_TRUE(incoming->video());
  EXPECT_EQ((std::vector<Session*>{s1, s2}), incoming->sessions);
  // Drains the transcript so the next Sent() shows only the replies to the other resource.
  Sent();

  // Another resource of the account is another peer: rejected.
  ReceiveInitiate(kPeer2, "3");
  Session* s3 = Find("3", kPeer2);
  // The replies go to kPeer2 rather than Sent's default peer, hence the to suffixes.
  EXPECT_EQ((std::vector<std::string>{
                "reject to " + std::string(kPeer2),
                "ack to " + std::string(kPeer2)}),
            Sent());
  EXPECT_EQ(nullptr, s3);  // rejected sessions end at once
  EXPECT_EQ(1u, created.size());

  // Once the call is gone the second peer gets a new incoming call.
  client_.DestroyCall(incoming);
  // After DestroyCall the first session no longer maps to any call.
  EXPECT_EQ(nullptr, CallOf(s1));
  ReceiveInitiate(kPeer2, "4");
  Session* s4 = Find("4", kPeer2);
  ASSERT_TRUE(s4);
  // kPeer2 is no longer refused: a second call is created, and its id is the newest in the log.
  EXPECT_EQ(2u, created.size());
  EXPECT_EQ(created.back(), CallOf(s4)->id());
}

TEST_F(MediaSessionClientTest, DestroyingAnyCallFreesThePeer) {
  ReceiveInitiate(kPeer, "1");
  Session* s1 = Find("1", kPeer);
  TestCall* incoming = CallOf(s1);
  // An outgoing call never becomes the incoming call.
  MediaCall* outgoing = client_.CreateCall(false, false);
  EXPECT_NE(incoming, outgoing);
  client_.DestroyCall(outgoing);
  // The peer is free again: another peer joins the existing incoming call.
  ReceiveInitiate(kPeer2, "2");
  // Destroying the outgoing call, not the incoming one, was enough: kPeer2's session goes into
  // kPeer's incoming call instead of being rejected.
  Session* s2 = Find("2", kPeer2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(incoming, CallOf(s2));
}

TEST_F(MediaSessionClientTest, CallThatCannotTakeASessionKeepsNoEntry) {
  // The factory's calls refuse incoming sessions, so the session lives on with no call mapped to
  // it while the call stays in calls_.live.
  calls_.refuse_incoming = true;
  ReceiveInitiate(kPeer, "1");
  Session* s1 = Find("1", kPeer);
  ASSERT_TRUE(s1);
  EXPECT_EQ(nullptr, CallOf(s1));
  ASSERT_EQ(1u, calls_.live.size());
  TestCall* incoming = calls_.live[0];
  client_.DestroyCall(incoming);
  // The session ends later without reaching the deleted call.
  s1->Terminate();
  // Settle runs the queued termination; the session must end without the client reaching the call
  // deleted above.
  Settle();
  EXPECT_FALSE(Alive(s1));
}

TEST_F(MediaSessionClientTest, DestroyedCallLeavesNoSessionPointingAtIt) {
  MediaCall* call = client_.CreateCall(false, false);
  Session* s = client_.CreateSession(call, cricket::NS_GOOGLE_SESSION_DC);
  ASSERT_TRUE(s);
  EXPECT_EQ(call, client_.GetCallForSession(s));
  client_.DestroyCall(call);
  EXPECT_EQ(nullptr, client_.GetCallForSession(s));
  s->Terminate();
  Settle();
  EXPECT_FALSE(Alive(s));
  // A null call with a namespace the client never registered yields no session.
  EXPECT_EQ(nullptr, client_.CreateSession(nullptr, "urn:not-mine"));
}

TEST_F(MediaSessionClientTest, FocusAndJoin) {
  MediaCall* a = client_.CreateCall(false, false);
  MediaCall* b = client_.CreateCall(false, false);
  // Saved now because JoinCalls destroys b.
  const uint32_t b_id = b->id();
  client_.SetFocus(a);
  EXPECT_EQ(1, static_cast<TestCall*>(a)->enabled);

  Session* sb = client_.CreateSession(b, cricket::NS_GOOGLE_SESSION_RV);
  // sb is put into b's session list by hand; after the join it is in a's list and maps to a, and b
  // is the only call destroyed.
  static_cast<TestCall*>(b)->sessions.push_back(sb);
  client_.JoinCalls(a, b);
  EXPECT_EQ(a, client_.GetCallForSession(sb));
  EXPECT_EQ((std::vector<Session*>{sb}), static_cast<TestCall*>(a)->sessions);
  EXPECT_EQ(std::vector<uint32_t>{b_id}, destroyed);
}

TEST_F(MediaSessionClientTest, DestructorDestroysCallsSmallestIdFirst) {
  cricket::SessionManager manager(nullptr, nullptr);
  TestCallFactory calls;
  // With the factory started at 5 the three calls carry the ids 3 to 5, and the destructor reports
  // them in ascending order.
  calls.next_id = 5;
  // Outlives the client so it can collect the destroy signals sent by the client's destructor.
  CallLog log;
  {
    cricket::MediaSessionClient client(buzz::Jid(kMe), &manager, &calls,
                                       cricket::MediaSessionClient::kViewerMode);
    client.SignalCallDestroy.connect(&log, &CallLog::OnDestroy);
    for (int i = 0; i < 3; ++i) client.CreateCall(false, false);
  }
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), log.destroyed);
  // No call the factory made is still alive once the client is gone.
  EXPECT_TRUE(calls.live.empty());
}

}  // namespace
}  // namespace session_test
