// The session client of the five session types this system speaks (RTP
// media, the product's control, rvideo and pvideo contents, and the Common
// data session): it describes their contents, creates the sessions a call
// initiates and collects the sessions a peer initiates into one incoming
// call.
//
// Who may open sessions towards this client depends on the mode. In the
// viewer mode (the viewer only initiates) every incoming initiate is
// refused; in the server mode only the own account (the bare JID the
// client was given) may call in. Refused initiates never create a session.
// Among accepted ones, one peer (full JID) at a time may hold the incoming
// call; another peer's initiate is rejected until a call is destroyed.
//
// Threads: everything runs on the session manager's signalling thread (the
// cloud login thread), as do the listeners of the two signals.
//
// Ownership: the client owns its calls and deletes them in DestroyCall and
// in its destructor; a factory it is given and the session manager are not
// owned. In the cloud form it owns its channel manager (with the engine)
// and its call factory, and deletes them after the calls.
#ifndef SESSION_MEDIA_SESSION_CLIENT_H_
#define SESSION_MEDIA_SESSION_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "session/media_call.h"
#include "session/media_content_description.h"
#include "session/session.h"
#include "session/session_client.h"
#include "talk/base/sigslot.h"
#include "xmpp/jid.h"

namespace cricket {

class ChannelManager;
class MediaEngine;
class SessionManager;

class MediaSessionClient : public SessionClient, public sigslot::has_slots {
 public:
  enum Mode {
    kViewerMode = 0,
    kServerMode = 1,
  };

  // Registers for the five session types.
  MediaSessionClient(const buzz::Jid& jid, SessionManager* manager,
                     MediaCallFactory* call_factory, Mode mode);
  // The client of a cloud call: its calls are ZEL_Calls whose channels come
  // from a channel manager of its own, made with the engine (which the
  // channel manager takes) and the session manager's worker thread, and
  // initialised. The engine goes with the client: its owner lets the
  // engine's channels go first (a data channel gives its last use back when
  // its stream's close reaches the signalling thread, after its call).
  MediaSessionClient(const buzz::Jid& jid, SessionManager* manager,
                     MediaEngine* engine, Mode mode);
  // Destroys every call (smallest id first), then unregisters.
  ~MediaSessionClient() override;

  const buzz::Jid& jid() const { return jid_; }
  SessionManager* session_manager() const { return session_manager_; }
  // The channel manager of the second form, or null.
  ChannelManager* channel_manager() const { return channel_manager_.get(); }
  Mode mode() const { return mode_; }

  MediaCall* CreateCall(bool video, bool second_flag);
  void DestroyCall(MediaCall* call);
  void SetFocus(MediaCall* call);
  // Moves every session of call into call_to_join, then destroys call.
  void JoinCalls(MediaCall* call_to_join, MediaCall* call);
  // An outgoing session of the call, named by the client's JID; null when
  // the type is not one of the client's.
  Session* CreateSession(MediaCall* call, const std::string& session_type);
  // The call a session belongs to, or null.
  MediaCall* GetCallForSession(Session* session) const;

  // Offers and answers of the five session types.
  static SessionDescription* CreateOffer(const std::string& session_type,
                                         bool video,
                                         const std::string& channel_name);
  static SessionDescription* CreateAnswer(const SessionDescription* offer);

  // SessionClient.
  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;
  const SessionDescription* CreateSessionDescription(
      const buzz::XmlElement* element) override;
  buzz::XmlElement* TranslateSessionDescription(
      const SessionDescription* description) override;
  bool AllowsIncomingSession(const buzz::Jid& sender) override;

  // One content in the legacy form (protocol 1) or the RTP-application
  // form (any other protocol).
  virtual bool ParseContent(int protocol, const buzz::XmlElement* elem,
                            const ContentDescription** content,
                            ParseError* error);
  virtual bool WriteContent(int protocol,
                            const MediaContentDescription* media,
                            buzz::XmlElement** elem, WriteError* error);

  sigslot::signal1<MediaCall*> SignalCallCreate;
  sigslot::signal1<MediaCall*> SignalCallDestroy;

 private:
  void OnSessionState(Session* session, Session::State state);

  // The second form's own channel manager and call factory.
  std::unique_ptr<ChannelManager> channel_manager_;
  std::unique_ptr<MediaCallFactory> own_factory_;
  buzz::Jid jid_;
  // The peer whose initiates the incoming call collects.
  buzz::Jid peer_jid_;
  SessionManager* session_manager_;
  MediaCallFactory* call_factory_;
  Mode mode_;
  MediaCall* incoming_call_;
  // By call id; two calls that drew the same id both stay.
  std::multimap<uint32_t, MediaCall*> calls_;
  // The call of each session made or received through this client, by the
  // session itself (two peers may choose the same id text).
  std::map<Session*, MediaCall*> session_map_;
};

}  // namespace cricket

#endif  // SESSION_MEDIA_SESSION_CLIENT_H_
