/*
 * Implements the call client of one login. It follows the XMPP client's state: when the stream
 * opens it builds the Jingle stack (worker thread, network manager, port allocator, session
 * manager and its task, media session client) and the presence tasks, and when it closes it stops
 * presence and pings. Calls are placed to roster peers or accepted in the server mode, and every
 * session state goes to the application's channel-state callback. A process-wide table counts the
 * application threads using each client's media engine, so that teardown can wait for them.
 * Address queries run either on one shared query object or on one object per JID, guarded by
 * m_query_lock.
 */
#include "cloud/zel_call_client.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <set>

#include "cloud/cloud_constants.h"
#include "cloud/cmd_console.h"
#include "cloud/context_text.h"
#include "cloud/czel_ssdp.h"
#include "cloud/jingle_info_task.h"
#include "cloud/nt_api.h"
#include "cloud/null_renderer.h"
#include "cloud/presence_out_task.h"
#include "cloud/presence_push_task.h"
#include "cloud/session_manager_task.h"
#include "cloud/tcp_stun_adapter.h"
#include "cloud/upnp_callback.h"
#include "cloud/xmpp_socket.h"
#include "p2p/http_port_allocator.h"
#include "platform/settings.h"
#include "session/aes_filter.h"
#include "session/media_content_description.h"
#include "session/media_engine.h"
#include "session/media_session_client.h"
#include "session/session_manager.h"
#include "session/zel_call.h"
#include "session/zel_callback_adapt.h"
#include "session/zel_media_engine.h"
#include "talk/base/helpers.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "talk/base/thread_manager.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/xmpp_client.h"

namespace {

// The engine errors that are logged, with the product code of each line.
struct XmppErrorCode {
  int error;
  uint32_t code;
  const char* name;
};

// Searched by engine error number in OnStateChange; each match logs its code and name.
const XmppErrorCode kXmppErrorCodes[] = {
    {1, 0xa1010001, "ERROR_XMPP_XML"},
    {2, 0xa1010002, "ERROR_XMPP_STREAM"},
    {3, 0xa1010003, "ERROR_XMPP_VERSION"},
    {4, 0xa1010004, "ERROR_XMPP_UNAUTHORIZED"},
    {5, 0xa1010005, "ERROR_XMPP_TLS"},
    {6, 0xa1010006, "ERROR_XMPP_AUTH"},
    {7, 0xa1010007, "ERROR_XMPP_BIND"},
    {8, 0xa1010008, "ERROR_XMPP_CONNECTION_CLOSED"},
    {9, 0xa1010009, "ERROR_XMPP_DOCUMENT_CLOSED"},
    {10, 0xa101000a, "ERROR_XMPP_SOCKET_CLOSED"},
    {11, 0xa101000b, "ERROR_XMPP_NETWORK_TIMEOUT"},
    {12, 0xa101000c, "ERROR_XMPP_MISSING_USERNAME"},
    {1000, 0xa101000d, "ERROR_XMPP_REGISTER_UNKNOWN"},
    {1001, 0xa101000e, "ERROR_XMPP_REGISTER_NAME_EXIST"},
    {1002, 0xa101000f, "ERROR_XMPP_REGISTER_EMAIL_EXIST"},
};

// Reported to the application, and logged, when the accepted peer goes offline.
const uint32_t kOppositeExitCode = 0xa1010010;
const int kOppositeExit = 101;

// Every login adds the maker's two servers to the process's TCP-STUN list
// (each server keeps one entry), which is then shuffled anew.
void AddTcpStunServers() {
  std::vector<talk_base::SocketAddress> added;
  int port = static_cast<int>(vexa::settings::cloud_tcp_stun_port());
  for (const std::string& host :
       {vexa::settings::cloud_tcp_stun_host_1(), vexa::settings::cloud_tcp_stun_host_2()})
    added.push_back(talk_base::SocketAddress(host, port, true));
  buzz::TCPStunAdapter::AddStunServers(added);
}

// The call clients of the process and the application's channel calls in
// progress on each: a call client going away waits for them before its
// media engine goes.
struct EngineUsers {
  // users counts AcquireEngine results not yet given back; leaving is set when the destructor
  // starts, and from then on AcquireEngine refuses.
  struct Entry {
    int users = 0;
    bool leaving = false;
  };
  std::mutex lock;
  std::condition_variable idle;
  std::map<const ZEL_CallClient*, Entry> clients;
};

EngineUsers& engine_users() {
  // Never deleted, so the table stays usable by call clients destroyed late during process exit.
  static EngineUsers* users = new EngineUsers();
  return *users;
}

const uint32_t kLoopbackIp = 0x7F000001;

// The interfaces the call's candidates are gathered on: the machine's, or,
// for tests on one machine, the loopback interface alone.
class CallNetworkManager : public talk_base::NetworkManager {
 public:
  CallNetworkManager() : loopback_("lo", kLoopbackIp) {}
  void GetNetworks(std::vector<talk_base::Network*>& networks) override {
    // Read on every call, so a change of the setting applies to the next gathering.
    if (vexa::settings::p2p_loopback_only())
      networks.push_back(&loopback_);
    else
      talk_base::NetworkManager::GetNetworks(networks);
  }

