// One session of a session manager that never talks to anybody: enough for
// channels that are made, configured and destroyed without a transport
// (the session stays in its initial state unless the test moves it).
// Signalling runs on the test's thread; the worker is a thread of its own.
#ifndef TESTS_SESSION_LONE_SESSION_H_
#define TESTS_SESSION_LONE_SESSION_H_

#include <string>

#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "talk/base/thread.h"
#include "tests/session/test_call.h"

namespace session_test {

class LoneSession {
 public:
  explicit LoneSession(const std::string& type = cricket::NS_JINGLE_RTP)
      : manager_(nullptr, &worker_),
        client_(buzz::Jid("me@example.com/viewer"), &manager_, &calls_,
                cricket::MediaSessionClient::kViewerMode) {
    worker_.Start();
    session_ = client_.CreateSession(client_.CreateCall(false, false), type);
    id_ = session_->id();
  }
  ~LoneSession() {
    // A test that ended the session has had it destroyed already.
    if (manager_.GetSession(id_) == session_) manager_.DestroySession(session_);
    worker_.Stop();
  }

  cricket::Session* session() { return session_; }
  talk_base::Thread* worker() { return &worker_; }
  cricket::SessionManager* manager() { return &manager_; }

 private:
  talk_base::AutoThread signaling_;
  talk_base::Thread worker_;
  cricket::SessionManager manager_;
  TestCallFactory calls_;
  cricket::MediaSessionClient client_;
  cricket::Session* session_;
  cricket::SessionID id_;
};

}  // namespace session_test

#endif  // TESTS_SESSION_LONE_SESSION_H_
