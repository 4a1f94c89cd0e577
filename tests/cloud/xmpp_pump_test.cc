// The login's task runner on a message thread of the test: state reports,
// stanzas after the client ended, wake-ups by posted messages and task
// time-outs on the pump's millisecond clock, also across the 32-bit wrap.
#include "cloud/xmpp_pump.h"

#include <gtest/gtest.h>

#include <vector>

#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tests/xmpp/client_harness.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"

namespace {

class StateNotes : public XmppPumpNotify {
 public:
  void OnStateChange(buzz::XmppEngine::State state) override { states.push_back(state); }
  std::vector<int> states;
};

// A task that waits until its time-out.
class WaitingTask : public talk_base::Task {
 public:
  explicit WaitingTask(talk_base::Task* parent) : Task(parent) {}
  int ProcessStart() override { return STATE_BLOCKED; }
  int OnTimeout() override {
    timed_out_at = talk_base::Time64();
    return STATE_DONE;
  }
  static uint64_t timed_out_at;
};
uint64_t WaitingTask::timed_out_at = 0;

TEST(XmppPumpTest, ReportsEachStateOnceAndRefusesStanzasOnceTheClientEnded) {
  talk_base::AutoThread thread;
  StateNotes notes;
  XmppPump pump(&notes);
  pump.OnStateChange(buzz::XmppEngine::STATE_OPENING);
  pump.OnStateChange(buzz::XmppEngine::STATE_OPENING);
  EXPECT_EQ(std::vector<int>{buzz::XmppEngine::STATE_OPENING}, notes.states);

  // A socket that cannot start connecting ends the client.
  buzz::FakeSocket* socket = new buzz::FakeSocket;
  socket->connect_result = false;
  pump.DoLogin(buzz::ClientHarness::Settings(), socket, nullptr);
  while (thread.ProcessMessages(0) && !pump.AllChildrenDone()) {
  }
  ASSERT_TRUE(pump.AllChildrenDone());
  EXPECT_EQ((std::vector<int>{buzz::XmppEngine::STATE_OPENING, buzz::XmppEngine::STATE_START,
                              buzz::XmppEngine::STATE_CLOSED}),
            notes.states);
  buzz::XmlElement presence(buzz::QN_PRESENCE);
  EXPECT_EQ(buzz::XMPP_RETURN_BADSTATE, pump.SendStanza(&presence));
  pump.DoDisconnect();
  EXPECT_EQ(buzz::XmppEngine::STATE_CLOSED, notes.states.back());
  EXPECT_EQ(3u, notes.states.size());
}

TEST(XmppPumpTest, TimeOutsAreSecondsOnItsMillisecondClock) {
  talk_base::AutoThread thread;
  XmppPump pump;
  WaitingTask* task = new WaitingTask(&pump);
  WaitingTask::timed_out_at = 0;
  uint64_t start = talk_base::Time64();
  task->SetTimeoutSeconds(1);
  task->Start();
  while (WaitingTask::timed_out_at == 0 && talk_base::Time64() - start < 30000)
    thread.ProcessMessages(50);
  ASSERT_NE(0u, WaitingTask::timed_out_at);
  EXPECT_GE(static_cast<int64_t>(WaitingTask::timed_out_at - start), 1000);
}

// The runtime's clocks set half a second before the 32-bit millisecond count
// wraps (about 49.7 days of uptime): a 1-second time-out set then must fire
// one second later, neither at the wrap nor never.
TEST(XmppPumpTest, TimeOutsHoldAcrossTheMillisecondWrap) {
  talk_base::AutoThread thread;
  talk_base::FakeClock clock;
  clock.AdvanceTo(((clock.TimeMs() >> 32) + 1) * (uint64_t{1} << 32) - 500);
  talk_base::ClockInterface* previous = talk_base::SetClockForTesting(&clock);
  auto serve = [&] {
    for (int i = 0; i < 100 && thread.ProcessMessages(0); ++i) {
    }
  };
  {
    XmppPump pump;
    WaitingTask* task = new WaitingTask(&pump);
    WaitingTask::timed_out_at = 0;
    const uint64_t start = clock.TimeMs();
    task->SetTimeoutSeconds(1);
    task->Start();
    serve();
    clock.Advance(900);  // past the wrap, short of the time-out
    serve();
    EXPECT_EQ(0u, WaitingTask::timed_out_at);
    clock.Advance(200);
    serve();
    EXPECT_EQ(start + 1100, WaitingTask::timed_out_at);
  }
  talk_base::SetClockForTesting(previous);
}

}  // namespace