 private:
  talk_base::Network loopback_;
};

// A session of the call is still under way (not ended, not ending).
bool IsLive(const cricket::Session* session) {
  // Every state other than the reject, terminate and deinit states counts as live, including the
  // early states before any answer.
  switch (session->state()) {
    case cricket::Session::STATE_SENTREJECT:
    case cricket::Session::STATE_RECEIVEDREJECT:
    case cricket::Session::STATE_SENTTERMINATE:
    case cricket::Session::STATE_RECEIVEDTERMINATE:
    case cricket::Session::STATE_DEINIT:
      return false;
    default:
      return true;
  }
}

// Decides whether the current call still blocks a second incoming call.
bool HasLiveSession(const cricket::ZEL_Call* call) {
  for (const cricket::Session* session : call->sessions())
    if (IsLive(session)) return true;
  return false;
}

}  // namespace

ZEL_CallClient::ZEL_CallClient(buzz::XmppClient* client, talk_base::MessageHandler* handler,
                               talk_base::Thread* thread)
    : m_call(nullptr),
      m_ctx(nullptr),
      m_socket(nullptr),
      m_request_wait(std::make_shared<ZEL_Event>()),
      m_address_query(nullptr),
      m_ssdp(nullptr),
      m_client(client),
      m_login_state_handler(handler),
      m_login_state_thread(thread),
      m_jingle_info_task(nullptr),
      m_media_engine(nullptr),
      m_presence_push(nullptr),
      m_presence_out(nullptr),
      m_device_status_task(nullptr),
      m_worker_thread(nullptr),
      m_network_manager(nullptr),
      m_port_allocator(nullptr),
      m_session_manager(nullptr),
      m_session_manager_task(nullptr),
      m_media_client(nullptr),
      m_session_engine(nullptr),
      m_release_deadline(0),
      m_current_call(nullptr),
      m_voice_session(nullptr),
      m_control_session(nullptr),
      m_video_session(nullptr),
      m_data_session(nullptr),
      m_local_renderer(nullptr),
      m_remote_renderer(nullptr) {
  {
    EngineUsers& users = engine_users();
    std::lock_guard<std::mutex> lock(users.lock);
    // Registers this client for AcquireEngine with no users and not leaving.
    users.clients[this] = EngineUsers::Entry();
  }
  // OnStateChange, reached through this connection, posts the login state on and builds the Jingle
  // stack and presence when the stream opens.
  m_client->SignalStateChange.connect(this, &ZEL_CallClient::OnStateChange);
  m_request_wait->Init();
  m_address_query = new buzz::UpnpCallback(m_client);
  // Each construction adds the servers again and reshuffles the list.
  AddTcpStunServers();
}

ZEL_CallClient::~ZEL_CallClient() {
  // From here on the application's threads find no engine here.
  {
    EngineUsers& users = engine_users();
    std::lock_guard<std::mutex> lock(users.lock);
    users.clients[this].leaving = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_handle_lock);
    // The handle's back pointer and the handle read by ReportState and call_handle are cleared
    // under the same lock those readers take.
    if (m_call != nullptr) m_call->client = nullptr;
    m_call = nullptr;
  }
  m_request_wait->Destroy();
  // Tears down the Jingle stack; when none was built it only resets pointers.
  ReleasePhone();
  m_roster.clear();
  if (m_address_query != nullptr) {
    m_address_query->Stop();
    delete m_address_query;
    m_address_query = nullptr;
  }
  {
    // The waiters return and find no call client; their query objects go
    // here, on the login thread, where their tasks live.
    std::lock_guard<std::mutex> lock(m_query_lock);
    for (auto& wait : m_query_waits) wait.second->Signal();
    for (auto& query : m_queries) delete query.second;
    m_query_waits.clear();
    m_queries.clear();
  }
  if (m_ssdp != nullptr) {
    // Returns once the discovery thread and every binder have ended.
    m_ssdp->Stop();
    delete m_ssdp;
    m_ssdp = nullptr;
  }
  {
    EngineUsers& users = engine_users();
    std::lock_guard<std::mutex> lock(users.lock);
    // Only now is the entry removed; ReleaseEngine on a missing entry does nothing.
    users.clients.erase(this);
  }
}

// Guarded by m_handle_lock because application threads read the engine through AcquireEngine and
// AddRecvAdapter.
void ZEL_CallClient::set_media_engine(cricket::MediaEngine* engine) {
  std::lock_guard<std::mutex> lock(m_handle_lock);
  m_media_engine = engine;
}

cricket::MediaEngine* ZEL_CallClient::media_engine() {
  std::lock_guard<std::mutex> lock(m_handle_lock);
  return m_media_engine;
}

void ZEL_CallClient::set_call_handle(nt_call* call) {
  std::lock_guard<std::mutex> lock(m_handle_lock);
  m_call = call;
}

nt_call* ZEL_CallClient::call_handle() {
  std::lock_guard<std::mutex> lock(m_handle_lock);
  return m_call;
}

// Null for an unknown client, one being destroyed, or an engine that is not a ZEL_MediaEngine.
// Only a non-null result raised the count, so only that must be paired with ReleaseEngine.
cricket::ZEL_MediaEngine* ZEL_CallClient::AcquireEngine(ZEL_CallClient* client) {
  EngineUsers& users = engine_users();
  std::lock_guard<std::mutex> lock(users.lock);
  auto entry = users.clients.find(client);
  if (entry == users.clients.end() || entry->second.leaving) return nullptr;
  cricket::ZEL_MediaEngine* engine =
      dynamic_cast<cricket::ZEL_MediaEngine*>(client->media_engine());
  if (engine != nullptr) ++entry->second.users;
  return engine;
}

