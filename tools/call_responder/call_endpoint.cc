/*
 * Assembles one call endpoint from the session layer and tears it down in a fixed order. The
 * worker thread is started before the session manager is built on it, and signalling is declared
 * ready at once and again on each later request. Live calls are tracked through the client's
 * create and destroy signals, so the destructor can destroy each leftover call. It then waits for
 * the engine's channels to drain before releasing the client, the manager and the worker.
 */
#include "tools/call_responder/call_endpoint.h"

#include "session/media_content_description.h"
#include "talk/base/time_utils.h"

namespace call_peer {

namespace {
// Upper bound, in milliseconds, on how long the destructor waits for channels to be given back.
const int kHangGuardMs = 10000;
}  // namespace

// Example: NS_GOOGLE_SESSION_RV maps to 1. An unknown type gives 0, the same number as
// NS_GOOGLE_SESSION_DC.
int ChannelOfSessionType(const std::string& type) {
  if (type == cricket::NS_JINGLE_RTP) return 2;
  if (type == cricket::NS_GOOGLE_SESSION_RV) return 1;
  if (type == cricket::NS_GOOGLE_SESSION_DC) return 0;
  if (type == cricket::NS_COMMON_SESSION) return 3;
  return 0;
}

CallEndpoint::CallEndpoint(const std::string& jid, int mode, uint32_t local_ip)
    : jid_(jid), network_(local_ip), allocator_(&network_) {
  worker_.Start();
  // The worker must already be running when the manager is handed it.
  manager_.reset(new cricket::SessionManager(&allocator_, &worker_));
  manager_->SignalRequestSignaling.connect(this,
                                           &CallEndpoint::OnRequestSignaling);
  manager_->OnSignalingReady();
  engine_ = new cricket::ZEL_MediaEngine(mode);
  client_.reset(new cricket::MediaSessionClient(
      buzz::Jid(jid), manager_.get(), engine_,
      mode == 0 ? cricket::MediaSessionClient::kViewerMode
                : cricket::MediaSessionClient::kServerMode));
  client_->SignalCallCreate.connect(this, &CallEndpoint::OnCallCreate);
  client_->SignalCallDestroy.connect(this, &CallEndpoint::OnCallDestroy);
}

CallEndpoint::~CallEndpoint() {
  // The calls go first; their channels' closing streams give their uses
  // back on this thread before the engine goes with the client.
  while (!calls_.empty()) client_->DestroyCall(*calls_.begin());
  WaitForNoChannels(kHangGuardMs);
  // The client was built on manager_.get(), so it is released before the manager.
  client_.reset();
  manager_.reset();
  worker_.Stop();
}

cricket::ZEL_Call* CallEndpoint::PlaceCall(const std::string& to) {
  cricket::ZEL_Call* call =
      static_cast<cricket::ZEL_Call*>(client_->CreateCall(false, false));
  const std::string types[4] = {cricket::NS_JINGLE_RTP,
                                cricket::NS_GOOGLE_SESSION_RV,
                                cricket::NS_GOOGLE_SESSION_DC,
                                "Common session:data"};
  for (const std::string& type : types) call->InitiateSession(buzz::Jid(to), type);
  client_->SetFocus(call);
  return call;
}

bool CallEndpoint::WaitForNoChannels(int ms) {
  talk_base::Thread* thread = talk_base::Thread::Current();
  // With ms=10000 the deadline is ten seconds from now; the loop returns false once the clock
  // reaches it.
  uint64_t end = talk_base::Time64() + ms;
  while (engine_->live_channel_count() != 0) {
    uint64_t now = talk_base::Time64();
    if (now >= end) return false;
    // Each pass serves messages for at most 10 ms, so the count is rechecked often; with 3 ms left
    // it waits only 3.
    thread->ProcessMessages(static_cast<int>(std::min<uint64_t>(end - now, 10)));
  }
  return true;
}

void CallEndpoint::OnRequestSignaling() { manager_->OnSignalingReady(); }

}  // namespace call_peer
