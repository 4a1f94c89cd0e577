// One end of a cloud call, built from the session layer's own classes the
// way the cloud module's call client builds it: a worker thread, a port
// allocator gathering on one local address, a session manager signalling on
// the constructing thread, the media engine in the viewer's (0) or desktop
// server's (1) mode with its channel manager, and the media session client
// whose calls are ZEL_Calls.
//
// Threads: construct, use and destroy it on one thread, which becomes the
// session manager's signalling thread and must run its message loop.
// Engine Send and Read may be called from any thread while the endpoint
// lives. The destructor destroys any call left (its sessions end without a
// word to the peer), lets the closing streams give their channels back for
// up to the hang guard, then stops the worker.
#ifndef TOOLS_CALL_RESPONDER_CALL_ENDPOINT_H_
#define TOOLS_CALL_RESPONDER_CALL_ENDPOINT_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "p2p/basic_port_allocator.h"
#include "session/channel_manager.h"
#include "session/media_session_client.h"
#include "session/session_manager.h"
#include "session/zel_call.h"
#include "session/zel_media_engine.h"
#include "talk/base/network.h"
#include "talk/base/sigslot.h"
#include "talk/base/thread.h"

namespace call_peer {

// The one interface the endpoint gathers candidates on.
class OneNetwork : public talk_base::NetworkManager {
 public:
  explicit OneNetwork(uint32_t ip) : network_("call", ip) {}
  void GetNetworks(std::vector<talk_base::Network*>& networks) override {
    networks.push_back(&network_);
  }

 private:
  talk_base::Network network_;
};

class CallEndpoint : public sigslot::has_slots {
 public:
  // mode: 0 viewer, 1 desktop server. local_ip in host order.
  CallEndpoint(const std::string& jid, int mode, uint32_t local_ip);
  ~CallEndpoint() override;

  const std::string& jid() const { return jid_; }
  cricket::SessionManager* manager() { return manager_.get(); }
  cricket::MediaSessionClient* client() { return client_.get(); }
  cricket::ZEL_MediaEngine* engine() { return engine_; }
  cricket::ChannelManager* channels() { return client_->channel_manager(); }
  talk_base::Thread* worker() { return &worker_; }

  // The viewer's call to a desktop server: four sessions, in the order the
  // call client initiates them, then the focus.
  cricket::ZEL_Call* PlaceCall(const std::string& to);

  // Serves this thread until the engine holds no channel; false when some
  // remain after ms.
  bool WaitForNoChannels(int ms);

 private:
  void OnRequestSignaling();
  void OnCallCreate(cricket::MediaCall* call) { calls_.insert(call); }
  void OnCallDestroy(cricket::MediaCall* call) { calls_.erase(call); }

  std::string jid_;
  talk_base::Thread worker_;
  OneNetwork network_;
  cricket::BasicPortAllocator allocator_;
  std::unique_ptr<cricket::SessionManager> manager_;
  cricket::ZEL_MediaEngine* engine_;  // owned by the client's channel manager
  std::unique_ptr<cricket::MediaSessionClient> client_;
  std::set<cricket::MediaCall*> calls_;
};

// The channel number a session type's states are reported under, as the
// call client reports them (0 for an unknown type).
int ChannelOfSessionType(const std::string& session_type);

}  // namespace call_peer

#endif  // TOOLS_CALL_RESPONDER_CALL_ENDPOINT_H_
