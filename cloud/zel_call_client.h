// The per-login owner of the cloud module's XMPP presence and of its Jingle
// side. The login thread creates it right after the XMPP pump, hands it the
// XMPP client, and deletes it at logout.
//
// What it does:
// - turns the XMPP client's state changes into login states for the
//   application (posted to the status thread for the command console) and
//   logs the engine's errors;
// - at stream open builds the Jingle stack (worker thread, network manager,
//   HTTP relay port allocator, session manager with its stanza task,
//   jingle-info task, media session client with the login's media engine),
//   announces the own presence and the device status and starts reading the
//   presence of the account's contacts;
// - places the viewer's one call to a desktop server (four sessions) and
//   reports every session state to the call handle's channel-state
//   callback; in the server mode accepts the sessions its own account
//   initiates;
// - keeps the roster of available contacts, hands every presence update to
//   the application's roster callback, and ends the call whose peer goes
//   offline;
// - hands the jingle information to the port allocator and the allocator's
//   phases of the video channel to the application;
// - asks desktop servers for their channel options and local address lists
//   (one query object of its own for single-target queries, one per JID for
//   per-JID queries; cloud/upnp_callback.h) and, in the server mode,
//   answers such questions.
//
// Threads: everything runs on the login thread, where the XMPP client, its
// tasks, the session manager, the sessions and the calls live; the
// context's callbacks are made there, the channel-state callback included.
// The allocator-phase callback comes from the worker thread. Application
// threads reach the call's channels only through AcquireEngine, which keeps
// the media engine alive while they read or write; the destructor ends the
// call, lets every channel go and waits for those reads and writes before
// the engine goes.
// The address queries' set-up, copy and clean-up run on the requesting
// application threads under the session controller's call-client lock;
// the per-JID maps are guarded by the query lock (taken after the
// call-client lock, before a query object's send lock). Query objects are
// started, stopped and deleted on the login thread only; their wait events
// are shared with the waiters, so a waiter never meets a freed event.
#ifndef CLOUD_ZEL_CALL_CLIENT_H_
#define CLOUD_ZEL_CALL_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/device_status_out_task.h"
#include "cloud/status.h"
#include "session/session.h"
#include "session/zel_event.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_engine.h"

struct nt_ctx;
struct nt_call;
class XmppSocket;
namespace buzz {
class CZEL_SSDP;
class JingleInfoTask;
class UpnpCallback;
class PresenceOutTask;
class PresencePushTask;
class XmppClient;
}  // namespace buzz
class NullRenderer;
namespace cricket {
class HttpPortAllocator;
class MediaCall;
class MediaEngine;
class MediaSessionClient;
class SessionManager;
class SessionManagerTask;
class ZEL_CallBackAdapt;
class ZEL_Call;
class ZEL_MediaEngine;
}  // namespace cricket
namespace talk_base {
class MessageHandler;
class NetworkManager;
class Thread;
}  // namespace talk_base

class ZEL_CallClient : public sigslot::has_slots {
 public:
  // One contact currently available.
  struct RosterItem {
    buzz::Jid jid;
    int show;
    std::string status;
    std::string reserved;
  };
  // Keyed by the full JID text, in byte order.
  typedef std::map<std::string, RosterItem> Roster;

  // handler and thread: where login states go (the command console on the
  // status thread).
  ZEL_CallClient(buzz::XmppClient* client, talk_base::MessageHandler* handler,
                 talk_base::Thread* thread);
  ~ZEL_CallClient() override;

  void set_context(nt_ctx* ctx) { m_ctx = ctx; }
  void set_socket(XmppSocket* socket) { m_socket = socket; }
  // Set before the stream opens; cleared by the logout (any thread), after
  // which the C interface's channel calls find no engine.
  void set_media_engine(cricket::MediaEngine* engine);
  cricket::MediaEngine* media_engine();
  // The engine the media session client took at stream open (it goes with
  // the client), or null before.
  cricket::MediaEngine* session_engine() const { return m_session_engine; }
  // The C interface links a call handle both ways (any thread).
  void set_call_handle(nt_call* call);
  nt_call* call_handle();
  buzz::XmppClient* xmpp_client() const { return m_client; }

  // The login's media engine for one read, write or query of an
  // application thread: null when the call client is gone or going, or has
  // no engine (the logout detached it); otherwise the engine stays until
  // ReleaseEngine. Any thread.
  static cricket::ZEL_MediaEngine* AcquireEngine(ZEL_CallClient* client);
  static void ReleaseEngine(ZEL_CallClient* client);
  // Keeps a receive adapter of the C interface until the call client goes
  // (after its channels) and registers it with the engine for channels made
  // afterwards; false without an engine (the adapter is then deleted).
  bool AddRecvAdapter(int type, cricket::ZEL_CallBackAdapt* adapter);

