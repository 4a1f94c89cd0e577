// Two session managers in one process, each with the media session client,
// joined by the in-memory router: A (this viewer, in the viewer mode)
// initiates, B (the own account's desktop server, in the server mode)
// answers. Each manager signals on the test's thread; with workers the
// transports work on a thread of their own per manager.
#ifndef TESTS_SESSION_SESSION_PAIR_H_
#define TESTS_SESSION_SESSION_PAIR_H_

#include <string>

#include "session/media_session_client.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "talk/base/thread.h"
#include "tests/session/session_router.h"
#include "tests/session/test_call.h"

namespace session_test {

const char kViewerJid[] = "me@example.com/viewer";
const char kServerJid[] = "me@example.com/zelserver";

// Lets signalling proceed whenever a transport asks, as the session
// manager task does.
class SignalingRelay : public sigslot::has_slots {
 public:
  explicit SignalingRelay(cricket::SessionManager* manager)
      : manager_(manager) {
    manager->SignalRequestSignaling.connect(this, &SignalingRelay::OnRequest);
    manager->OnSignalingReady();
  }

 private:
  void OnRequest() { manager_->OnSignalingReady(); }
  cricket::SessionManager* manager_;
};

struct SessionPair {
  SessionPair(cricket::PortAllocator* allocator_a, talk_base::Thread* worker_a,
              cricket::PortAllocator* allocator_b, talk_base::Thread* worker_b)
      : a(allocator_a, worker_a),
        b(allocator_b, worker_b),
        client_a(buzz::Jid(kViewerJid), &a, &calls_a,
                 cricket::MediaSessionClient::kViewerMode),
        client_b(buzz::Jid(kServerJid), &b, &calls_b,
                 cricket::MediaSessionClient::kServerMode),
        relay_a(&a),
        relay_b(&b) {
    router.Attach(&a, kViewerJid);
    router.Attach(&b, kServerJid);
  }

  // Ends every session on both sides and lets the ends run.
  void TerminateAll() {
    a.TerminateAll();
    b.TerminateAll();
    Settle();
    RunUntil([this] { return router.in_flight() == 0; }, 10000);
    Settle();
  }

  cricket::SessionManager a;
  cricket::SessionManager b;
  TestCallFactory calls_a;
  TestCallFactory calls_b;
  cricket::MediaSessionClient client_a;
  cricket::MediaSessionClient client_b;
  SignalingRelay relay_a;
  SignalingRelay relay_b;
  SessionRouter router;
};

}  // namespace session_test

#endif  // TESTS_SESSION_SESSION_PAIR_H_