// Wakes the wait in ReleasePhone when the count reaches zero.
void ZEL_CallClient::ReleaseEngine(ZEL_CallClient* client) {
  EngineUsers& users = engine_users();
  std::lock_guard<std::mutex> lock(users.lock);
  auto entry = users.clients.find(client);
  if (entry == users.clients.end()) return;
  if (--entry->second.users == 0) users.idle.notify_all();
}

// On failure the adapter is deleted here, so the caller gives it up either way; on success the
// engine gets it and m_recv_adapters keeps it too.
bool ZEL_CallClient::AddRecvAdapter(int type, cricket::ZEL_CallBackAdapt* adapter) {
  std::lock_guard<std::mutex> lock(m_handle_lock);
  cricket::ZEL_MediaEngine* engine = dynamic_cast<cricket::ZEL_MediaEngine*>(m_media_engine);
  if (engine == nullptr) {
    delete adapter;
    return false;
  }
  engine->SetRecvAdapter(type, adapter);
  m_recv_adapters.emplace_back(adapter);
  return true;
}

// Channel numbers as the application sees them: RTP 2, RV 1, DC 0, and 3 for any type that starts
// with the common-session namespace, such as NS_COMMON_SESSION + ":data" from PlaceCall. An
// unknown type falls to 0, the same as DC.
int ZEL_CallClient::ChannelOfSessionType(const std::string& type) {
  if (type == cricket::NS_JINGLE_RTP) return 2;
  if (type == cricket::NS_GOOGLE_SESSION_RV) return 1;
  if (type == cricket::NS_GOOGLE_SESSION_DC) return 0;
  if (type.compare(0, cricket::NS_COMMON_SESSION.size(), cricket::NS_COMMON_SESSION) == 0)
    return 3;
  return 0;
}

int ZEL_CallClient::ChannelOf(cricket::Session* session) const {
  return ChannelOfSessionType(session->session_type());
}

// Text for the engine errors 0 to 10; any other number, including the registration errors from
// 1000, gives "Unknown error".
const char* ZEL_CallClient::XmppErrorText(int error) {
  switch (error) {
    case 0: return "";
    case 1: return "Malformed XML or encoding error";
    case 2: return "XMPP stream error";
    case 3: return "XMPP version error";
    case 4: return "User is not authorized (Check your username and password)";
    case 5: return "TLS could not be negotiated";
    case 6: return "Authentication could not be negotiated";
    case 7: return "Resource or session binding could not be negotiated";
    case 8: return "Connection closed by output handler.";
    case 9: return "Closed by </stream:stream>";
    case 10: return "Socket error";
    default: return "Unknown error";
  }
}

std::vector<talk_base::SocketAddress> ZEL_CallClient::TcpStunList() {
  return buzz::TCPStunAdapter::StunList();
}

void ZEL_CallClient::OnStateChange(buzz::XmppEngine::State state) {
  // The reported type is the engine state unless it is overridden. A close in register mode
  // reports NT_LOGIN_REGISTERED, but any positive error wins: a close in register mode with error
  // 4 reports NT_LOGIN_ERROR with error 4.
  int type = state;
  if (m_client->IsRegisterMode() && state == buzz::XmppEngine::STATE_CLOSED)
    type = NT_LOGIN_REGISTERED;
  int error = m_client->GetError(nullptr);
  if (error > 0) {
    type = NT_LOGIN_ERROR;
    for (const XmppErrorCode& known : kXmppErrorCodes)
      if (known.error == error) LogXmppRelatedError(known.code, known.name);
  }
  // The own address is in the record before the application hears of the
  // logged-in state, so that it may read it from then on.
  std::string jid = m_client->jid().ToString();
  if (state == buzz::XmppEngine::STATE_OPEN && m_ctx != nullptr) {
    // Cleared, then filled with at most its size minus one bytes, so a JID longer than the field
    // is cut and still ends in zero.
    memset(m_ctx->own_jid, 0, sizeof(m_ctx->own_jid));
    memcpy(m_ctx->own_jid, jid.data(), std::min(jid.size(), sizeof(m_ctx->own_jid) - 1));
  }
  // Posted, not called: the handler runs on the login-state thread with the LoginState carried in
  // the message.
  if (m_login_state_thread != nullptr && m_login_state_handler != nullptr)
    m_login_state_thread->Post(m_login_state_handler, MSG_LOGIN_STATE,
                               new LoginState(type, error));

  if (state == buzz::XmppEngine::STATE_OPEN) {
    // InitPhone builds the stack only once per call client, while InitPresence creates new
    // presence tasks on every opening.
    InitPhone();
    InitPresence();
    SignalPresentStart();
    SignalPingStart();
    SignalLoggedIn();
    // The filter's key is this login's own full JID.
    aes_filter.SetKey(jid.c_str(), static_cast<int>(jid.size()));
  } else if (state == buzz::XmppEngine::STATE_CLOSED) {
    SignalPresentStop();
    SignalPingStop();
    if (m_ctx != nullptr) memset(m_ctx->own_jid, 0, sizeof(m_ctx->own_jid));
    m_request_wait->Destroy();
  }
}

