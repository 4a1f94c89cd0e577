// Writes one address-list stanza: a request (an address-list query or an
// info query) or an answer carrying an address list.
//
// Every stanza is an iq of type "result" (an engine answers an iq nobody
// handles with an error only for other types, so none ever comes back),
// with the task's id and the target's full JID, and "address" children:
//   list request   <address/>
//   info request   <address/><address querytype="1" flag="0x00000003"/>
//   answer         <address host=".." ptype=".." pversion=".." port="6783A6784A6785A"/>...
//                  then, for an info answer, <address flag="3"/>
// An empty list answer to an address-list query is <address flag="0"/>: a
// reader takes that as an answer without entries, where an iq without
// children would be no answer to older readers.
//
// Threads: the login thread, under the login's XMPP client. Send before
// Start; the first step sends and ends the task.
#ifndef CLOUD_UPNP_OUT_TASK_H_
#define CLOUD_UPNP_OUT_TASK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "cloud/upnp_address_info.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_task.h"

namespace buzz {

class XmlElement;

class UpnpOutTask : public XmppTask {
 public:
  // entries: the list of an answer (ip in host order); a request carries
  // none, whatever it holds.
  UpnpOutTask(talk_base::Task* parent, int query_type, uint32_t flag_mask,
              const std::vector<UpnpAddressInfo>& entries);
  ~UpnpOutTask() override;

  // Builds the stanza for to (kind UPNP_KIND_REQUEST or UPNP_KIND_ANSWER),
  // replacing one built before: 0; 2 (bad state) once the task has
  // started. A kind or query type without a form leaves no stanza, and the
  // task then fails instead of sending.
  int Send(const Jid& to, int kind);
  // The stanza for to, or null; the caller owns it.
  XmlElement* MakeStanza(const Jid& to, int kind) const;
  const XmlElement* stanza() const { return m_stanza.get(); }

 protected:
  int ProcessStart() override;

 private:
  void AddAnswerEntries(XmlElement* iq) const;

  int m_query_type;
  uint32_t m_flag_mask;
  std::unique_ptr<XmlElement> m_stanza;
  std::vector<UpnpAddressInfo> m_entries;
};

}  // namespace buzz

#endif  // CLOUD_UPNP_OUT_TASK_H_