  // Emitted when the stream opens (start, present, ping, logged in) and
  // closes (present and ping stop), on the login thread.
  sigslot::signal0<> SignalLoggedIn;
  sigslot::signal0<> SignalPresentStart;
  sigslot::signal0<> SignalPresentStop;
  sigslot::signal0<> SignalPingStart;
  sigslot::signal0<> SignalPingStop;
  // The jingle-info task's public address and TCP-STUN servers.
  sigslot::signal2<const std::string&, const std::vector<talk_base::SocketAddress>&>
      SignalOFInfo;

  void OnStateChange(buzz::XmppEngine::State state);
  void OnStatusUpdate(const buzz::Status& status);
  void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                    const std::vector<talk_base::SocketAddress>& stun_servers);
  void OnOFInfo(const std::string& public_ip,
                const std::vector<talk_base::SocketAddress>& tcp_stun_servers);

  // Calls a contact of the roster (full JID, exactly); a JID that is not
  // in the roster places no call.
  void MakeCallTo(const std::string& jid, int video);
  // The four sessions to the peer, or, with a call present, only the focus.
  void PlaceCall(const buzz::Jid& to, int video, int second_flag);
  // Terminates the current call's sessions; nothing without a call.
  void HangUp();
  // Logout, on the login thread while its loop still runs, asked until it
  // answers true: the first time hangs up (the terminates go out while the
  // stream is open) and answers false; later times destroy every call left
  // and answer true once the engine holds no channel (or the release guard
  // has run out since the first time).
  bool ReleaseCalls();
  // Rejects the first session of the current call.
  void Reject();
  void AddStream(uint32_t voice_ssrc, uint32_t video_ssrc);
  void RemoveStream(uint32_t voice_ssrc, uint32_t video_ssrc);
  // Sends a copy of the bytes on the call's control channel (0), whatever
  // the channel number: 1, or 0 without a call or control channel. Any
  // thread.
  int SendControl(int channel, const void* data, int length);
  // A new jingle-info task asks the server again.
  void RefreshJingleInfo();

  // Slots of the Jingle stack.
  void OnCallCreate(cricket::MediaCall* call);
  void OnCallDestroy(cricket::MediaCall* call);
  void OnSessionState(cricket::ZEL_Call* call, cricket::Session* session,
                      cricket::Session::State state);
  void OnRemoveSession(cricket::ZEL_Call* call, cricket::Session* session);
  // Worker thread.
  void OnAllocatorPhaseChanged(const std::string& session_name, int phase);
  void OnRequestSignaling();

  // ---- address queries ----
  // The wait of the single-target queries: signalled by their answers,
  // destroyed when the stream closes.
  std::shared_ptr<ZEL_Event> request_wait() const { return m_request_wait; }
  // Login thread: the own query object asks jid (type 0: the address list;
  // type 1: the info mask, with flag_mask). Only jid's answer is taken.
  void QueryUpnp(const std::string& jid, int query_type, uint32_t flag_mask);
  // Under the call-client lock, before a single-target request is posted:
  // the last answer is forgotten.
  void BeginSingleQuery();
  // Under the call-client lock, after the wait: the answer jid gave since
  // into the context record's answer fields; without one, mask 0, address
  // "0.0.0.0", zero ports and an empty list.
  void CopyAnswer(const std::string& jid);
  // Under the call-client lock, during the wait: whether jid has answered
  // since the single-target request began.
  bool HasAnswer(const std::string& jid);
  // Login thread: the own query object's running query ends.
  void EndSingleQuery();
  // Under the call-client lock: a query object and a wait for jid, the
  // wait in *out: 0; ERROR_API_QUERY_RUNNING while jid has one.
  uint32_t PreQueryStart_Multi(const std::string& jid, std::shared_ptr<ZEL_Event>* out);
  // Login thread: jid's query object asks; nothing when it was removed.
  void QueryStart_Multi(const std::string& jid, int query_type, uint32_t flag_mask);
  // Under the call-client lock: jid's entries into out, as many whole
  // 24-byte entries as *length bytes hold; *length the bytes copied. 0.
  uint32_t GetAnswer_Multi(const std::string& jid, void* out, int* length);
  // Under the call-client lock: removes jid's query; returns its query
  // object, to be stopped and deleted on the login thread, or null.
  buzz::UpnpCallback* CleanUpQuery_Multi(const std::string& jid);
  // Server mode, right after the login started: the own query object
  // answers the account's other resources, and gateway discovery (unless
  // the SSDP_DISCOVERY setting is off) starts; its address list, with the
  // gateways' port mappings, becomes the answer. The discovery stops with
  // the call client.
  void StartSsdp();
  buzz::CZEL_SSDP* gateway_discovery() const { return m_ssdp; }

  const Roster& roster() const { return m_roster; }
  const std::string& accepted_peer() const { return m_accepted_peer; }
  cricket::ZEL_Call* current_call() const { return m_current_call; }
  cricket::SessionManager* session_manager() const { return m_session_manager; }
  cricket::HttpPortAllocator* port_allocator() const { return m_port_allocator; }
  talk_base::Thread* worker_thread() const { return m_worker_thread; }

  // The channel number a session type's states are reported under: 2 RTP
  // audio, 1 rvideo, 0 control, 3 the Common data session, 0 any other.
  static int ChannelOfSessionType(const std::string& session_type);

  // The text of an XMPP engine error.
  static const char* XmppErrorText(int error);
  // The process-wide TCP-STUN server list (shuffled; grows by two entries
  // per login).
  static std::vector<talk_base::SocketAddress> TcpStunList();

 private:
  void InitPhone();
  void InitPresence();
  void SendMyStatus();
  // Accepts an incoming session of the call and records its peer.
  void Accept(cricket::ZEL_Call* call, cricket::Session* session);
  // Destruction: ends the calls, serves this thread until the engine's
  // channels are gone, then takes the Jingle stack down.
  void ReleasePhone();
  // The session's channel number for the callback.
  int ChannelOf(cricket::Session* session) const;
  // The state to the call handle's channel-state callback, when set.
  void ReportState(cricket::Session* session, int state);

  // Guards m_call and m_media_engine against the application's threads.
  std::mutex m_handle_lock;
  nt_call* m_call;
  nt_ctx* m_ctx;
  XmppSocket* m_socket;
  std::shared_ptr<ZEL_Event> m_request_wait;
  buzz::UpnpCallback* m_address_query;
  // Server mode's gateway discovery, owned; null otherwise.
  buzz::CZEL_SSDP* m_ssdp;
  // The per-JID queries by JID text; under m_query_lock.
  std::map<std::string, std::shared_ptr<ZEL_Event>> m_query_waits;
  std::map<std::string, buzz::UpnpCallback*> m_queries;
  std::mutex m_query_lock;
  buzz::XmppClient* m_client;
  talk_base::MessageHandler* m_login_state_handler;
  talk_base::Thread* m_login_state_thread;
  buzz::JingleInfoTask* m_jingle_info_task;
  cricket::MediaEngine* m_media_engine;
  std::string m_accepted_peer;
  std::string m_computer_name;
  buzz::Status m_my_status;
  buzz::PresencePushTask* m_presence_push;
  buzz::PresenceOutTask* m_presence_out;
  buzz::DeviceStatus m_device_status;
  buzz::DeviceStatusOutTask* m_device_status_task;
  Roster m_roster;

  // The Jingle stack, from stream open to destruction (login thread).
  talk_base::Thread* m_worker_thread;
  talk_base::NetworkManager* m_network_manager;
  cricket::HttpPortAllocator* m_port_allocator;
  cricket::SessionManager* m_session_manager;
  cricket::SessionManagerTask* m_session_manager_task;
  cricket::MediaSessionClient* m_media_client;
  cricket::MediaEngine* m_session_engine;
  // Every call of the media session client, current or ending.
  std::set<cricket::MediaCall*> m_calls;
  uint64_t m_release_deadline;  // 0 until ReleaseCalls is first asked
  // The current call and its four sessions (login thread).
  cricket::ZEL_Call* m_current_call;
  cricket::Session* m_voice_session;
  cricket::Session* m_control_session;
  cricket::Session* m_video_session;
  cricket::Session* m_data_session;
  NullRenderer* m_local_renderer;
  NullRenderer* m_remote_renderer;
  // The full JID the viewer's call was placed to: its going offline ends
  // the call.
  std::string m_called_peer;
  // The C interface's receive adapters (under m_handle_lock).
  std::vector<std::unique_ptr<cricket::ZEL_CallBackAdapt>> m_recv_adapters;
};

#endif  // CLOUD_ZEL_CALL_CLIENT_H_
