// The object through which the cloud module asks one peer for its address
// list or its info flag mask and wakes the thread that waits for the
// answer, and, in the server mode, answers such questions of the account's
// other resources.
//
// The call client owns every one: its own (single-target queries, and the
// answering in the server mode) and one per peer JID for the per-peer
// address-list queries.
//
// Threads: the query and answering operations, and the destruction, run on
// the login thread, where the tasks live; a task and its query object
// attach and detach there, so neither ever calls into the other once
// either is gone. The answer record (list, flag mask, answered mark) is
// also read and reset by the threads that wait for it, under the send
// lock; the wait event is shared with the waiter, so a late signal never
// reaches a freed event. The working-address set is process-wide and any
// thread may use it, under its own lock.
#ifndef CLOUD_UPNP_CALLBACK_H_
#define CLOUD_UPNP_CALLBACK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/upnp_address_info.h"
#include "session/zel_event.h"
#include "talk/base/critical_section.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/jid.h"

namespace talk_base {
class Task;
}

namespace buzz {

class CZEL_SSDP;
class UpnpInTask;

class UpnpCallback : public sigslot::has_slots {
 public:
  // Where the server mode's answer list comes from instead of the module's
  // own: a test peer lists addresses of its choosing. It is called on the
  // login thread once per answer with the requester, the query type, the
  // mask and the module's own list (ip in host order), which it may keep
  // or replace.
  typedef std::function<void(const Jid& requester, int query_type, uint32_t flag_mask,
                             std::vector<UpnpAddressInfo>* list)>
      AddressSource;

  explicit UpnpCallback(talk_base::Task* parent);
  UpnpCallback(talk_base::Task* parent, const Jid& peer);
  ~UpnpCallback() override;

  // ---- asking, on the login thread ----
  void SetJid(const Jid& peer);
  // The event OnUpnpList signals.
  void SetWaitEvent(const std::shared_ptr<ZEL_Event>& event);
  // Starts the answering task (no peer filter): 1.
  int StartInTask(talk_base::Task* parent, int mode);
  // Starts a query task that takes only the answer of peer (its exact
  // text), ending the query that ran before: 1.
  int StartInTask(talk_base::Task* parent, const std::string& peer, int mode);
  // Sends a request of that type to the peer set with SetJid: 1.
  int SendRequest(talk_base::Task* parent, int query_type, uint32_t flag_mask);
  // An answer (entries in network order): kept, and the wait event signalled.
  void OnUpnpList(const std::vector<UpnpAddressInfo>& list, uint32_t flag);
  // Ends the running query: its task takes nothing more and stops.
  void EndQuery();
  // EndQuery, then Stop: the object may be deleted afterwards.
  void StopQuery(const std::string& peer);
  // The stop flag and the info event. In the server mode, when this object
  // started an answering task, Stop then ends that task (unless it has
  // ended already) and waits, at most the stop setting, for the stop
  // event, which the task's end signals: it returns once the answering
  // side is gone. Login thread for an answering object.
  void Stop();

  // ---- the answer record, any thread ----
  // Forgets the last answer.
  void ResetAnswer();
  // The last answer since ResetAnswer, when it came from peer (the text a
  // query was started for): true with list and flag.
  bool TakeAnswer(const std::string& peer, std::vector<UpnpAddressInfo>* list, uint32_t* flag);
  // The last answer's list, whoever gave it (a per-peer query object only
  // ever hears its own peer).
  std::vector<UpnpAddressInfo> received_list();

  // ---- answering (server mode), on the login thread ----
  void set_flag_mask(uint32_t flag_mask);
  // Sends the answer list to to.
  void SendResponse(talk_base::Task* parent, const Jid& to, int query_type);
  // The one place the server mode's answer list is made: the gateway
  // discovery's list (gateway mappings, then the adapters it searches
  // from) when discovery runs, else this machine's adapters; then the
  // address source, when one is set, has its say.
  static std::vector<UpnpAddressInfo> AnswerAddressList(const Jid& requester, int query_type,
                                                        uint32_t flag_mask,
                                                        CZEL_SSDP* discovery = nullptr);
  // One entry per IPv4 adapter except loopback (type 0, host order), ports
  // base, base + 1 and base + 2.
  static std::vector<UpnpAddressInfo> LocalAdapterList(int base_port);
  // Process-wide; null restores the adapters.
  static void SetAddressSource(AddressSource source);
  // The gateway discovery whose address list the answers carry (not owned;
  // the call client sets it in the server mode and clears the callback
  // before the discovery).
  void set_gateway_discovery(CZEL_SSDP* discovery) { m_ssdp = discovery; }

  // The jingle-info task's public address and TCP-STUN servers (server
  // mode).
  void OnOFInfo(const std::string& public_ip,
                const std::vector<talk_base::SocketAddress>& tcp_stun_servers);

  // ---- working addresses (process-wide), any thread ----
  // The set of dotted IPv4 texts marked as working. Adding a present text
  // or removing an absent one changes nothing. Nothing in the module uses
  // the set.
  static void AddWorkingIP(const std::string& ip);
  static void RemoveWorkingIP(const std::string& ip);
  static bool IsWorkingIP(const std::string& ip);

  // A task that ends forgets its query object through this.
  void ForgetTask(UpnpInTask* task);
  UpnpInTask* in_task() const { return m_in_task; }
  const Jid& peer() const { return m_peer; }
  int stop_flag() const { return m_stop; }

 private:
  // Detaches the task in *slot from this object and stops it.
  static void EndTask(UpnpInTask** slot);
  // Ends the answering task, if one runs, and signals the stop event.
  void EndAnswerTask();

  // The working addresses and their lock; neither is ever destroyed, so a
  // thread still running at exit may use them.
  static talk_base::CriticalSection& m_ScriSetorkingIP();
  static std::set<std::string>& m_SsetWorkingIP();

  // The last answer (asking side); guarded by the send lock.
  std::vector<UpnpAddressInfo> m_received;
  bool m_answered;
  std::string m_query_peer;  // the peer the running or last query asked
  UpnpInTask* m_in_task;      // the running query's task, not owned
  UpnpInTask* m_answer_task;  // the answering task, not owned
  ZEL_Event m_info_event;
  std::vector<talk_base::SocketAddress> m_tcp_stun_servers;
  std::string m_public_ip;
  uint32_t m_flag_mask;  // guarded by the send lock
  talk_base::Task* m_parent;
  Jid m_peer;
  int m_stop;
  std::shared_ptr<ZEL_Event> m_wait_event;
  std::mutex m_send_lock;
  ZEL_Event m_stop_event;  // signalled when the answering task ends
  // An answering task was started and Stop has not yet waited for its end.
  bool m_answering;
  CZEL_SSDP* m_ssdp;
};

}  // namespace buzz

#endif  // CLOUD_UPNP_CALLBACK_H_
