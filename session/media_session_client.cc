/*
 * Keeps the client's calls and its session-to-call map in step. Calls come from the factory and
 * are filed by id, each session created or received is mapped to its call, and DestroyCall removes
 * the call from both before deleting it. Received initiates go through OnSessionState, which
 * admits one peer at a time and gathers that peer's sessions into a single incoming call. The
 * description and content hooks only forward to the media content description functions.
 */
#include "session/media_session_client.h"

#include <vector>

#include "session/channel_manager.h"
#include "session/session_manager.h"
#include "session/zel_call.h"
#include "talk/base/logging.h"

namespace cricket {

namespace {

// Registered in this order, unregistered in the reverse one.
std::vector<std::string> SessionTypes() {
  return {NS_COMMON_SESSION, NS_JINGLE_RTP, NS_GOOGLE_SESSION_DC,
          NS_GOOGLE_SESSION_RV, NS_GOOGLE_SESSION_PV};
}

}  // namespace

MediaSessionClient::MediaSessionClient(const buzz::Jid& jid,
                                       SessionManager* manager,
                                       MediaCallFactory* call_factory,
                                       Mode mode)
    : jid_(jid),
      session_manager_(manager),
      call_factory_(call_factory),
      mode_(mode),
      incoming_call_(nullptr) {
  for (const std::string& type : SessionTypes())
    session_manager_->AddClient(type, this);
}

MediaSessionClient::MediaSessionClient(const buzz::Jid& jid,
                                       SessionManager* manager,
                                       MediaEngine* engine, Mode mode)
    : channel_manager_(new ChannelManager(engine, manager->worker_thread())),
      own_factory_(new ZEL_CallFactory(channel_manager_.get())),
      jid_(jid),
      session_manager_(manager),
      call_factory_(own_factory_.get()),
      mode_(mode),
      incoming_call_(nullptr) {
  for (const std::string& type : SessionTypes())
    session_manager_->AddClient(type, this);
  channel_manager_->Init();
}

// Each DestroyCall erases its call from calls_, so the loop ends. The calls go before the channel
// manager is reset, and the session types are unregistered last, in reverse order.
MediaSessionClient::~MediaSessionClient() {
  while (!calls_.empty()) DestroyCall(calls_.begin()->second);
  channel_manager_.reset();
  std::vector<std::string> types = SessionTypes();
  for (auto it = types.rbegin(); it != types.rend(); ++it)
    session_manager_->RemoveClient(*it);
}

MediaCall* MediaSessionClient::CreateCall(bool video, bool second_flag) {
  MediaCall* call = call_factory_->CreateCall(this, video, second_flag);
  // Because calls_ is a multimap, a call whose id is the same as another call's is still kept.
  calls_.insert({call->id(), call});
  SignalCallCreate(call);
  return call;
}

void MediaSessionClient::DestroyCall(MediaCall* call) {
  // Destroying any call clears the peer, so the next initiate is accepted from whichever peer
  // sends it.
  peer_jid_ = buzz::Jid();
  SignalCallDestroy(call);
  // Forgetting the incoming call makes the next received initiate create a new one.
  if (incoming_call_ == call) incoming_call_ = nullptr;
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->second == call) {
      calls_.erase(it);
      break;
    }
  }
  // Sessions the call never took (or lost) must not lead to it later.
  for (auto it = session_map_.begin(); it != session_map_.end();) {
    if (it->second == call)
      it = session_map_.erase(it);
    else
      ++it;
  }
  // The call is deleted last, after every map entry naming it is gone, so no lookup can reach a
  // freed call.
  delete call;
}

void MediaSessionClient::SetFocus(MediaCall* call) {
  call->EnableChannels(true);
}

void MediaSessionClient::JoinCalls(MediaCall* call_to_join, MediaCall* call) {
  call_to_join->Join(call, false);
  // The sessions are moved to call_to_join before DestroyCall, which would otherwise erase their
  // entries along with the call.
  for (auto& entry : session_map_)
    if (entry.second == call) entry.second = call_to_join;
  DestroyCall(call);
}

Session* MediaSessionClient::CreateSession(MediaCall* call,
                                           const std::string& session_type) {
  Session* session =
      session_manager_->CreateSession(jid_.ToString(), session_type);
  // When creation fails (null), the map is left unchanged.
  if (session) session_map_[session] = call;
  return session;
}

MediaCall* MediaSessionClient::GetCallForSession(Session* session) const {
  auto it = session_map_.find(session);
  return it == session_map_.end() ? nullptr : it->second;
}

SessionDescription* MediaSessionClient::CreateOffer(
    const std::string& session_type, bool video,
    const std::string& channel_name) {
  return CreateMediaOffer(session_type, video, channel_name);
}

SessionDescription* MediaSessionClient::CreateAnswer(
    const SessionDescription* offer) {
  return CreateMediaAnswer(offer);
}

void MediaSessionClient::OnSessionCreate(Session* session,
                                         bool received_initiate) {
  // The call connects itself to the sessions it initiates.
  if (received_initiate)
    session->SignalState.connect(this, &MediaSessionClient::OnSessionState);
}

void MediaSessionClient::OnSessionState(Session* session,
                                        Session::State state) {
  // Only the received-initiate state is handled; every other state change is ignored.
  if (state != Session::STATE_RECEIVEDINITIATE) return;
  buzz::Jid remote(session->remote_name());
  // The first initiate after the peer is cleared sets the peer. Peers are compared as full JIDs,
  // so another resource of the same account is rejected too.
  if (!peer_jid_.IsValid()) {
    peer_jid_ = remote;
  } else if (peer_jid_ != remote) {
    session->Reject();
    return;
  }
  // The incoming call is made when first needed, with video true and the second flag false; later
  // sessions from the same peer join it.
  if (!incoming_call_) incoming_call_ = CreateCall(true, false);
  // The mapping is made first and removed again when IncomingSession returns false, so a refused
  // session leads to no call.
  session_map_[session] = incoming_call_;
  if (!incoming_call_->IncomingSession(session, session->remote_description()))
    session_map_.erase(session);
}

void MediaSessionClient::OnSessionDestroy(Session* session) {
  auto it = session_map_.find(session);
  // A session with no entry (refused, or never taken) is ignored.
  if (it == session_map_.end()) return;
  MediaCall* call = it->second;
  // The entry is erased before the call is told, so the map never holds a session that is being
  // removed.
  session_map_.erase(it);
  call->RemoveSession(session);
}

bool MediaSessionClient::AllowsIncomingSession(const buzz::Jid& sender) {
  // Viewer mode refuses every sender; server mode accepts only the client's own bare JID, from any
  // resource.
  return mode_ == kServerMode && sender.BareEquals(jid_);
}

const SessionDescription* MediaSessionClient::CreateSessionDescription(
    const buzz::XmlElement* element) {
  return ParseSessionDescriptionXml(element);
}

buzz::XmlElement* MediaSessionClient::TranslateSessionDescription(
    const SessionDescription* description) {
  return WriteSessionDescriptionXml(description);
}

bool MediaSessionClient::ParseContent(int protocol,
                                      const buzz::XmlElement* elem,
                                      const ContentDescription** content,
                                      ParseError* error) {
  return ParseMediaContentXml(protocol, elem, content, error);
}

bool MediaSessionClient::WriteContent(int protocol,
                                      const MediaContentDescription* media,
                                      buzz::XmlElement** elem,
                                      WriteError* error) {
  return WriteMediaContentXml(protocol, media, elem, error);
}

}  // namespace cricket
