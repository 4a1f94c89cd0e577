// The per-login owner of the cloud module's XMPP presence and, later, of its
// Jingle side. The login thread creates it right after the XMPP pump, hands
// it the XMPP client, and deletes it at logout.
//
// What it does now:
// - turns the XMPP client's state changes into login states for the
//   application (posted to the status thread for the command console) and
//   logs the engine's errors;
// - at stream open announces the own presence and the device status, starts
//   reading the presence of the account's contacts and asks the server for
//   its jingle information (kept for the port allocator);
// - keeps the roster of available contacts and hands every presence update
//   to the application's roster callback.
// - asks desktop servers for their channel options and local address lists
//   (one query object of its own for single-target queries, one per JID for
//   per-JID queries; cloud/upnp_callback.h) and, in the server mode,
//   answers such questions.
// The Jingle stack (worker thread, port allocator, session manager and its
// task, media session client) and with it the placing of calls and the
// channel states are not built yet: CanCall answers false, MakeCallTo and
// HangUp find no call.
//
// Threads: everything runs on the login thread, where the XMPP client and
// its tasks live. The callbacks of the context record are made on it. The
// login state crosses to the status thread only as posted messages; the
// jingle information is read elsewhere only under its own lock. The
// address queries' set-up, copy and clean-up run on the requesting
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
#include <string>
#include <vector>

#include "cloud/device_status_out_task.h"
#include "cloud/status.h"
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
namespace cricket {
class MediaEngine;
}
namespace talk_base {
class MessageHandler;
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
  // Set before the stream opens; cleared by the logout.
  void set_media_engine(cricket::MediaEngine* engine) { m_media_engine = engine; }
  cricket::MediaEngine* media_engine() const { return m_media_engine; }
  // The C interface links a call handle both ways.
  void set_call_handle(nt_call* call) { m_call = call; }
  nt_call* call_handle() const { return m_call; }
  buzz::XmppClient* xmpp_client() const { return m_client; }

  // False until the Jingle stack exists: no call can be placed.
  bool CanCall() const { return false; }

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

  // Calls a contact of the roster (full JID); nothing without a Jingle
  // stack.
  void MakeCallTo(const std::string& jid, int video);
  void HangUp();
  // A new jingle-info task asks the server again.
  void RefreshJingleInfo();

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
  // The last jingle information: relay token, relay hosts, STUN servers.
  void GetJingleInfo(std::string* relay_token, std::vector<std::string>* relay_hosts,
                     std::vector<talk_base::SocketAddress>* stun_servers);

  // The text of an XMPP engine error.
  static const char* XmppErrorText(int error);
  // The process-wide TCP-STUN server list (shuffled; grows by two entries
  // per login).
  static std::vector<talk_base::SocketAddress> TcpStunList();

 private:
  void InitPhone();
  void InitPresence();
  void SendMyStatus();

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
  // The jingle information for the port allocator, replaced as it comes.
  std::mutex m_jingle_info_lock;
  std::string m_relay_token;
  std::vector<std::string> m_relay_hosts;
  std::vector<talk_base::SocketAddress> m_stun_servers;
};

#endif  // CLOUD_ZEL_CALL_CLIENT_H_
