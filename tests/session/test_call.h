// A call for the media session client's tests: it records what the client
// asks of it and, when told to, answers incoming sessions the way the
// server mode's call client does (one channel per session, then accept).
#ifndef TESTS_SESSION_TEST_CALL_H_
#define TESTS_SESSION_TEST_CALL_H_

#include <algorithm>
#include <string>
#include <vector>

#include "session/media_call.h"
#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session.h"

namespace session_test {

// The channel a session of that description carries ("rtp" for audio,
// else the data channel's name).
inline std::string ChannelNameFor(const cricket::SessionDescription* sdesc) {
  if (cricket::GetFirstAudioContent(sdesc)) return "rtp";
  if (cricket::GetFirstRVideoContent(sdesc)) return "rvideo";
  if (cricket::GetFirstControlContent(sdesc)) return "control";
  if (cricket::GetFirstCommonContent(sdesc)) return "data";
  return "";
}

class TestCallFactory;

class TestCall : public cricket::MediaCall {
 public:
  TestCall(TestCallFactory* factory, uint32_t id, bool video)
      : factory_(factory), id_(id), video_(video) {}
  ~TestCall() override;

  uint32_t id() const override { return id_; }
  bool IncomingSession(cricket::Session* session,
                       const cricket::SessionDescription* offer) override;
  void RemoveSession(cricket::Session* session) override {
    auto it = std::find(sessions.begin(), sessions.end(), session);
    if (it != sessions.end()) sessions.erase(it);
    ++removed;
  }
  void EnableChannels(bool enable) override { ++enabled; }
  void Join(cricket::MediaCall* other, bool enable) override {
    TestCall* from = static_cast<TestCall*>(other);
    sessions.insert(sessions.end(), from->sessions.begin(),
                    from->sessions.end());
    from->sessions.clear();
  }

  bool video() const { return video_; }

  std::vector<cricket::Session*> sessions;
  int removed = 0;
  int enabled = 0;

 private:
  TestCallFactory* factory_;
  uint32_t id_;
  bool video_;
};

class TestCallFactory : public cricket::MediaCallFactory {
 public:
  cricket::MediaCall* CreateCall(cricket::MediaSessionClient* client,
                                 bool video, bool second_flag) override {
    TestCall* call = new TestCall(this, next_id--, video);
    live.push_back(call);
    return call;
  }

  // Ids count down, so a later call sorts first.
  uint32_t next_id = 1000;
  // Incoming sessions: refuse them (as a call whose channels failed), or
  // create their channel and accept them.
  bool refuse_incoming = false;
  bool accept_incoming = false;
  std::vector<TestCall*> live;
  std::vector<uint32_t> deleted;
};

inline TestCall::~TestCall() {
  auto& live = factory_->live;
  live.erase(std::find(live.begin(), live.end(), this));
  factory_->deleted.push_back(id_);
}

inline bool TestCall::IncomingSession(cricket::Session* session,
                                      const cricket::SessionDescription* offer) {
  if (factory_->refuse_incoming) return false;
  sessions.push_back(session);
  if (factory_->accept_incoming) {
    std::string channel = ChannelNameFor(offer);
    if (!channel.empty()) session->CreateChannel(channel);
    session->Accept(cricket::MediaSessionClient::CreateAnswer(offer));
  }
  return true;
}

}  // namespace session_test

#endif  // TESTS_SESSION_TEST_CALL_H_