void ZEL_CallClient::InitPhone() {
  std::string jid = m_client->jid().ToString();
  // The seed is set before the check below, so every opening reseeds with the JID.
  cricket::InitRandom(jid.data(), jid.size());
  if (m_session_manager != nullptr) {
    // A stream that opens again keeps the stack of its first opening.
    LOG(LS_WARNING) << "Call client: the Jingle stack exists already";
    return;
  }

  // The order follows the dependencies: the allocator takes the network manager, the session
  // manager takes the allocator and the worker thread, and the tasks and the media client take the
  // session manager.
  m_worker_thread = new talk_base::Thread();
  m_worker_thread->Start();
  m_network_manager = new CallNetworkManager();
  m_port_allocator = new cricket::HttpPortAllocator(m_network_manager, "zel");
  m_port_allocator->SignalAllocatorPhaseChanged.connect(
      this, &ZEL_CallClient::OnAllocatorPhaseChanged);

  m_session_manager = new cricket::SessionManager(m_port_allocator, m_worker_thread);
  m_session_manager->SignalRequestSignaling.connect(this, &ZEL_CallClient::OnRequestSignaling);
  // Signalling is declared ready at once, and again on every request through OnRequestSignaling.
  m_session_manager->OnSignalingReady();

  m_jingle_info_task = new buzz::JingleInfoTask(m_client);
  // The answer reaches OnJingleInfo, which sets the STUN and relay hosts and the token on the
  // allocator created above.
  m_jingle_info_task->RefreshJingleInfoNow();
  m_jingle_info_task->SignalJingleInfo.connect(this, &ZEL_CallClient::OnJingleInfo);
  m_jingle_info_task->SignalOFInfo.connect(this, &ZEL_CallClient::OnOFInfo);
  m_jingle_info_task->Start();

  m_session_manager_task = new cricket::SessionManagerTask(m_client, m_session_manager);
  m_session_manager_task->EnableOutgoingMessages();
  m_session_manager_task->Start();

  cricket::MediaEngine* engine = media_engine();
  // Without an engine given through set_media_engine, a default one is created.
  if (engine == nullptr) engine = cricket::MediaEngine::Create();
  // The media session client's channel manager takes the engine.
  m_session_engine = engine;
  // Mode 1 in the application's context selects the server mode, which accepts incoming sessions;
  // any other mode, or no context, selects the viewer mode.
  bool server = m_ctx != nullptr && m_ctx->mode == 1;
  m_media_client = new cricket::MediaSessionClient(
      m_client->jid(), m_session_manager, engine,
      server ? cricket::MediaSessionClient::kServerMode
             : cricket::MediaSessionClient::kViewerMode);
  m_media_client->SignalCallCreate.connect(this, &ZEL_CallClient::OnCallCreate);
  m_media_client->SignalCallDestroy.connect(this, &ZEL_CallClient::OnCallDestroy);
}

bool ZEL_CallClient::ReleaseCalls() {
  // Meant to be called until it returns true. The first call hangs up and sets the deadline; later
  // calls destroy the remaining calls and report done once the engine has no live channel or the
  // deadline has passed. With a guard of 2000 ms and a first call at 10000, it returns false until
  // the channels reach zero or the clock reaches 12000.
  if (m_media_client == nullptr) return true;
  uint64_t now = talk_base::Time64();
  if (m_release_deadline == 0) {
    // First the peer hears that the call ends: the terminates go out with
    // the next steps of the XMPP tasks, while the stream is still open.
    m_release_deadline = now + vexa::settings::call_release_guard_ms();
    HangUp();
    return false;
  }
  while (!m_calls.empty()) m_media_client->DestroyCall(*m_calls.begin());
  cricket::ZEL_MediaEngine* engine = dynamic_cast<cricket::ZEL_MediaEngine*>(m_session_engine);
  return engine == nullptr || engine->live_channel_count() == 0 || now >= m_release_deadline;
}

void ZEL_CallClient::ReleasePhone() {
  if (m_media_client != nullptr) {
    // The calls go first (ReleaseCalls has let them go at logout, while
    // the loop still ran). Their channels give their last uses back through
    // messages of this (the signalling) thread and of the worker, so this
    // thread is served until the engine holds no channel, even after the
    // login's loop has ended.
    talk_base::Thread* signaling = m_session_manager->signaling_thread();
    // The signalling thread may already be quitting at logout. It is restarted so that its
    // messages are served, and it is stopped again afterwards if it had been quitting.
    bool was_quitting = signaling->IsQuitting();
    signaling->Restart();
    while (!m_calls.empty()) m_media_client->DestroyCall(*m_calls.begin());

    cricket::ZEL_MediaEngine* engine = dynamic_cast<cricket::ZEL_MediaEngine*>(m_session_engine);
    // One guard period bounds both the channel drain and the wait for engine users together.
    uint64_t end = talk_base::Time64() + vexa::settings::call_release_guard_ms();
    while (engine != nullptr && engine->live_channel_count() != 0 &&
           talk_base::Time64() < end) {
      // A logout that comes meanwhile stops the queue again.
      if (signaling->IsQuitting()) signaling->Restart();
      signaling->ProcessMessages(10);
    }
    if (was_quitting) signaling->Stop();

    // The application's reads and writes in progress end with their
    // channels; the engine waits for the last of them.
    bool idle;
    {
      EngineUsers& users = engine_users();
      std::unique_lock<std::mutex> lock(users.lock);
      // The time left, clamped at zero: with end 5000 and now 5200, min gives 5000 and left is 0.
      long long left = static_cast<long long>(end - std::min(end, talk_base::Time64()));
      idle = users.idle.wait_for(lock, std::chrono::milliseconds(left),
                                 [this, &users] { return users.clients[this].users == 0; });
    }
    // The media client is deleted only when no thread holds the engine and no channel is live;
    // otherwise the pointer is dropped without deletion.
    if (idle && (engine == nullptr || engine->live_channel_count() == 0)) {
      delete m_media_client;
    } else {
      // Deleting the engine now would pull it from under a channel still
      // in use: it is left behind instead.
      ZLOG(LS_ERROR) << "Call client: channels still in use at logout; the media engine is"
                     << " left behind";
    }
    m_media_client = nullptr;
  }
  delete m_remote_renderer;
  m_remote_renderer = nullptr;
  delete m_local_renderer;
  m_local_renderer = nullptr;
  m_current_call = nullptr;
  m_voice_session = m_control_session = m_video_session = m_data_session = nullptr;

  // Taken down in reverse of InitPhone: the session manager goes before the worker thread stops,
  // and the allocator and network manager go before the worker thread is deleted.
  delete m_session_manager;
  m_session_manager = nullptr;
  if (m_worker_thread != nullptr) m_worker_thread->Stop();
  delete m_port_allocator;
  m_port_allocator = nullptr;
  delete m_network_manager;
  m_network_manager = nullptr;
  delete m_worker_thread;
  m_worker_thread = nullptr;
}

