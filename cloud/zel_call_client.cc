#include "cloud/zel_call_client.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "cloud/cloud_constants.h"
#include "cloud/cmd_console.h"
#include "cloud/context_text.h"
#include "cloud/czel_ssdp.h"
#include "cloud/jingle_info_task.h"
#include "cloud/nt_api.h"
#include "cloud/presence_out_task.h"
#include "cloud/presence_push_task.h"
#include "cloud/tcp_stun_adapter.h"
#include "cloud/upnp_callback.h"
#include "cloud/xmpp_socket.h"
#include "platform/settings.h"
#include "session/aes_filter.h"
#include "talk/base/helpers.h"
#include "talk/base/thread.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/xmpp_client.h"

namespace {

// The engine errors that are logged, with the product code of each line.
struct XmppErrorCode {
  int error;
  uint32_t code;
  const char* name;
};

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

const uint32_t kOppositeExitCode = 0xa1010010;
const int kOppositeExit = 101;

// Every login adds the maker's two servers to the process's TCP-STUN list,
// which is then shuffled anew.
void AddTcpStunServers() {
  std::vector<talk_base::SocketAddress> added;
  int port = static_cast<int>(vexa::settings::cloud_tcp_stun_port());
  for (const std::string& host :
       {vexa::settings::cloud_tcp_stun_host_1(), vexa::settings::cloud_tcp_stun_host_2()})
    added.push_back(talk_base::SocketAddress(host, port, true));
  buzz::TCPStunAdapter::AddStunServers(added);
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
      m_device_status_task(nullptr) {
  m_client->SignalStateChange.connect(this, &ZEL_CallClient::OnStateChange);
  m_request_wait->Init();
  m_address_query = new buzz::UpnpCallback(m_client);
  AddTcpStunServers();
}

ZEL_CallClient::~ZEL_CallClient() {
  if (m_call != nullptr) m_call->client = nullptr;
  m_request_wait->Destroy();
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
}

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
    memset(m_ctx->own_jid, 0, sizeof(m_ctx->own_jid));
    memcpy(m_ctx->own_jid, jid.data(), std::min(jid.size(), sizeof(m_ctx->own_jid) - 1));
  }
  if (m_login_state_thread != nullptr && m_login_state_handler != nullptr)
    m_login_state_thread->Post(m_login_state_handler, MSG_LOGIN_STATE,
                               new LoginState(type, error));

