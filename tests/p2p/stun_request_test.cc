/*
 * Drives StunRequestManager on a virtual clock and records what happens in a Journal. The fixture
 * logs every transmission time and keeps the last packet. Answer() builds a response carrying that
 * packet's transaction id, which the tests feed to CheckResponse. TestRequest logs each handler
 * call as "what@ms". The tests cover the back-off send times and final time-out, that an answer
 * ends a request exactly once, that mismatched or broken answers leave the request pending, and
 * that Clear or destroying a manager runs no handler.
 */
#include "p2p/stun_request.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "talk/base/virtual_socket_server.h"
#include "tests/talk/base/net_peers.h"

namespace cricket {
namespace {

using net_test::LogCapture;

// What happened to the requests of one test, with virtual times relative
// to the test's start.
struct Journal {
  // Captured at construction. Tests reassign journal_ = Journal() for each case, so times restart
  // at zero.
  uint64_t start = talk_base::Time64();
  std::vector<uint64_t> sends;
  std::vector<std::string> events;
  // For example, an answer read at 400 after the send at 300 gives 100.
  std::vector<uint32_t> elapsed;  // since the last transmission, at answers
  uint64_t Now() const { return talk_base::Time64() - start; }
};

class TestRequest : public StunRequest {
 public:
  TestRequest(Journal* journal, int type = STUN_BINDING_REQUEST,
              bool clear_on_timeout = false)
      : journal_(journal), type_(type), clear_on_timeout_(clear_on_timeout) {}

 protected:
  void Prepare(StunMessage* request) override { request->SetType(type_); }
  void OnResponse(StunMessage*) override {
    Log("response");
    journal_->elapsed.push_back(Elapsed());
  }
  void OnErrorResponse(StunMessage*) override {
    Log("error");
    journal_->elapsed.push_back(Elapsed());
  }
  void OnTimeout() override {
    Log("timeout");
    // Clearing from inside the time-out handler checks that a request may remove itself and its
    // siblings.
    if (clear_on_timeout_) manager()->Clear();
  }

 private:
  void Log(const std::string& what) {
    journal_->events.push_back(what + "@" + std::to_string(journal_->Now()));
  }
  Journal* journal_;
  int type_;
  bool clear_on_timeout_;
};

class StunRequestTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  StunRequestTest() : ss_(true), thread_(&ss_), manager_(&thread_) {
    // Every transmission, retransmissions included, goes through OnSend.
    manager_.SignalSendPacket.connect(this, &StunRequestTest::OnSend);
  }
  // Keeps a shortened step from leaking into later tests.
  ~StunRequestTest() override { unsetenv("VEXA_STUN_RETRANSMIT_MS"); }

  void OnSend(const void* data, size_t size, StunRequest* request) {
    journal_.sends.push_back(journal_.Now());
    // This is overwritten on each send. Answers still match after retransmissions, so every
    // transmission carries the same transaction id.
    last_packet_.assign(static_cast<const char*>(data), size);
  }

  // An answer of the given type to the last transmission.
  std::string Answer(int type) {
    talk_base::ByteBuffer in(last_packet_.data(), last_packet_.size());
    StunMessage request;
    EXPECT_TRUE(request.Read(&in));
    StunMessage response;
    response.SetType(type);
    response.SetTransactionID(request.transaction_id());
    talk_base::ByteBuffer out;
    response.Write(&out);
    return std::string(out.Data(), out.Length());
  }

  void Run(int ms) { thread_.ProcessMessages(ms); }