void ZEL_CallClient::InitPresence() {
  m_computer_name = m_ctx != nullptr ? ContextText(m_ctx->computer_name) : std::string();

  m_presence_push = new buzz::PresencePushTask(m_client);
  m_presence_push->SignalStatusUpdate.connect(this, &ZEL_CallClient::OnStatusUpdate);
  m_presence_push->Start();

  m_presence_out = new buzz::PresenceOutTask(m_client);
  // The own presence is queued before the task starts.
  SendMyStatus();
  m_presence_out->Start();

  m_device_status_task = new buzz::DeviceStatusOutTask(m_client);
  // device_type comes from the context's device name, while device_name and version both carry the
  // computer name.
  m_device_status.device_type =
      m_ctx != nullptr ? ContextText(m_ctx->device_name) : std::string();
  m_device_status.device_name = m_computer_name;
  m_device_status.version = m_computer_name;
  // The local address of the XMPP socket when one is set, else empty.
  m_device_status.ip = m_socket != nullptr ? m_socket->GetLocalAddress().HostAsString() : "";
  m_device_status.upnp = m_ctx != nullptr && m_ctx->mode == 1 ? "true" : "false";
  m_device_status_task->Send(m_device_status);
  m_device_status_task->Start();
}

void ZEL_CallClient::SendMyStatus() {
  m_my_status = buzz::Status();
  m_my_status.jid = m_client->jid();
  m_my_status.priority = 0;
  m_my_status.show = buzz::Status::SHOW_ONLINE;
  m_my_status.available = true;
  m_my_status.caps_known = true;
  m_my_status.roster = true;
  m_my_status.reserved1 = true;
  m_my_status.reserved2 = true;
  m_my_status.reserved3 = true;
  m_my_status.caps_node = true;
  m_my_status.version = m_computer_name;
  m_presence_out->Send(m_my_status);
}

void ZEL_CallClient::OnStatusUpdate(const buzz::Status& status) {
  RosterItem item;
  item.jid = status.jid;
  item.show = status.show;
  item.status = status.status;
  std::string jid = status.jid.ToString();

  // The application hears every presence update, including unavailable ones and peers not in the
  // roster.
  if (m_ctx != nullptr && m_ctx->roster_cb != nullptr)
    m_ctx->roster_cb(m_ctx, status.show, jid.c_str(), status.version.c_str(),
                     status.status.c_str());

  // Only available peers marked as roster entries are kept. Any other update removes the peer, and
  // the steps below run only when the peer was known.
  if (status.available && status.roster) {
    m_roster[jid] = item;
    return;
  }
  Roster::iterator known = m_roster.find(jid);
  if (known == m_roster.end()) return;
  m_roster.erase(known);
  if (m_current_call != nullptr && !m_called_peer.empty() && jid == m_called_peer) {
    // The desktop server went offline: its end of the call is gone, so the
    // call ends now rather than when its transport gives up.
    ZLOG(LS_WARNING) << "Call client: the called peer " << jid << " went offline; hanging up";
    HangUp();
  }
  // Reported once: the name is cleared before the report, so a repeated offline update finds
  // nothing.
  if (!m_accepted_peer.empty() && jid == m_accepted_peer) {
    m_accepted_peer.clear();
    if (m_ctx != nullptr && m_ctx->login_status_cb != nullptr) {
      nt_login_status report;
      memset(&report, 0, sizeof(report));
      report.state = NT_LOGIN_ERROR;
      report.code = kOppositeExit;
      m_ctx->login_status_cb(m_ctx->session, report);
    }
    LogXmppRelatedError(kOppositeExitCode, "ERROR_XMPP_OPPOSITE_EXIT");
  }
}

void ZEL_CallClient::OnJingleInfo(const std::string& relay_token,
                                  const std::vector<std::string>& relay_hosts,
                                  const std::vector<talk_base::SocketAddress>& stun_servers) {
  if (m_port_allocator == nullptr) return;
  m_port_allocator->SetStunHosts(stun_servers);
  m_port_allocator->SetRelayHosts(relay_hosts);
  m_port_allocator->SetRelayToken(relay_token);
}

void ZEL_CallClient::OnOFInfo(const std::string& public_ip,
                              const std::vector<talk_base::SocketAddress>& tcp_stun_servers) {
  SignalOFInfo(public_ip, tcp_stun_servers);
}

