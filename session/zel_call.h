// The Jingle sessions this system holds with one peer, and the channels of
// those sessions.
//
// The viewer's call is placed with four sessions to one desktop server:
// "urn:xmpp:jingle:apps:rtp:1" (a sound channel, channel 2), /session/rv
// (the data channel "rvideo", 1), /session/dc ("control", 0) and "Common
// session:data" (the multiplexed channel "data", 3 and 4). On the receiving
// side the media session client collects one peer's sessions into one
// incoming call. For every session it adds, the call asks the channel
// manager for the channels its description names; it connects the data
// channels when the peer accepts (or, receiving, when it takes the
// session); it re-emits the sessions' states, errors and terminate reasons;
// and once its last session is gone it asks the client to destroy it.
//
// Threads: everything runs on the session manager's signalling thread,
// where the session signals arrive and the listeners of the call's signals
// run. Channel creation and destruction are synchronous calls into the
// channel manager, which runs them on the worker thread. The call takes no
// lock.
//
// Ownership: the media session client owns the call (DestroyCall); the
// session manager owns the sessions; the channel manager makes and deletes
// the channels, which the call holds between AddSession and RemoveSession.
#ifndef SESSION_ZEL_CALL_H_
#define SESSION_ZEL_CALL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session/media_call.h"
#include "session/session.h"
#include "session/socket_monitor.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "xmpp/jid.h"

namespace cricket {

class ChannelManager;
class ControlChannel;
class MediaSessionClient;
class SoundChannel;
class VideoChannel;
class VideoRenderer;
struct AudioInfo;
struct MediaInfo;

class ZEL_Call : public talk_base::MessageHandler,
                 public sigslot::has_slots,
                 public MediaCall {
 public:
  enum { MSG_CHECKFORDESTROY = 1, MSG_TERMINATECALL = 2 };

  // By the media session client only (through ZEL_CallFactory).
  ZEL_Call(MediaSessionClient* session_client, ChannelManager* channel_manager,
           bool video, bool second_flag);
  // Removes and destroys its sessions (through the session manager).
  ~ZEL_Call() override;

  uint32_t id() const override { return id_; }
  const std::vector<Session*>& sessions() const { return sessions_; }
  bool video() const { return video_; }
  bool muted() const { return muted_; }

  // A new session of that type to `to`, with its channels, initiated; null
  // when the type is not one of the client's. A type that contains "Common
  // session" is that type, with the data channel named after its first ":".
  Session* InitiateSession(const buzz::Jid& to, const std::string& session_type);
  // A session a peer initiated: its channels, the data channel connected,
  // then STATE_RECEIVEDINITIATE re-emitted. False when its channels could
  // not all be made (the session is then not the call's).
  bool IncomingSession(Session* session,
                       const SessionDescription* offer) override;
  // Each only for one of the call's sessions.
  void AcceptSession(Session* session);
  void RejectSession(Session* session);
  void TerminateSession(Session* session);
  // Terminates every session the call had when it started.
  void Terminate();

  // The channels of the session's description, then the session is the
  // call's. False when a channel could not be made: the ones made for it
  // are destroyed again.
  bool AddSession(Session* session, const SessionDescription* offer);
  // Destroys the session's channels (video, control, sound) and checks,
  // by a posted message, whether the call has sessions left.
  void RemoveSession(Session* session) override;
  void Join(MediaCall* other, bool enable) override;

  void EnableChannels(bool enable) override;
  void Mute(bool mute);
  void AddStream(Session* session, uint32_t voice_ssrc, uint32_t video_ssrc);
  void RemoveStream(Session* session, uint32_t voice_ssrc,
                    uint32_t video_ssrc);
  void SetLocalRenderer(VideoRenderer* renderer);
  void SetVideoRenderer(Session* session, uint32_t ssrc,
                        VideoRenderer* renderer);

  void StartConnectionMonitor(Session* session, int ms);
  void StopConnectionMonitor(Session* session);
  void StartAudioMonitor(Session* session, int ms);
  void StopAudioMonitor(Session* session);

  // The session's channels, or null.
  SoundChannel* sound_channel(Session* session) const;
  VideoChannel* video_channel(Session* session) const;
  ControlChannel* control_channel(Session* session) const;

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal2<ZEL_Call*, Session*> SignalAddSession;
  sigslot::signal2<ZEL_Call*, Session*> SignalRemoveSession;
  sigslot::signal3<ZEL_Call*, Session*, Session::State> SignalSessionState;
  sigslot::signal3<ZEL_Call*, Session*, Session::Error> SignalSessionError;
  sigslot::signal3<ZEL_Call*, Session*, const std::string&>
      SignalReceivedTerminateReason;
  sigslot::signal2<ZEL_Call*, const std::vector<ConnectionInfo>&>
      SignalConnectionMonitor;
  sigslot::signal2<ZEL_Call*, const MediaInfo&> SignalMediaMonitor;
  sigslot::signal2<ZEL_Call*, const AudioInfo&> SignalAudioMonitor;
  sigslot::signal2<ZEL_Call*, const std::vector<ConnectionInfo>&>
      SignalVideoConnectionMonitor;
  sigslot::signal2<ZEL_Call*, const MediaInfo&> SignalVideoMediaMonitor;

  // The slots of the monitors that nothing connects in this system.
  void OnMediaMonitor(SoundChannel* channel, const MediaInfo& info);
  void OnMediaMonitor(VideoChannel* channel, const MediaInfo& info);

 private:
  void OnSessionState(Session* session, Session::State state);
  void OnSessionError(Session* session, Session::Error error);
  void OnReceivedTerminateReason(Session* session, const std::string& reason);
  void OnConnectionMonitor(SoundChannel* channel,
                           const std::vector<ConnectionInfo>& infos);
  void OnConnectionMonitor(VideoChannel* channel,
                           const std::vector<ConnectionInfo>& infos);
  void OnAudioMonitor(SoundChannel* channel, const AudioInfo& info);

  bool HasSession(Session* session) const;
  void ConnectSession(Session* session);
  void ConnectControlChannel(Session* session);
  // Gives the session's channels back to the channel manager.
  void DestroyChannels(Session* session);
  // Removes pending message 2 from the signalling thread.
  void ClearTerminate();

  uint32_t id_;
  MediaSessionClient* session_client_;
  ChannelManager* channel_manager_;
  std::vector<Session*> sessions_;
  // By session (the session's id text is the peer's choice).
  std::map<Session*, SoundChannel*> sound_channels_;
  std::map<Session*, VideoChannel*> video_channels_;
  std::map<Session*, ControlChannel*> control_channels_;
  VideoRenderer* local_renderer_;
  bool video_;
  bool second_flag_;
  bool muted_;
};

// The media session client's call factory: ZEL_Calls whose channels come
// from the channel manager (not owned).
class ZEL_CallFactory : public MediaCallFactory {
 public:
  explicit ZEL_CallFactory(ChannelManager* channel_manager)
      : channel_manager_(channel_manager) {}
  MediaCall* CreateCall(MediaSessionClient* client, bool video,
                        bool second_flag) override;

 private:
  ChannelManager* channel_manager_;
};

}  // namespace cricket

#endif  // SESSION_ZEL_CALL_H_