  talk_base::VirtualSocketServer ss_;
  talk_base::AutoThread thread_;
  Journal journal_;
  StunRequestManager manager_;
  std::string last_packet_;
};

// The base schedule on the virtual clock, at the built-in step and at a
// shortened one.
TEST_F(StunRequestTest, BackOffSendTimesAndFinalTimeout) {
  struct Case {
    const char* step;
    std::vector<uint64_t> sends;
    uint64_t timeout;
  } cases[] = {
      {nullptr, {0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900}, 9500},
      {"10", {0, 10, 30, 70, 150, 310, 470, 630, 790}, 950},
  };
  for (const Case& c : cases) {
    // The built-in case runs first, before any step is set.
    if (c.step) setenv("VEXA_STUN_RETRANSMIT_MS", c.step, 1);
    journal_ = Journal();
    manager_.Send(new TestRequest(&journal_));
    Run(20000);
    EXPECT_EQ(c.sends, journal_.sends);
    EXPECT_EQ(std::vector<std::string>{"timeout@" + std::to_string(c.timeout)},
              journal_.events);
    // A timed-out request leaves the manager.
    EXPECT_TRUE(manager_.empty());
  }
}

TEST_F(StunRequestTest, AnswerEndsTheRequest) {
  struct Case {
    int answer_type;
    std::string event;
  } cases[] = {
      {STUN_BINDING_RESPONSE, "response@400"},
      {STUN_BINDING_ERROR_RESPONSE, "error@400"},
  };
  for (const Case& c : cases) {
    journal_ = Journal();
    manager_.Send(new TestRequest(&journal_));
    Run(400);  // three transmissions: 0, 100, 300
    ASSERT_EQ(3u, journal_.sends.size());
    std::string answer = Answer(c.answer_type);
    EXPECT_TRUE(manager_.CheckResponse(answer.data(), answer.size()));
    // A second copy of the answer finds nothing.
    EXPECT_FALSE(manager_.CheckResponse(answer.data(), answer.size()));
    Run(20000);
    EXPECT_EQ(3u, journal_.sends.size());
    EXPECT_EQ(std::vector<std::string>{c.event}, journal_.events);
    // The answer is read at 400, and the last send was at 300.
    EXPECT_EQ(std::vector<uint32_t>{100}, journal_.elapsed);
    EXPECT_TRUE(manager_.empty());
  }
}

TEST_F(StunRequestTest, AnswerOfTheWrongTypeIsLoggedAndIgnored) {
  manager_.Send(new TestRequest(&journal_));
  Run(50);
  LogCapture log(talk_base::LS_ERROR);
  std::string answer = Answer(STUN_ALLOCATE_RESPONSE);
  // A mismatched type leaves the request pending. It keeps retransmitting to nine sends and then
  // times out.
  EXPECT_FALSE(manager_.CheckResponse(answer.data(), answer.size()));
  EXPECT_NE(std::string::npos,
            log.Finish().find("Received response with wrong type: 259 (expecting 257)"));
  Run(20000);
  EXPECT_EQ(9u, journal_.sends.size());
  EXPECT_EQ(std::vector<std::string>{"timeout@9500"}, journal_.events);
}

TEST_F(StunRequestTest, RawAnswersThatCannotMatch) {
  manager_.Send(new TestRequest(&journal_));
  Run(50);
  std::string answer = Answer(STUN_BINDING_RESPONSE);
  // At 19 bytes, the answer is one short of a STUN header.
  EXPECT_FALSE(manager_.CheckResponse(answer.data(), 19));
  // Unknown id: refused before parsing, so the broken length goes unseen.
  std::string other = answer;
  other[4] ^= 1;
  // Flipping a bit in byte 4 gives an unknown id. Byte 3, part of the length field, is corrupted
  // too.
  other[3] = 8;
  LogCapture log(talk_base::LS_VERBOSE);
  EXPECT_FALSE(manager_.CheckResponse(other.data(), other.size()));
  // The right id with a body that does not parse: the request stays.
  std::string broken = answer;
  broken[3] = 8;
  EXPECT_FALSE(manager_.CheckResponse(broken.data(), broken.size()));
  // Neither refusal writes a log line, even at verbose level.
  EXPECT_EQ("", log.Finish());
  // Neither refusal removed the pending request.
  EXPECT_EQ(1u, manager_.size());
}

TEST_F(StunRequestTest, ClearAndDestructionRunNoHandler) {
  for (int i = 0; i < 3; ++i) manager_.Send(new TestRequest(&journal_));
  Run(50);
  EXPECT_EQ(3u, journal_.sends.size());
  // Clear drops all three requests without OnTimeout, and no retransmission follows.
  manager_.Clear();
  EXPECT_TRUE(manager_.empty());
  Run(20000);
  EXPECT_EQ(3u, journal_.sends.size());
  EXPECT_TRUE(journal_.events.empty());

  {
    // This manager is destroyed with one request sent and one delayed. Neither request ever
    // reports anything.
    StunRequestManager other(&thread_);
    other.Send(new TestRequest(&journal_));
    other.SendDelayed(new TestRequest(&journal_), 5000);
  }
  Run(20000);
  EXPECT_TRUE(journal_.events.empty());
}

// A handler may withdraw everything of its manager, itself included.
TEST_F(StunRequestTest, TimeoutHandlerMayClearItsManager) {
  manager_.Send(new TestRequest(&journal_, STUN_ALLOCATE_REQUEST, true));
  // The delayed request goes out at 9000. It is still pending at 9500 when the first request's
  // handler clears the manager, so its own time-out never comes.
  manager_.SendDelayed(new TestRequest(&journal_), 9000);
  Run(20000);
  EXPECT_EQ(std::vector<std::string>{"timeout@9500"}, journal_.events);
  EXPECT_TRUE(manager_.empty());
}

}  // namespace
}  // namespace cricket