void ZEL_CallClient::OnAllocatorPhaseChanged(const std::string& session_name, int phase) {
  // Only the session named rvideo is reported.
  if (session_name != "rvideo") return;
  if (m_ctx != nullptr && m_ctx->allocator_phase_cb != nullptr)
    m_ctx->allocator_phase_cb(session_name.c_str(), phase);
}

void ZEL_CallClient::OnRequestSignaling() {
  if (m_session_manager != nullptr) m_session_manager->OnSignalingReady();
}

void ZEL_CallClient::MakeCallTo(const std::string& jid, int video) {
  // Calls only a JID equal to a roster entry, and passes the roster's Jid on.
  buzz::Jid to(jid);
  for (const auto& entry : m_roster) {
    if (entry.second.jid == to) {
      PlaceCall(entry.second.jid, video, 0);
      return;
    }
  }
  ZLOG(LS_WARNING) << "Call client: " << jid << " is not online; no call";
}

void ZEL_CallClient::PlaceCall(const buzz::Jid& to, int video, int second_flag) {
  if (m_media_client == nullptr) return;
  // No second call is placed while one is current; the current call only gets the focus back.
  if (m_current_call != nullptr) {
    m_media_client->SetFocus(m_current_call);
    return;
  }
  m_called_peer = to.ToString();
  cricket::ZEL_Call* call = static_cast<cricket::ZEL_Call*>(
      m_media_client->CreateCall(video != 0, second_flag != 0));
  m_current_call = call;
  // Four sessions to the same peer, one for each channel: voice (RTP, channel 2), video (1),
  // control (0) and data (3).
  m_voice_session = call->InitiateSession(to, cricket::NS_JINGLE_RTP);
  talk_base::ThreadManager::SetCurrent(m_session_manager->signaling_thread());
  m_video_session = call->InitiateSession(to, cricket::NS_GOOGLE_SESSION_RV);
  m_control_session = call->InitiateSession(to, cricket::NS_GOOGLE_SESSION_DC);
  m_data_session = call->InitiateSession(to, cricket::NS_COMMON_SESSION + ":data");
  m_media_client->SetFocus(call);
}

void ZEL_CallClient::OnCallCreate(cricket::MediaCall* media_call) {
  cricket::ZEL_Call* call = static_cast<cricket::ZEL_Call*>(media_call);
  // Every created call is tracked so that ReleaseCalls and ReleasePhone can destroy whatever
  // remains.
  m_calls.insert(media_call);
  call->SignalSessionState.connect(this, &ZEL_CallClient::OnSessionState);
  call->SignalRemoveSession.connect(this, &ZEL_CallClient::OnRemoveSession);
  if (call->video()) {
    m_local_renderer = new NullRenderer("local");
    m_remote_renderer = new NullRenderer("remote");
  }
}

void ZEL_CallClient::OnCallDestroy(cricket::MediaCall* call) {
  m_calls.erase(call);
  // Only the end of the current call clears the per-call state; other calls only leave m_calls.
  if (call != m_current_call) return;
  delete m_remote_renderer;
  m_remote_renderer = nullptr;
  delete m_local_renderer;
  m_local_renderer = nullptr;
  m_voice_session = nullptr;
  m_current_call = nullptr;
  m_called_peer.clear();
}

void ZEL_CallClient::OnSessionState(cricket::ZEL_Call* call, cricket::Session* session,
                                    cricket::Session::State state) {
  if (state == cricket::Session::STATE_RECEIVEDINITIATE) {
    bool server = m_ctx != nullptr && m_ctx->mode == 1;
    if (!server) {
      // The session layer refuses every initiate in the viewer mode; one
      // that came through anyway is not answered with a call.
      ZLOG(LS_WARNING) << "Call client: incoming session refused in the viewer mode";
      call->RejectSession(session);
      return;
    }
    // A call whose sessions have all ended no longer blocks a new caller.
    if (m_current_call != nullptr && m_current_call != call && HasLiveSession(m_current_call)) {
      ZLOG(LS_WARNING) << "Call client: a second call from " << session->remote_name()
                       << " refused while a call runs";
      call->RejectSession(session);
      return;
    }
    m_current_call = call;
    const cricket::SessionDescription* offer = session->remote_description();
    // The session becomes the voice session only when the first content of its offer is RTP;
    // AddStream and RemoveStream act on that session.
    if (offer != nullptr && !offer->contents().empty() &&
        offer->contents().front().type == cricket::NS_JINGLE_RTP)
      m_voice_session = session;
    Accept(call, session);
  }

  // Reached for an accepted initiate and for every other state; a rejected initiate returns before
  // this.
  ReportState(session, state);
}

void ZEL_CallClient::OnRemoveSession(cricket::ZEL_Call* call, cricket::Session* session) {
  // The call lets go of a session before the session's own last state
  // (DEINIT) is signalled, so that state is reported here: every session's
  // channel ends with it, however the session ended.
  ReportState(session, cricket::Session::STATE_DEINIT);
}

void ZEL_CallClient::ReportState(cricket::Session* session, int state) {
  // The handle is read under the lock and the callback runs after the lock is released, so a
  // callback that calls call_handle does not block on m_handle_lock.
  nt_call* handle;
  {
    std::lock_guard<std::mutex> lock(m_handle_lock);
    handle = m_call;
  }
  nt_channel_state_cb callback = handle != nullptr ? handle->channel_state_cb : nullptr;
  if (callback != nullptr) callback(this, ChannelOf(session), state, 0);
}

