/*
 * Implements the query object. Query and answering tasks are started and ended on the login
 * thread, and requests and answers go out through out tasks. An answer is stored under the send
 * lock before the waiter is woken. The server mode's answer list comes from gateway discovery or
 * the local adapters, and the optional process-wide address source then has its say. The link
 * between a task and this object is cut from either side: EndTask detaches before aborting, and a
 * task that ends calls ForgetTask.
 */
#include "cloud/upnp_callback.h"

#include <algorithm>
#include <atomic>

#include "cloud/czel_ssdp.h"
#include "cloud/nt_api.h"
#include "cloud/upnp_adapter.h"
#include "cloud/upnp_in_task.h"
#include "cloud/upnp_out_task.h"
#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/network.h"
#include "talk/base/task.h"

namespace buzz {

namespace {

// AnswerAddressList calls the source while holding this lock, so SetAddressSource waits for a
// running call, and the source must not call SetAddressSource itself.
std::mutex g_source_lock;
UpnpCallback::AddressSource* g_source = nullptr;  // under g_source_lock

}  // namespace

talk_base::CriticalSection& UpnpCallback::m_ScriSetorkingIP() {
  // Function-local static initialisation is thread-safe, so the first callers on different threads
  // get the same lock.
  static talk_base::CriticalSection* lock = new talk_base::CriticalSection();
  return *lock;
}

std::set<std::string>& UpnpCallback::m_SsetWorkingIP() {
  static std::set<std::string>* working = new std::set<std::string>();
  return *working;
}

UpnpCallback::UpnpCallback(talk_base::Task* parent)
    : m_answered(false),
      m_in_task(nullptr),
      m_answer_task(nullptr),
      m_flag_mask(0),
      m_parent(parent),
      m_stop(0),
      m_answering(false),
      m_ssdp(nullptr) {
  m_info_event.Init();
  m_stop_event.Init();
}

UpnpCallback::UpnpCallback(talk_base::Task* parent, const Jid& peer) : UpnpCallback(parent) {
  m_peer = peer;
}

UpnpCallback::~UpnpCallback() {
  // Neither task may call into this object again, nor take stanzas for it.
  EndTask(&m_in_task);
  EndTask(&m_answer_task);
  // The events are destroyed only after both tasks are detached, so a task ending later cannot
  // signal them through ForgetTask.
  m_info_event.Destroy();
  m_stop_event.Destroy();
}

void UpnpCallback::SetJid(const Jid& peer) { m_peer = peer; }

void UpnpCallback::SetWaitEvent(const std::shared_ptr<ZEL_Event>& event) {
  m_wait_event = event;
}

int UpnpCallback::StartInTask(talk_base::Task* parent, int mode) {
  // A previous answering task is ended first, which signals the stop event; m_answering then makes
  // Stop wait for the new task.
  EndAnswerTask();
  m_answering = true;
  m_answer_task = new UpnpInTask(parent, mode, false, std::string(), parent);
  m_answer_task->SetCallback(this);
  m_answer_task->Start();
  return 1;
}

int UpnpCallback::StartInTask(talk_base::Task* parent, const std::string& peer, int mode) {
  // Only one query task runs at a time. m_query_peer is set under the send lock because TakeAnswer
  // reads it from waiting threads.
  EndQuery();
  {
    std::lock_guard<std::mutex> lock(m_send_lock);
    m_query_peer = peer;
  }
  m_in_task = new UpnpInTask(parent, mode, true, peer, parent);
  m_in_task->SetCallback(this);
  m_in_task->Start();
  return 1;
}

int UpnpCallback::SendRequest(talk_base::Task* parent, int query_type, uint32_t flag_mask) {
  UpnpOutTask* task;
  {
    std::lock_guard<std::mutex> lock(m_send_lock);
    // The task is built under the send lock because it is given m_received, which waiting threads
    // may reset.
    task = new UpnpOutTask(parent, query_type, flag_mask, m_received);
  }
  task->Send(m_peer, UPNP_KIND_REQUEST);
  task->Start();
  LOG(LS_INFO) << "send the UPNP request to Server";
  return 1;
}

void UpnpCallback::OnUpnpList(const std::vector<UpnpAddressInfo>& list, uint32_t flag) {
  {
    std::lock_guard<std::mutex> lock(m_send_lock);
    // The record is complete under the lock before the signal, so a waiter woken by it finds the
    // answer through TakeAnswer.
    m_received = list;
    m_flag_mask = flag;
    m_answered = true;
  }
  if (m_wait_event) m_wait_event->Signal();
}

void UpnpCallback::ForgetTask(UpnpInTask* task) {
  // Clearing the slot keeps EndTask from aborting a task that has already ended. The end of the
  // answering task signals the stop event that Stop waits on.
  if (m_in_task == task) m_in_task = nullptr;
  if (m_answer_task == task) {
    m_answer_task = nullptr;
    m_stop_event.Signal();
  }
}

void UpnpCallback::EndTask(UpnpInTask** slot) {
  UpnpInTask* task = *slot;
  if (task == nullptr) return;
  *slot = nullptr;
  task->SetCallback(nullptr);
  task->Abort();
}

void UpnpCallback::EndAnswerTask() {
  if (m_answer_task == nullptr) return;
  EndTask(&m_answer_task);
  // Signalled only when a task was still running; a task that had already ended signalled the
  // event through ForgetTask.
  m_stop_event.Signal();
}

void UpnpCallback::EndQuery() { EndTask(&m_in_task); }

void UpnpCallback::StopQuery(const std::string& peer) {
  EndQuery();
  Stop();
}

void UpnpCallback::Stop() {
  m_stop = 1;
  m_info_event.Signal();
  // The stop flag and the info event are set in every mode; only a server-mode object that started
  // an answering task goes on to wait.
  if (g_ctx == nullptr || g_ctx->mode != 1 || !m_answering) return;
  // The answering task runs on this (the login) thread, so nothing else
  // would end it while Stop waits: Stop ends it here, unless the task tree
  // has ended it already; either end signals the stop event.
  EndAnswerTask();
  m_stop_event.Wait(static_cast<unsigned>(vexa::settings::cloud_upnp_stop_wait_ms()));
  // Cleared whether the event came or the wait ran out.
  m_answering = false;
}

void UpnpCallback::ResetAnswer() {
  std::lock_guard<std::mutex> lock(m_send_lock);
  m_received.clear();
  m_flag_mask = 0;
  m_answered = false;
}

bool UpnpCallback::TakeAnswer(const std::string& peer, std::vector<UpnpAddressInfo>* list,
                              uint32_t* flag) {
  std::lock_guard<std::mutex> lock(m_send_lock);
  // The peer texts are compared exactly. The record is not cleared, so repeated calls return the
  // same answer until ResetAnswer.
  if (!m_answered || m_query_peer != peer) return false;
  *list = m_received;
  *flag = m_flag_mask;
  return true;
}

std::vector<UpnpAddressInfo> UpnpCallback::received_list() {
  std::lock_guard<std::mutex> lock(m_send_lock);
  return m_received;
}

void UpnpCallback::set_flag_mask(uint32_t flag_mask) {
  std::lock_guard<std::mutex> lock(m_send_lock);
  m_flag_mask = flag_mask;
}

void UpnpCallback::SendResponse(talk_base::Task* parent, const Jid& to, int query_type) {
  uint32_t flag_mask;
  {
    std::lock_guard<std::mutex> lock(m_send_lock);
    flag_mask = m_flag_mask;
  }
  // The list carries the mask last stored by set_flag_mask, the gateway discovery when one is set,
  // and the address source.
  std::vector<UpnpAddressInfo> list = AnswerAddressList(to, query_type, flag_mask, m_ssdp);
  UpnpOutTask* task = new UpnpOutTask(parent, query_type, flag_mask, list);
  task->Send(to, UPNP_KIND_ANSWER);
  task->Start();
  LOG(LS_INFO) << "send the UPNP response to client. details: to "
               << to.ToString().substr(0, 256) << ", query type " << query_type << ", "
               << list.size() << " entries";
}

std::vector<UpnpAddressInfo> UpnpCallback::AnswerAddressList(const Jid& requester,
                                                             int query_type,
                                                             uint32_t flag_mask,
                                                             CZEL_SSDP* discovery) {
  std::vector<UpnpAddressInfo> list;
  if (discovery != nullptr)
    discovery->GetAddressList(&list);
  else
    list = LocalAdapterList(UpnpAdapter::GetBasePort());
  std::lock_guard<std::mutex> lock(g_source_lock);
  if (g_source != nullptr) (*g_source)(requester, query_type, flag_mask, &list);
  return list;
}

std::vector<UpnpAddressInfo> UpnpCallback::LocalAdapterList(int base_port) {
  std::vector<talk_base::Network*> networks;
  talk_base::NetworkManager::CreateNetworks(networks);
  std::vector<uint32_t> ips;
  for (talk_base::Network* network : networks) {
    if ((network->ip() >> 24) != 127) ips.push_back(network->ip());
    delete network;
  }
  // In ascending order of their dotted texts, each once.
  std::sort(ips.begin(), ips.end(), [](uint32_t a, uint32_t b) {
    return talk_base::SocketAddress::IPToString(a) < talk_base::SocketAddress::IPToString(b);
  });
  ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
  std::vector<UpnpAddressInfo> list;
  for (uint32_t ip : ips) {
    UpnpAddressInfo entry;
    entry.ip = ip;
    entry.type = 0;
    // A base port of 1 to 65533, as GetBasePort gives, keeps base + 2 within uint16_t.
    entry.port = static_cast<uint16_t>(base_port);
    entry.video_port = static_cast<uint16_t>(base_port + 1);
    entry.audio_port = static_cast<uint16_t>(base_port + 2);
    list.push_back(entry);
  }
  return list;
}

void UpnpCallback::SetAddressSource(AddressSource source) {
  std::lock_guard<std::mutex> lock(g_source_lock);
  delete g_source;
  // The old source is freed under the lock, so no answer is still calling it. An empty function
  // stores null, which brings back the adapter list.
  g_source = source ? new AddressSource(std::move(source)) : nullptr;
}

void UpnpCallback::OnOFInfo(const std::string& public_ip,
                            const std::vector<talk_base::SocketAddress>& tcp_stun_servers) {
  m_public_ip = public_ip;
  m_tcp_stun_servers = tcp_stun_servers;
  m_info_event.Signal();
}

void UpnpCallback::AddWorkingIP(const std::string& ip) {
  talk_base::CritScope lock(&m_ScriSetorkingIP());
  m_SsetWorkingIP().insert(ip);
}

void UpnpCallback::RemoveWorkingIP(const std::string& ip) {
  talk_base::CritScope lock(&m_ScriSetorkingIP());
  m_SsetWorkingIP().erase(ip);
}

bool UpnpCallback::IsWorkingIP(const std::string& ip) {
  talk_base::CritScope lock(&m_ScriSetorkingIP());
  return m_SsetWorkingIP().count(ip) != 0;
}

}  // namespace buzz
