// Reads address-list stanzas (the form is described in upnp_out_task.h).
//
// A query task, made with the peer filter by a query object
// (buzz::UpnpCallback), takes only iq results whose "from" is exactly the
// asked JID, hands the first answer to its query object and ends. An iq
// result from that JID with address children but no entry is an answer
// with an empty list; one without any child is that too, to a list query
// only, and only when its id is not that of a request (an iq "set" or
// "get") this client sent the JID, whose acknowledgement it then is. A
// query task never answers requests.
//
// An answering task (server mode), made without the filter, reads requests
// from anyone but answers only those of its own account (the user's viewers
// are the account's other resources; anybody else learns nothing of this
// machine's addresses), and never ends by itself.
//
// Entries are read strictly: an entry whose host is no dotted IPv4 address,
// names no single machine (0.0.0.0, 255.255.255.255, a multicast group), or
// whose type or ports are no decimal numbers within 16 bits is dropped.
//
// Threads: the login thread, under the login's XMPP client; the query
// object is attached, detached and told of the answer there too.
#ifndef CLOUD_UPNP_IN_TASK_H_
#define CLOUD_UPNP_IN_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/upnp_address_info.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class UpnpCallback;
class XmlElement;

class UpnpInTask : public XmppTask {
 public:
  // What an iq is read as.
  enum Reading { READ_NO_ADDRESS, READ_ANSWER, READ_INFO_REQUEST, READ_LIST_REQUEST };

  // mode: the query type asked (the answering task: 0). With peer_filter
  // only stanzas from peer (its exact text) are taken. Answers to requests
  // are made under answer_parent.
  UpnpInTask(talk_base::Task* parent, int mode, bool peer_filter, const std::string& peer,
             talk_base::Task* answer_parent);
  ~UpnpInTask() override;

  // The query object told of answers and asked for answers; null detaches.
  void SetCallback(UpnpCallback* callback);
  UpnpCallback* callback() const { return m_callback; }
  bool has_peer_filter() const { return m_peer_filter; }
  const std::string& peer() const { return m_peer; }

  bool HandleStanza(const XmlElement* stanza) override;

  // Reads an iq: an answer fills entries (ip in network order) and flag;
  // an info request fills flag with the mask asked.
  static Reading ReadStanza(const XmlElement* stanza, std::vector<UpnpAddressInfo>* entries,
                            uint32_t* flag);
  // One answer entry, strictly; false when it is dropped.
  static bool ReadEntry(const XmlElement* address, UpnpAddressInfo* entry);

 protected:
  int ProcessStart() override;
  void Stop() override;

 private:
  void Deliver(const std::vector<UpnpAddressInfo>& entries, uint32_t flag);
  void Answer(const Jid& requester, int query_type, uint32_t flag);
  void Unlink();

  int m_mode;
  bool m_peer_filter;
  std::string m_peer;
  talk_base::Task* m_answer_parent;
  UpnpCallback* m_callback;
};

}  // namespace buzz

#endif  // CLOUD_UPNP_IN_TASK_H_