void ZEL_CallClient::Accept(cricket::ZEL_Call* call, cricket::Session* session) {
  // Kept so that OnStatusUpdate can report this peer going offline.
  m_accepted_peer = session->remote_name();
  call->AcceptSession(session);
  m_media_client->SetFocus(call);
}

void ZEL_CallClient::HangUp() {
  // Terminates, wakes any thread waiting on the shared request event, and forgets the call; the
  // call object stays in m_calls until it is destroyed.
  if (m_current_call == nullptr) return;
  m_current_call->Terminate();
  m_request_wait->Signal();
  m_voice_session = nullptr;
  m_current_call = nullptr;
  m_called_peer.clear();
}

void ZEL_CallClient::Reject() {
  // Rejects only the first session of the current call.
  if (m_current_call == nullptr || m_current_call->sessions().empty()) return;
  m_current_call->RejectSession(m_current_call->sessions().front());
}

void ZEL_CallClient::AddStream(uint32_t voice_ssrc, uint32_t video_ssrc) {
  // Nothing is done when both SSRCs are zero.
  if (m_current_call != nullptr && m_voice_session != nullptr && (voice_ssrc || video_ssrc))
    m_current_call->AddStream(m_voice_session, voice_ssrc, video_ssrc);
}

void ZEL_CallClient::RemoveStream(uint32_t voice_ssrc, uint32_t video_ssrc) {
  if (m_current_call != nullptr && m_voice_session != nullptr && (voice_ssrc || video_ssrc))
    m_current_call->RemoveStream(m_voice_session, voice_ssrc, video_ssrc);
}

int ZEL_CallClient::SendControl(int channel, const void* data, int length) {
  // Returns 1 only when the engine reports a positive count sent; empty data and a missing engine
  // give 0.
  if (data == nullptr || length < 1) return 0;
  // The engine, not the login thread's media session client, says whether
  // a call's control channel exists: this runs on the application's
  // thread. Without a call the engine has no channel and sends nothing.
  cricket::ZEL_MediaEngine* engine = AcquireEngine(this);
  if (engine == nullptr) return 0;
  void* copy = malloc(static_cast<size_t>(length));
  memcpy(copy, data, static_cast<size_t>(length));
  int sent = engine->Send(0, copy, length);
  ReleaseEngine(this);
  return sent > 0 ? 1 : 0;
}

void ZEL_CallClient::RefreshJingleInfo() {
  ZLOG(LS_INFO) << "Call client start refresh jingle information.";
  // A new task is made on every refresh; unlike in InitPhone, SignalOFInfo is not connected to it.
  m_jingle_info_task = new buzz::JingleInfoTask(m_client);
  m_jingle_info_task->RefreshJingleInfoNow();
  m_jingle_info_task->SignalJingleInfo.connect(this, &ZEL_CallClient::OnJingleInfo);
  m_jingle_info_task->Start();
}

// ---- address queries ---------------------------------------------------------------

namespace {

// One log line naming a query object and its JID, cut to a bounded length.
void LogQueryLine(const char* what, const buzz::UpnpCallback* query, const std::string& jid) {
  // snprintf cuts the line to fit the 256-byte buffer, terminator included.
  char line[256];
  snprintf(line, sizeof(line), "%s Upnpcallback(%p) for jid:%s", what,
           static_cast<const void*>(query), jid.c_str());
  ZLOG(LS_INFO) << line;
}

// The first 24 bytes of a record, as the application reads them.
UpnpAddressEntry ToEntry(const buzz::UpnpAddressInfo& info) {
  // Zeroed first, so padding and fields left unset are zero; reserved1 and reserved2 are copied
  // into the tail as raw bytes.
  UpnpAddressEntry entry;
  memset(&entry, 0, sizeof(entry));
  entry.address = info.ip;
  entry.unused = info.version;
  entry.type = info.type;
  entry.port = info.port;
  entry.video_port = info.video_port;
  entry.audio_port = info.audio_port;
  memcpy(entry.unused_tail, &info.reserved1, sizeof(info.reserved1));
  memcpy(entry.unused_tail + 4, &info.reserved2, sizeof(info.reserved2));
  return entry;
}

}  // namespace

void ZEL_CallClient::QueryUpnp(const std::string& jid, int query_type, uint32_t flag_mask) {
  // The single-query path shares m_address_query and m_request_wait, while the _Multi path has one
  // object and one event per JID.
  m_address_query->SetJid(buzz::Jid(jid));
  m_address_query->SetWaitEvent(m_request_wait);
  m_address_query->StartInTask(m_client, jid, query_type);
  m_address_query->SendRequest(m_client, query_type, flag_mask);
}

void ZEL_CallClient::BeginSingleQuery() { m_address_query->ResetAnswer(); }

void ZEL_CallClient::CopyAnswer(const std::string& jid) {
  std::vector<buzz::UpnpAddressInfo> list;
  uint32_t flag = 0;
  // A time-out, or another peer's answer, is no answer: nothing stale.
  if (!m_address_query->TakeAnswer(jid, &list, &flag)) {
    list.clear();
    flag = 0;
  }
  // Without a context the answer is taken and then dropped.
  if (m_ctx == nullptr) return;
  uint32_t address = list.empty() ? 0 : list[0].ip;
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &address, text, sizeof(text));
  m_ctx->server_options = flag;
  memset(m_ctx->peer_address, 0, sizeof(m_ctx->peer_address));
  memcpy(m_ctx->peer_address, text, strlen(text));
  m_ctx->peer_port = list.empty() ? 0 : list[0].port;
  m_ctx->peer_video_port = list.empty() ? 0 : list[0].video_port;
  m_ctx->peer_audio_port = list.empty() ? 0 : list[0].audio_port;
  memset(m_ctx->upnp_list, 0, sizeof(m_ctx->upnp_list));
  // At most as many records as upnp_list holds are copied, and the rest are dropped.
  size_t count = std::min(list.size(), sizeof(m_ctx->upnp_list) / sizeof(m_ctx->upnp_list[0]));
  for (size_t i = 0; i < count; ++i) m_ctx->upnp_list[i] = ToEntry(list[i]);
}