  if (state == buzz::XmppEngine::STATE_OPEN) {
    InitPhone();
    InitPresence();
    SignalPresentStart();
    SignalPingStart();
    SignalLoggedIn();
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
  cricket::InitRandom(jid.data(), jid.size());
  // The worker thread, port allocator, session manager and its stanza task
  // join here with the Jingle stack.
  m_jingle_info_task = new buzz::JingleInfoTask(m_client);
  m_jingle_info_task->RefreshJingleInfoNow();
  m_jingle_info_task->SignalJingleInfo.connect(this, &ZEL_CallClient::OnJingleInfo);
  m_jingle_info_task->SignalOFInfo.connect(this, &ZEL_CallClient::OnOFInfo);
  m_jingle_info_task->Start();
}

void ZEL_CallClient::InitPresence() {
  m_computer_name = m_ctx != nullptr ? ContextText(m_ctx->computer_name) : std::string();

  m_presence_push = new buzz::PresencePushTask(m_client);
  m_presence_push->SignalStatusUpdate.connect(this, &ZEL_CallClient::OnStatusUpdate);
  m_presence_push->Start();

  m_presence_out = new buzz::PresenceOutTask(m_client);
  SendMyStatus();
  m_presence_out->Start();

  m_device_status_task = new buzz::DeviceStatusOutTask(m_client);
  m_device_status.device_type =
      m_ctx != nullptr ? ContextText(m_ctx->device_name) : std::string();
  m_device_status.device_name = m_computer_name;
  m_device_status.version = m_computer_name;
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

  if (m_ctx != nullptr && m_ctx->roster_cb != nullptr)
    m_ctx->roster_cb(m_ctx, status.show, jid.c_str(), status.version.c_str(),
                     status.status.c_str());

  if (status.available && status.roster) {
    m_roster[jid] = item;
    return;
  }
  Roster::iterator known = m_roster.find(jid);
  if (known == m_roster.end()) return;
  m_roster.erase(known);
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
  std::lock_guard<std::mutex> lock(m_jingle_info_lock);
  m_stun_servers = stun_servers;
  m_relay_hosts = relay_hosts;
  m_relay_token = relay_token;
}

void ZEL_CallClient::OnOFInfo(const std::string& public_ip,
                              const std::vector<talk_base::SocketAddress>& tcp_stun_servers) {
  SignalOFInfo(public_ip, tcp_stun_servers);
}

void ZEL_CallClient::GetJingleInfo(std::string* relay_token, std::vector<std::string>* relay_hosts,
                                   std::vector<talk_base::SocketAddress>* stun_servers) {
  std::lock_guard<std::mutex> lock(m_jingle_info_lock);
  *relay_token = m_relay_token;
  *relay_hosts = m_relay_hosts;
  *stun_servers = m_stun_servers;
}

void ZEL_CallClient::MakeCallTo(const std::string& jid, int video) {
  buzz::Jid to(jid);
  for (const auto& entry : m_roster) {
    if (entry.second.jid == to) {
      ZLOG(LS_WARNING) << "Call client: no call to " << jid
                       << ", calls are not available in this build";
      return;
    }
  }
}

void ZEL_CallClient::HangUp() {
  // No call exists without the Jingle stack.
}

void ZEL_CallClient::RefreshJingleInfo() {
  ZLOG(LS_INFO) << "Call client start refresh jingle information.";
  m_jingle_info_task = new buzz::JingleInfoTask(m_client);
  m_jingle_info_task->RefreshJingleInfoNow();
  m_jingle_info_task->SignalJingleInfo.connect(this, &ZEL_CallClient::OnJingleInfo);
  m_jingle_info_task->Start();
}

// ---- address queries ---------------------------------------------------------------

namespace {

// One log line naming a query object and its JID, cut to a bounded length.
void LogQueryLine(const char* what, const buzz::UpnpCallback* query, const std::string& jid) {
  char line[256];
  snprintf(line, sizeof(line), "%s Upnpcallback(%p) for jid:%s", what,
           static_cast<const void*>(query), jid.c_str());
  ZLOG(LS_INFO) << line;
}

// The first 24 bytes of a record, as the application reads them.
UpnpAddressEntry ToEntry(const buzz::UpnpAddressInfo& info) {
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
  size_t count = std::min(list.size(), sizeof(m_ctx->upnp_list) / sizeof(m_ctx->upnp_list[0]));
  for (size_t i = 0; i < count; ++i) m_ctx->upnp_list[i] = ToEntry(list[i]);
}

void ZEL_CallClient::EndSingleQuery() { m_address_query->EndQuery(); }

uint32_t ZEL_CallClient::PreQueryStart_Multi(const std::string& jid,
                                             std::shared_ptr<ZEL_Event>* out) {
  std::lock_guard<std::mutex> lock(m_query_lock);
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
    list = found->second->received_list();
  }
  size_t room = *length > 0 ? static_cast<size_t>(*length) / sizeof(UpnpAddressEntry) : 0;
  *length = 0;
  if (out == nullptr) return 0;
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
  SignalOFInfo.connect(m_address_query, &buzz::UpnpCallback::OnOFInfo);
  m_address_query->StartInTask(m_client, buzz::UPNP_QUERY_LIST);
  // Without discovery the answers list this machine's adapters.
  if (m_ssdp != nullptr || !vexa::settings::ssdp_discovery()) return;
  m_ssdp = new buzz::CZEL_SSDP();
  m_ssdp->Start();
  ZLOG(LS_INFO) << "SSDPD start up update the ip list finish";
  m_address_query->set_gateway_discovery(m_ssdp);
}