bool ZEL_CallClient::HasAnswer(const std::string& jid) {
  std::vector<buzz::UpnpAddressInfo> list;
  uint32_t flag = 0;
  // The fetched list and flag are discarded; only whether an answer came is returned.
  return m_address_query->TakeAnswer(jid, &list, &flag);
}

void ZEL_CallClient::EndSingleQuery() { m_address_query->EndQuery(); }

uint32_t ZEL_CallClient::PreQueryStart_Multi(const std::string& jid,
                                             std::shared_ptr<ZEL_Event>* out) {
  std::lock_guard<std::mutex> lock(m_query_lock);
  // One query per JID: a second start fails until CleanUpQuery_Multi removes the first.
  if (m_queries.count(jid) != 0) return ERROR_API_QUERY_RUNNING;
  buzz::UpnpCallback* query = new buzz::UpnpCallback(m_client);
  m_queries[jid] = query;
  LogQueryLine("PreQueryStart_Multi new", query, jid);
  std::shared_ptr<ZEL_Event> wait = std::make_shared<ZEL_Event>();
  wait->Init();
  m_query_waits[jid] = wait;
  *out = wait;
  return 0;
}

void ZEL_CallClient::QueryStart_Multi(const std::string& jid, int query_type,
                                      uint32_t flag_mask) {
  buzz::UpnpCallback* query;
  std::shared_ptr<ZEL_Event> wait;
  {
    std::lock_guard<std::mutex> lock(m_query_lock);
    auto found = m_queries.find(jid);
    // Does nothing for a JID that was not prepared with PreQueryStart_Multi.
    if (found == m_queries.end()) return;
    query = found->second;
    wait = m_query_waits[jid];
  }
  // Removed queries are deleted on this thread, so query lives on here.
  query->SetJid(buzz::Jid(jid));
  query->SetWaitEvent(wait);
  query->StartInTask(m_client, jid, query_type);
  query->SendRequest(m_client, query_type, flag_mask);
}

uint32_t ZEL_CallClient::GetAnswer_Multi(const std::string& jid, void* out, int* length) {
  std::vector<buzz::UpnpAddressInfo> list;
  {
    std::lock_guard<std::mutex> lock(m_query_lock);
    auto found = m_queries.find(jid);
    if (found == m_queries.end() || length == nullptr) return 0;
    // The list is copied under the lock, so the copying below runs without it.
    list = found->second->received_list();
  }
  // *length is a byte count both in and out; room counts whole entries, so a non-positive length
  // or a null out yields 0 bytes. The function returns 0 in every case.
  size_t room = *length > 0 ? static_cast<size_t>(*length) / sizeof(UpnpAddressEntry) : 0;
  *length = 0;
  if (out == nullptr) return 0;
  // The context's list is cleared as well, although the entries go only to out.
  if (m_ctx != nullptr) memset(m_ctx->upnp_list, 0, sizeof(m_ctx->upnp_list));
  size_t count = std::min(room, list.size());
  UpnpAddressEntry* entries = static_cast<UpnpAddressEntry*>(out);
  for (size_t i = 0; i < count; ++i) {
    UpnpAddressEntry entry = ToEntry(list[i]);
    memcpy(&entries[i], &entry, sizeof(entry));
  }
  *length = static_cast<int>(count * sizeof(UpnpAddressEntry));
  return 0;
}

buzz::UpnpCallback* ZEL_CallClient::CleanUpQuery_Multi(const std::string& jid) {
  std::lock_guard<std::mutex> lock(m_query_lock);
  auto wait = m_query_waits.find(jid);
  // The event is destroyed and dropped, but the query object is handed back rather than deleted,
  // so the caller then holds it.
  if (wait != m_query_waits.end()) {
    wait->second->Destroy();
    m_query_waits.erase(wait);
  }
  auto found = m_queries.find(jid);
  if (found == m_queries.end()) return nullptr;
  buzz::UpnpCallback* query = found->second;
  LogQueryLine("CleanUpQuery_Multi delete", query, jid);
  m_queries.erase(found);
  return query;
}

void ZEL_CallClient::StartSsdp() {
  // The shared query object receives the public address and TCP-STUN servers that OnOFInfo passes
  // on.
  SignalOFInfo.connect(m_address_query, &buzz::UpnpCallback::OnOFInfo);
  m_address_query->StartInTask(m_client, buzz::UPNP_QUERY_LIST);
  // Without discovery the answers list this machine's adapters.
  if (m_ssdp != nullptr || !vexa::settings::ssdp_discovery()) return;
  m_ssdp = new buzz::CZEL_SSDP();
  m_ssdp->Start();
  ZLOG(LS_INFO) << "SSDPD start up update the ip list finish";
  // The query object is given the discovery object only after discovery has started.
  m_address_query->set_gateway_discovery(m_ssdp);
}
